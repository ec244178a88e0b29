// One download of an update image, run from start to end on a worker thread:
// the transfer, the SHA-256 digest and the move into the Downloads folder all
// happen there, so the main thread only hears of progress and of the result.
// Whatever fails, the download removes its temporary file itself before it
// returns, so nothing is left behind even when the application has stopped
// listening (it waits for its worker threads when it quits).
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QNetworkRequest>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

class UpdateDownload {
public:
    // request: the image's address with the checker's headers and time-outs.
    // limit: the most bytes the body may have. savedName: the file's name in
    // Downloads. expectedDigest: hexadecimal SHA-256, trimmed; empty when
    // none is to be checked.
    UpdateDownload(QNetworkRequest request, qint64 limit, QString savedName, QString expectedDigest);
    UpdateDownload(const UpdateDownload&) = delete;
    UpdateDownload& operator=(const UpdateDownload&) = delete;

    // On the worker: runs the download with a network access and an event
    // loop of its own. The saved file's path, or nothing when anything
    // failed or the download was aborted.
    std::optional<QString> run();

    // From the thread of receiver, before run(): the fraction received is
    // handed to report there, as separate steps, until abort().
    void reportProgressTo(QObject* receiver, std::function<void(double fraction)> report);
    // From any thread: stops the transfer, at once or as soon as it starts,
    // and the progress reports. A file already being saved is saved.
    void abort();

    // The most of the body held in memory at once.
    static constexpr qint64 bufferSize = 1024 * 1024;

private:
    // A file in the temporary folder and the SHA-256 of its content.
    struct DownloadedFile {
        QString path;
        QByteArray sha256Hex;
    };
    QCoro::Task<std::optional<QString>> download(QNetworkAccessManager& network);
    QCoro::Task<std::optional<DownloadedFile>> downloadFile(QNetworkAccessManager& network);
    std::optional<QString> moveToDownloads(const DownloadedFile& temporary) const;

    // The reply that abort() stops; false when it came too late.
    bool attach(QNetworkReply* reply);
    void detach();
    void reportProgress(qint64 received, qint64 total);

    const QNetworkRequest request_;
    const qint64 limit_;
    const QString savedName_;
    const QString expectedDigest_;

    QMutex mutex_;
    bool aborted_ = false;
    QNetworkReply* reply_ = nullptr;
    QObject* receiver_ = nullptr;
    std::function<void(double)> report_;
};
