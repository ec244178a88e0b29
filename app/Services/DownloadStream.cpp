#include "Services/DownloadStream.h"

#include <QDir>
#include <QNetworkReply>
#include <QUuid>
#include <QCoro/QCoroNetworkReply>

QCoro::Task<bool> receive(QNetworkReply* reply, qint64 bufferSize, qint64 limit,
                          std::function<bool(const QByteArray&)> take)
{
    reply->setReadBufferSize(bufferSize);
    qint64 received = 0;
    bool taken = true;
    const auto drain = [reply, bufferSize, limit, &take, &received, &taken] {
        while (taken && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(bufferSize);
            received += chunk.size();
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
    drain();
    co_return taken;
}

DownloadStream::DownloadStream()
    : file_(QDir(QDir::tempPath())
                .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".download")))
{
    owned_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

DownloadStream::~DownloadStream()
{
    if (owned_)
        file_.remove();
}

bool DownloadStream::write(const QByteArray& piece)
{
    if (file_.write(piece) != piece.size()) {
        failed_ = true;
        return false;
    }
    hash_.addData(piece);
    return true;
}

bool DownloadStream::close()
{
    // Closing forgets an earlier write error, hence failed_.
    file_.close();
    return !failed_ && file_.error() == QFileDevice::NoError;
}
