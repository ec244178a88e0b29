#include "Services/UpdateChecker.h"

#include "Services/Clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QUuid>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroNetworkReply>

#include <cmath>
#include <limits>

namespace {

const QString fallbackFileName = QStringLiteral("TAVIX-Key-Manager.dmg");

// Spaces and tabs only: a line break is part of the text.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<qint64> decimal(QStringView piece)
{
    qint64 value = 0;
    for (const QChar c : piece) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An integer JSON number that fits 64 bits (Qt keeps larger ones as doubles).
bool isInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    if (value.toVariant().typeId() == QMetaType::LongLong)
        return true;
    const double number = value.toDouble();
    return std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63;
}

bool isHttpSuccess(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// An absolute https address with a host. The scheme is also compared as
// written: QUrl folds it to lower case.
bool isHttpsAddress(const QString& text)
{
    const QUrl address(text, QUrl::StrictMode);
    return address.isValid() && address.scheme() == QLatin1String("https") && text.startsWith(QLatin1String("https:"))
        && !address.host().isEmpty();
}

// Hands the reply's body to take() as it arrives, the reply holding at most
// bufferSize bytes, so a large body streams through instead of piling up in
// memory. The transfer stops once the body grows past limit or take() fails.
// Resumes when the reply has finished; true when every byte was taken.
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

std::optional<QByteArray> sha256Hex(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

bool pathExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The file manager's ShowItems over D-Bus, else the folder in the desktop's
// default handler.
QCoro::Task<> revealInFileManager(QString filePath)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(filePath).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = co_await bus.asyncCall(call);
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return;
    }
    QDesktopServices::openUrl(folder);
}

} // namespace

UpdateState UpdateState::available(const QString& version)
{
    UpdateState state(Kind::available);
    state.version_ = version;
    return state;
}

UpdateState UpdateState::downloading(double progress)
{
    UpdateState state(Kind::downloading);
    state.progress_ = progress;
    return state;
}

UpdateState UpdateState::downloaded(const QString& filePath)
{
    UpdateState state(Kind::downloaded);
    state.filePath_ = filePath;
    return state;
}

std::optional<UpdateInfo> UpdateInfo::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue url = object.value(QLatin1String("url"));
    const QJsonValue sha256 = object.value(QLatin1String("sha256"));
    const QJsonValue size = object.value(QLatin1String("size"));
    if (!version.isString() || !url.isString())
        return std::nullopt;
    const bool sha256Absent = sha256.isUndefined() || sha256.isNull();
    const bool sizeAbsent = size.isUndefined() || size.isNull();
    if ((!sha256Absent && !sha256.isString()) || (!sizeAbsent && !isInt64(size)))
        return std::nullopt;
    UpdateInfo info{version.toString(), url.toString(), std::nullopt, std::nullopt};
    if (!sha256Absent)
        info.sha256 = sha256.toString();
    if (!sizeAbsent)
        info.size = size.toInteger();
    return info;
}

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent),
      manifestAddress_(manifestURL()),
      applicationVersion_(currentVersion()),
      revealer_([](const QString& filePath) { revealInFileManager(filePath); })
{
    // Quitting during a download leaves no temporary file behind.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdateChecker::abortDownload);
}

UpdateChecker::~UpdateChecker()
{
    // The running tasks resume on the aborts, clean up and stop.
    shuttingDown_ = true;
    cancelRevert();
    if (manifestReply_)
        manifestReply_->abort();
    abortDownload();
}

UpdateChecker& UpdateChecker::shared()
{
    static QPointer<UpdateChecker> instance;
    if (!instance)
        instance = new UpdateChecker(QCoreApplication::instance());
    return *instance;
}

QString UpdateChecker::currentVersion()
{
    return QStringLiteral(TAVIX_APP_VERSION);
}

QUrl UpdateChecker::manifestURL()
{
    return QUrl(QStringLiteral("https://" TAVIX_UPDATE_HOST "/latest/TAVIX-Key-Manager/linux.json"));
}

QString UpdateChecker::userAgent()
{
    return QStringLiteral("TAVIX-Key-Manager/") + currentVersion() + QStringLiteral(" (Linux)");
}

std::optional<UpdateChecker::Version> UpdateChecker::parseVersion(const QString& text)
{
    QString rest = trimSpacesAndTabs(text);
    if (rest.startsWith(u'v') || rest.startsWith(u'V'))
        rest.remove(0, 1);
    static const QRegularExpression suffixSeparators(QStringLiteral("[-+]"));
    const QStringList core = rest.split(suffixSeparators, Qt::SkipEmptyParts);
    const QString numbers = core.isEmpty() ? QString() : core.first();
    const QStringList pieces = numbers.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    Version version{0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<qint64> value = decimal(pieces.at(i));
        if (!value)
            return std::nullopt;
        if (i < 3)
            version[static_cast<size_t>(i)] = *value;
    }
    return version;
}

QString UpdateChecker::savedFileName(const QUrl& address)
{
    // The segment is cut from the encoded path before decoding, so an encoded
    // "/" cannot hide a folder in it.
    const QString path = address.path(QUrl::FullyEncoded);
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return fallbackFileName;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return fallbackFileName;
    }
    return name;
}

QString UpdateChecker::uniquePath(const QString& proposed)
{
    if (!pathExists(proposed))
        return proposed;
    const QFileInfo info(proposed);
    QString base = info.completeBaseName();
    QString extension = info.suffix();
    if (base.isEmpty()) { // ".name" has no extension
        base = info.fileName();
        extension.clear();
    }
    const QDir folder = info.dir();
    for (int n = 1;; ++n) {
        QString name = base + QStringLiteral(" (%1)").arg(n);
        if (!extension.isEmpty())
            name += u'.' + extension;
        const QString candidate = folder.filePath(name);
        if (!pathExists(candidate))
            return candidate;
    }
}

void UpdateChecker::setState(const UpdateState& state)
{
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state_);
}

QNetworkAccessManager& UpdateChecker::network()
{
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
    return *network_;
}

QNetworkRequest UpdateChecker::request(const QUrl& address) const
{
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    if (sslConfiguration_)
        request.setSslConfiguration(*sslConfiguration_);
    return request;
}

void UpdateChecker::check()
{
    if (state_.kind() != UpdateState::Kind::idle)
        return;
    cancelRevert();
    setState(UpdateState::checking());
    runCheck();
}

QCoro::Task<> UpdateChecker::runCheck()
{
    QPointer<UpdateChecker> self(this);
    QNetworkRequest manifestRequest = request(manifestAddress_);
    manifestRequest.setTransferTimeout(static_cast<int>(manifestTransferTimeout_.count()));
    QNetworkReply* reply = network().get(manifestRequest);
    manifestReply_ = reply;
    QByteArray body;
    const bool whole = co_await receive(reply, maxManifestSize, maxManifestSize, [&body](const QByteArray& chunk) {
        body += chunk;
        return true;
    });
    if (!self || shuttingDown_)
        co_return;
    reply->deleteLater();

    const std::optional<UpdateInfo> manifest =
        whole && reply->error() == QNetworkReply::NoError && isHttpSuccess(*reply) ? UpdateInfo::decode(body)
                                                                                   : std::nullopt;
    const bool https = manifest && isHttpsAddress(manifest->url);
    const std::optional<Version> remote = manifest ? parseVersion(manifest->version) : std::nullopt;
    if (!https || !remote) {
        setState(UpdateState::checkFailed());
        revert(checkFailedDelay, UpdateState::idle());
        co_return;
    }

    const Version own = parseVersion(applicationVersion_).value_or(Version{0, 0, 0});
    if (*remote > own) {
        info_ = manifest;
        setState(UpdateState::available(
            QStringLiteral("v%1.%2.%3").arg((*remote)[0]).arg((*remote)[1]).arg((*remote)[2])));
    } else {
        setState(UpdateState::upToDate());
        revert(upToDateDelay, UpdateState::idle());
    }
}

void UpdateChecker::download()
{
    if (state_.kind() != UpdateState::Kind::available || !info_)
        return;
    // The check accepted only a valid https address.
    const QUrl address(info_->url, QUrl::StrictMode);
    cancelRevert();
    const QString versionText = state_.version();
    setState(UpdateState::downloading(0));
    runDownload(versionText, address, info_->sha256, info_->size);
}

QCoro::Task<> UpdateChecker::runDownload(QString versionText, QUrl address, std::optional<QString> digest,
                                         std::optional<qint64> size)
{
    QPointer<UpdateChecker> self(this);
    const std::optional<QString> temporary = co_await downloadFile(address, size);
    if (!self || shuttingDown_)
        co_return;
    const std::optional<QString> saved =
        temporary ? moveToDownloads(*temporary, savedFileName(address), digest) : std::nullopt;
    if (saved) {
        setState(UpdateState::downloaded(*saved));
        revealDownloaded();
    } else {
        setState(UpdateState::downloadFailed());
        revert(downloadFailedDelay, UpdateState::available(versionText));
    }
}

QCoro::Task<std::optional<QString>> UpdateChecker::downloadFile(QUrl address, std::optional<qint64> size)
{
    QPointer<UpdateChecker> self(this);
    QFile file(QDir(QDir::tempPath())
                   .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".download")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return std::nullopt;
    auto removeTemporary = qScopeGuard([&file] { file.remove(); });

    QNetworkRequest downloadRequest = request(address);
    downloadRequest.setTransferTimeout(static_cast<int>(downloadStallTimeout.count()));
    QNetworkReply* reply = network().get(downloadRequest);
    downloadReply_ = reply;
    // Progress reaches the state as separate main-thread steps, like reports
    // from another thread; one arriving after the download ended is ignored.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0) {
            const double fraction = static_cast<double>(received) / static_cast<double>(total);
            QMetaObject::invokeMethod(this, [this, fraction] { reportProgress(fraction); }, Qt::QueuedConnection);
        }
    });
    // A body longer than the manifest declared fails as soon as it is.
    const qint64 limit = size.value_or(std::numeric_limits<qint64>::max());
    const bool written = co_await receive(reply, downloadBufferSize, limit, [&file](const QByteArray& chunk) {
        return file.write(chunk) == chunk.size();
    });
    // The file is closed and, on failure, removed here even when the checker
    // is going away.
    reply->disconnect();
    reply->deleteLater();
    file.close();
    const bool ok = written && file.error() == QFileDevice::NoError && reply->error() == QNetworkReply::NoError
        && isHttpSuccess(*reply);
    if (!self || !ok)
        co_return std::nullopt;
    removeTemporary.dismiss();
    co_return file.fileName();
}

void UpdateChecker::reportProgress(double fraction)
{
    if (state_.kind() == UpdateState::Kind::downloading)
        setState(UpdateState::downloading(fraction));
}

std::optional<QString> UpdateChecker::moveToDownloads(const QString& temporary, const QString& name,
                                                      const std::optional<QString>& digest)
{
    auto removeTemporary = qScopeGuard([&temporary] { QFile::remove(temporary); });

    const QString expected = digest ? trimSpacesAndTabs(*digest) : QString();
    if (!expected.isEmpty()) {
        const std::optional<QByteArray> actual = sha256Hex(temporary);
        if (!actual || QString::compare(QString::fromLatin1(*actual), expected, Qt::CaseInsensitive) != 0)
            return std::nullopt;
    }

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || !QDir().mkpath(downloads))
        return std::nullopt;
    const QString destination = uniquePath(QDir(downloads).filePath(name));
    // The name is a single plain segment; make sure of it before writing.
    if (QFileInfo(destination).absoluteDir().canonicalPath() != QDir(downloads).canonicalPath())
        return std::nullopt;
    if (!QFile::rename(temporary, destination))
        return std::nullopt;
    return destination;
}

void UpdateChecker::revealDownloaded()
{
    if (state_.kind() == UpdateState::Kind::downloaded && revealer_)
        revealer_(state_.filePath());
}

void UpdateChecker::abortDownload()
{
    if (downloadReply_)
        downloadReply_->abort();
}

void UpdateChecker::revert(Duration after, const UpdateState& target)
{
    cancelRevert();
    revertCancelled_ = std::make_shared<bool>(false);
    runRevert(after, target, revertCancelled_);
}

QCoro::Task<> UpdateChecker::runRevert(Duration after, UpdateState target, std::shared_ptr<bool> cancelled)
{
    QPointer<UpdateChecker> self(this);
    co_await Clock::current().sleep(after);
    if (*cancelled || !self)
        co_return;
    self->setState(target);
}

void UpdateChecker::cancelRevert()
{
    if (revertCancelled_)
        *revertCancelled_ = true;
    revertCancelled_.reset();
}
