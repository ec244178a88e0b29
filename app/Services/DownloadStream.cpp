/*
 * Streams a reply into a consumer, and into a file with its SHA-256 digest. receive() drains
 * readyRead in chunks no larger than bufferSize, counting bytes against limit and aborting on
 * overflow or a refused chunk, then drains once more after the reply finishes. DownloadStream
 * creates its uniquely named file with NewOnly, feeds each piece to both the file and the digest,
 * and removes the file on destruction unless keep() was called.
 */
#include "Services/DownloadStream.h"

#include <QDir>
#include <QNetworkReply>
#include <QUuid>
#include <QCoro/QCoroNetworkReply>

#include <algorithm>

bool isHttpSuccess(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // For example, 204 passes and 304 fails; a reply with no HTTP status has an invalid attribute
    // and also fails.
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

QCoro::Task<bool> receive(QNetworkReply* reply, qint64 bufferSize, qint64 limit,
                          std::function<bool(const QByteArray&)> take)
{
    reply->setReadBufferSize(bufferSize);
    qint64 received = 0;
    bool taken = true;
    const auto drain = [reply, bufferSize, limit, &take, &received, &taken] {
        while (taken && reply->bytesAvailable() > 0) {
            // Sized to what is there: read(n) allocates all n bytes first.
            const QByteArray chunk = reply->read(std::min(reply->bytesAvailable(), bufferSize));
            received += chunk.size();
            // For example, with a limit of 100, chunks of 60 and 50 make 110 and stop the transfer
            // at the second chunk.
            if (received > limit || !take(chunk)) {
                taken = false;
                // Queued: aborting finishes the reply, and so this task, at once.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        }
    };
    const QMetaObject::Connection reading = QObject::connect(reply, &QIODevice::readyRead, reply, drain);
    co_await reply;
    QObject::disconnect(reading);
    // Bytes still buffered when the reply finished are read here; once taken is false, nothing
    // more is read.
    drain();
    co_return taken;
}

DownloadStream::DownloadStream()
    : file_(QDir(QDir::tempPath())
                .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".download")))
{
    // NewOnly fails on an existing name, so a file that was already there is never written to or
    // removed.
    owned_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    // A failed context allocation or digest initialisation marks the stream failed, so every write
    // then returns false.
    failed_ = !hash_ || EVP_DigestInit_ex(hash_.get(), EVP_sha256(), nullptr) != 1;
}

DownloadStream::~DownloadStream()
{
    if (owned_)
        file_.remove();
}

bool DownloadStream::write(const QByteArray& piece)
{
    if (failed_ || file_.write(piece) != piece.size()
        || EVP_DigestUpdate(hash_.get(), piece.constData(), static_cast<size_t>(piece.size())) != 1)
        failed_ = true;
    return !failed_;
}

bool DownloadStream::close()
{
    // Closing forgets an earlier write error, hence failed_.
    file_.close();
    return !failed_ && file_.error() == QFileDevice::NoError;
}

QByteArray DownloadStream::sha256Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash_.get(), digest, &length) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}
