// Reading an HTTP body in bounded pieces, and writing a download to a
// temporary file while its SHA-256 digest is computed on the way.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include <openssl/evp.h>

class QNetworkReply;

// A status from 200 to 299.
bool isHttpSuccess(const QNetworkReply& reply);

// Hands the reply's body to take() as it arrives, the reply holding at most
// bufferSize bytes, so a large body streams through instead of piling up in
// memory. The transfer stops once the body grows past limit or take() fails.
// Resumes when the reply has finished; true when every byte was taken.
QCoro::Task<bool> receive(QNetworkReply* reply, qint64 bufferSize, qint64 limit,
                          std::function<bool(const QByteArray&)> take);

// A new "<UUID>.download" file in the temporary folder. Each piece written is
// also added to the digest, so the file need not be read again to verify it.
// The file is removed when the stream is destroyed unless it was kept.
class DownloadStream {
public:
    DownloadStream();
    ~DownloadStream();
    DownloadStream(const DownloadStream&) = delete;
    DownloadStream& operator=(const DownloadStream&) = delete;

    // False when the file could not be created.
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    bool write(const QByteArray& piece);
    // Closes the file; true when every piece was written in full.
    bool close();
    // The digest of all that was written, as 64 lower-case hexadecimal
    // digits; once, after the last write.
    QByteArray sha256Hex();
    // The file outlives the stream; its owner removes it.
    void keep() { owned_ = false; }

private:
    QFile file_;
    // OpenSSL's SHA-256 uses the processor's SHA instructions where there
    // are any, several times as fast as Qt's portable one.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool owned_ = false;
    bool failed_ = false;
};
