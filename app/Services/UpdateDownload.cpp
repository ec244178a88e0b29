/*
 * Performs one update download on a worker thread. run() blocks in QCoro::waitFor with a network
 * access manager of its own. The coroutine streams the reply into a temporary DownloadStream, then
 * compares the digest and renames the file into Downloads. A mutex guards the state shared with
 * the main thread: the abort flag, the current reply and the progress receiver. abort() can come
 * before attach(), and attach() then reports it so the new reply is aborted at once, or during the
 * transfer, when the abort is queued to the worker's reply.
 */
#include "Services/UpdateDownload.h"

#include "Services/DownloadStream.h"
#include "Services/SavedFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QStandardPaths>

UpdateDownload::UpdateDownload(QNetworkRequest request, qint64 limit, QString savedName, QString expectedDigest)
    : request_(std::move(request)),
      limit_(limit),
      savedName_(std::move(savedName)),
      expectedDigest_(std::move(expectedDigest))
{
}

std::optional<QString> UpdateDownload::run()
{
    // The manager lives on the worker's stack and is destroyed when run() returns, along with any
    // reply it still owns.
    QNetworkAccessManager network;
    return QCoro::waitFor(download(network));
}

void UpdateDownload::reportProgressTo(QObject* receiver, std::function<void(double fraction)> report)
{
    const QMutexLocker lock(&mutex_);
    receiver_ = receiver;
    report_ = std::move(report);
}

void UpdateDownload::abort()
{
    const QMutexLocker lock(&mutex_);
    aborted_ = true;
    receiver_ = nullptr;
    // The reply lives on the worker: it is aborted there.
    if (reply_ != nullptr)
        QMetaObject::invokeMethod(reply_, &QNetworkReply::abort, Qt::QueuedConnection);
}

bool UpdateDownload::attach(QNetworkReply* reply)
{
    const QMutexLocker lock(&mutex_);
    reply_ = reply;
    // Returns false when abort() came first, since no queued abort could reach a reply that was
    // not yet attached.
    return !aborted_;
}

void UpdateDownload::detach()
{
    const QMutexLocker lock(&mutex_);
    reply_ = nullptr;
}

void UpdateDownload::reportProgress(qint64 received, qint64 total)
{
    // An unknown total (-1) or a zero total gives no fraction, so nothing is reported.
    if (total <= 0)
        return;
    // For example, 524288 bytes of 2097152 received gives 0.25.
    const double fraction = static_cast<double>(received) / static_cast<double>(total);
    const QMutexLocker lock(&mutex_);
    // Dropped by the toolkit if the receiver is gone before it runs.
    if (receiver_ != nullptr)
        QMetaObject::invokeMethod(receiver_, [report = report_, fraction] { report(fraction); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> UpdateDownload::download(QNetworkAccessManager& network)
{
    const std::optional<DownloadedFile> temporary = co_await downloadFile(network);
    if (!temporary)
        co_return std::nullopt;
    co_return moveToDownloads(*temporary);
}

QCoro::Task<std::optional<UpdateDownload::DownloadedFile>> UpdateDownload::downloadFile(QNetworkAccessManager& network)
{
    DownloadStream file;
    // If the temporary file could not be opened, no request is made.
    if (!file.isOpen())
        co_return std::nullopt;

    // This task resumes inside the reply's finished signal, which an abort
    // emits before it returns: the reply is freed only after that (on the
    // loop, or with its network access at the end of run()).
    const QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> owned(network.get(request_));
    QNetworkReply* reply = owned.get();
    if (!attach(reply))
        reply->abort();
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [this](qint64 received, qint64 total) { reportProgress(received, total); });
    const bool written = co_await receive(reply, bufferSize, limit_,
                                          [&file](const QByteArray& chunk) { return file.write(chunk); });
    // Detached before the checks below, so a late abort() no longer queues onto this reply.
    detach();
    // close() comes first in the && chain, so it runs even when writing or the transfer failed.
    const bool ok = file.close() && written && reply->error() == QNetworkReply::NoError && isHttpSuccess(*reply);
    if (!ok)
        co_return std::nullopt;
    // From here on, the scope guard in moveToDownloads removes the temporary file.
    file.keep();
    co_return DownloadedFile{file.path(), file.sha256Hex()};
}

std::optional<QString> UpdateDownload::moveToDownloads(const DownloadedFile& temporary) const
{
    // The guard runs on every return. After a successful rename, nothing is left at the old path.
    auto removeTemporary = qScopeGuard([&temporary] { QFile::remove(temporary.path); });

    // An empty expected digest skips the check. Otherwise the hex strings compare regardless of
    // case, so "AB12" matches "ab12".
    if (!expectedDigest_.isEmpty()
        && QString::compare(QString::fromLatin1(temporary.sha256Hex), expectedDigest_, Qt::CaseInsensitive) != 0)
        return std::nullopt;

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || !QDir().mkpath(downloads))
        return std::nullopt;
    // An existing file keeps its name, and the new one takes the first free "name (n).ext" beside
    // it.
    const QString destination = uniquePath(QDir(downloads).filePath(savedName_));
    // The name is a single plain segment; make sure of it before writing.
    if (QFileInfo(destination).absoluteDir().canonicalPath() != QDir(downloads).canonicalPath())
        return std::nullopt;
    if (!QFile::rename(temporary.path, destination))
        return std::nullopt;
    return destination;
}
