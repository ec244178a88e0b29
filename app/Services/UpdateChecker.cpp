/*
 * Runs the update check and the update download as coroutines on the main thread, moving one
 * UpdateState through checking, then upToDate, checkFailed or available, then downloading and then
 * downloaded or downloadFailed. check() fetches the manifest within a byte cap and a total time
 * limit, decodes it and compares its parsed version with the application's. download() hands the
 * accepted address, digest and size to an UpdateDownload run on the thread pool, then maps its
 * result to a state. Transient states revert after a delay through runRevert, and each new step
 * cancels a pending revert through a shared flag. Every coroutine holds a QPointer to the checker
 * and stops once the checker is gone or shutting down.
 */
#include "Services/UpdateChecker.h"

#include "Services/Clock.h"
#include "Services/DownloadStream.h"
#include "Services/LaterTurn.h"
#include "Services/SavedFileName.h"
#include "Services/UpdateDownload.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroDBusPendingCall>

#include <cmath>
#include <limits>

namespace {

// Spaces and tabs only: a line break is part of the text.
QString trimSpacesAndTabs(const QString& text)
{
    // Two indexes close in from both ends, so " \t1.2\n " becomes "1.2\n": the trailing space
    // goes, and the line break stops the scan.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Accepts ASCII digits only, with no sign. An empty piece gives 0.
std::optional<qint64> decimal(QStringView piece)
{
    qint64 value = 0;
    for (const QChar c : piece) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // The bound is tested before the multiply, so the value never wraps. For example,
        // "9223372036854775808" is rejected, one past the qint64 maximum.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An integer JSON number that fits 64 bits (Qt keeps larger ones as doubles).
bool isInt64(const QJsonValue& value)
{
    // Any JSON number reports isDouble here, integer or not.
    if (!value.isDouble())
        return false;
    // Integers that Qt parsed exactly are held as LongLong and pass at once.
    if (value.toVariant().typeId() == QMetaType::LongLong)
        return true;
    const double number = value.toDouble();
    // The value must be whole and in the range from -2^63 inclusive to 2^63 exclusive: 4096.0
    // passes, while 1.5 and 1e19 fail.
    return std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63;
}

// An absolute https address with a host. The scheme is also compared as
// written: QUrl folds it to lower case.
bool isHttpsAddress(const QString& text)
{
    const QUrl address(text, QUrl::StrictMode);
    return address.isValid() && address.scheme() == QLatin1String("https") && text.startsWith(QLatin1String("https:"))
        && !address.host().isEmpty();
}

// Ends the request once it has run for limit, however it trickles; stops
// waiting when until is destroyed.
QCoro::Task<> abortAfter(Clock::Duration limit, QPointer<QNetworkReply> reply, const QObject* until)
{
    // The sleep ends either when the limit elapses or when until is destroyed. The reply may
    // already be deleted or finished by then, so it is checked before the abort.
    co_await Clock::current().sleep(limit, until);
    if (reply && reply->isRunning())
        reply->abort();
}

// The file manager's ShowItems over D-Bus, else the folder in the desktop's
// default handler.
QCoro::Task<> revealInFileManager(QString filePath)
{
    // The folder is worked out up front for the fallback at the end.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(filePath).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URIs and a startup id, which is left empty here.
        call << QStringList{QUrl::fromLocalFile(filePath).toString(QUrl::FullyEncoded)} << QString();
        const QDBusMessage reply = co_await bus.asyncCall(call);
        // Only a normal reply counts. An error reply, such as no service answering the name, falls
        // through to opening the folder.
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return;
    }
    QDesktopServices::openUrl(folder);
}

} // namespace

// Each factory sets only the field of its kind, so operator== separates two states of one kind
// only by that field.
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
    // A key that is missing or null counts as absent. A present sha256 must be a string and a
    // present size a 64-bit integer, so "size": 1.5 rejects the whole manifest.
    const bool sha256Absent = sha256.isUndefined() || sha256.isNull();
    const bool sizeAbsent = size.isUndefined() || size.isNull();
    if ((!sha256Absent && !sha256.isString()) || (!sizeAbsent && !isInt64(size)))
        return std::nullopt;
    UpdateInfo info{version.toString(), url.toString(), std::nullopt, std::nullopt};
    if (!sha256Absent)
        info.sha256 = sha256.toString();
    // isInt64 has already made sure toInteger loses nothing.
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
    // No revert can change the state while the checker is going away.
    cancelRevert();
    if (manifestReply_)
        manifestReply_->abort();
    abortDownload();
}

UpdateChecker& UpdateChecker::shared()
{
    // The QPointer clears if the checker is destroyed with its parent, and the next call then
    // creates a new one.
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
    // The host comes from a build-time macro, joined to the literals by string concatenation.
    return QUrl(QStringLiteral("https://" TAVIX_UPDATE_HOST "/latest/TAVIX-Key-Manager/linux.json"));
}

QString UpdateChecker::userAgent()
{
    // The program name, a slash, currentVersion() and " (Linux)".
    return QStringLiteral("TAVIX-Key-Manager/") + currentVersion() + QStringLiteral(" (Linux)");
}

std::optional<UpdateChecker::Version> UpdateChecker::parseVersion(const QString& text)
{
    QString rest = trimSpacesAndTabs(text);
    if (rest.startsWith(u'v') || rest.startsWith(u'V'))
        rest.remove(0, 1);
    static const QRegularExpression suffixSeparators(QStringLiteral("[-+]"));
    // "v1.2.3-beta+5" loses its "v", then splits into "1.2.3", "beta" and "5", and only "1.2.3" is
    // read as numbers.
    const QStringList core = rest.split(suffixSeparators, Qt::SkipEmptyParts);
    const QString numbers = core.isEmpty() ? QString() : core.first();
    // Empty parts are skipped, so "1..2" reads as 1, 2 and 0.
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

void UpdateChecker::setState(const UpdateState& state)
{
    // An unchanged state emits nothing, so a repeated progress fraction causes no signal.
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state_);
}

QNetworkAccessManager& UpdateChecker::network()
{
    // Created on first use and owned by the checker.
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
    return *network_;
}

QNetworkRequest UpdateChecker::request(const QUrl& address) const
{
    QNetworkRequest request(address);
    // The cache is bypassed so each check sees the current manifest.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    // Asked for gzip or deflate, Qt would decode the body in memory, beyond
    // the reader's bounds; a body still sent encoded is taken as it is.
    request.setRawHeader("Accept-Encoding", "identity");
    // Set only through setSslConfiguration; otherwise Qt's default TLS settings apply.
    if (sslConfiguration_)
        request.setSslConfiguration(*sslConfiguration_);
    return request;
}

void UpdateChecker::check()
{
    // Works only from idle, so a second check while one runs, or while an update is offered, does
    // nothing.
    if (state_.kind() != UpdateState::Kind::idle)
        return;
    // Any pending revert is dropped so it cannot overwrite the checking state.
    cancelRevert();
    setState(UpdateState::checking());
    // The task is started and not awaited; its state changes report the result.
    runCheck();
}

QCoro::Task<> UpdateChecker::runCheck()
{
    QPointer<UpdateChecker> self(this);
    QNetworkRequest manifestRequest = request(manifestAddress_);
    // The transfer timeout counts only silence; abortAfter below caps the total time.
    manifestRequest.setTransferTimeout(static_cast<int>(manifestTransferTimeout_.count()));
    QNetworkReply* reply = network().get(manifestRequest);
    // Kept so the destructor can abort a check still running.
    manifestReply_ = reply;
    // Destroyed when the check ends, which ends the wait for the limit.
    const QObject checking;
    // The limit's sleep is tied to checking, which dies with this frame, so that sleep stops
    // waiting once the check ends either way.
    abortAfter(manifestRequestLimit, reply, &checking);
    QByteArray body;
    // The body is gathered in memory. The callback always returns true, and only a whole body
    // within maxManifestSize counts.
    const bool whole = co_await receive(reply, maxManifestSize, maxManifestSize, [&body](const QByteArray& chunk) {
        body += chunk;
        return true;
    });
    // The checker may have been destroyed while suspended, so no member is touched then.
    if (!self || shuttingDown_)
        co_return;
    // Deleted later because this code may still be running inside the reply's finished signal.
    reply->deleteLater();

    // The body is decoded only after the transfer, the network status and the HTTP status have all
    // succeeded.
    const std::optional<UpdateInfo> manifest =
        whole && reply->error() == QNetworkReply::NoError && isHttpSuccess(*reply) ? UpdateInfo::decode(body)
                                                                                   : std::nullopt;
    // A manifest with a non-https address fails the check just like an unreadable one.
    const bool https = manifest && isHttpsAddress(manifest->url);
    const std::optional<Version> remote = manifest ? parseVersion(manifest->version) : std::nullopt;
    if (!https || !remote) {
        setState(UpdateState::checkFailed());
        revert(checkFailedDelay, UpdateState::idle());
        co_return;
    }

    // An application version that cannot be parsed counts as 0.0.0, so any valid remote version is
    // newer.
    const Version own = parseVersion(applicationVersion_).value_or(Version{0, 0, 0});
    // std::array compares element by element, so 1.10.0 > 1.9.9.
    if (*remote > own) {
        // info_ is set only here, for download() to read.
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
    // Works only while an update is offered and its manifest is kept.
    if (state_.kind() != UpdateState::Kind::available || !info_)
        return;
    // The check accepted only a valid https address.
    const QUrl address(info_->url, QUrl::StrictMode);
    cancelRevert();
    // Kept so that a failed download can revert to offering the same version.
    const QString versionText = state_.version();
    setState(UpdateState::downloading(0));
    runDownload(versionText, address, info_->sha256, info_->size);
}

QCoro::Task<> UpdateChecker::runDownload(QString versionText, QUrl address, std::optional<QString> digest,
                                         std::optional<qint64> size)
{
    QPointer<UpdateChecker> self(this);
    QNetworkRequest downloadRequest = request(address);
    downloadRequest.setTransferTimeout(static_cast<int>(downloadStallTimeout.count()));
    // A body longer than the manifest declared fails as soon as it is.
    const qint64 limit = size && *size > 0 ? *size : std::numeric_limits<qint64>::max();
    // The saved name and the trimmed digest are worked out here on the main thread. An empty
    // digest means no check.
    auto download = std::make_shared<UpdateDownload>(downloadRequest, limit, savedFileName(address),
                                                     digest ? trimSpacesAndTabs(*digest) : QString());
    // Progress reaches the state as separate main-thread steps; one arriving
    // after the download ended is ignored.
    download->reportProgressTo(this, [this](double fraction) { reportProgress(fraction); });
    // Kept so abortDownload can reach the running download.
    download_ = download;
    // Named: GCC 12 destroys a temporary in a co_await expression twice.
    auto running =
        onLaterTurn(QtConcurrent::run(QThreadPool::globalInstance(), [download] { return download->run(); }));
    const std::optional<QString> saved = co_await running;
    if (!self || shuttingDown_)
        co_return;
    // Dropped before the new state is set, so a later abortDownload finds nothing to stop.
    download_.reset();
    if (saved) {
        setState(UpdateState::downloaded(*saved));
        // The file manager is shown the new file as soon as it is saved.
        revealDownloaded();
    } else {
        setState(UpdateState::downloadFailed());
        // The offer comes back after the delay so the user can try again.
        revert(downloadFailedDelay, UpdateState::available(versionText));
    }
}

void UpdateChecker::reportProgress(double fraction)
{
    // A report queued before the download ended arrives after the state has moved on and is
    // dropped here.
    if (state_.kind() == UpdateState::Kind::downloading)
        setState(UpdateState::downloading(fraction));
}

void UpdateChecker::revealDownloaded()
{
    // Acts only on a downloaded state, and only when a revealer is set.
    if (state_.kind() == UpdateState::Kind::downloaded && revealer_)
        revealer_(state_.filePath());
}

void UpdateChecker::abortDownload()
{
    if (download_)
        download_->abort();
}

void UpdateChecker::revert(Duration after, const UpdateState& target)
{
    // Cancelling first leaves at most one live revert flag.
    cancelRevert();
    // Each revert gets a fresh flag. The old flag, already set to true, stays with its sleeping
    // task.
    revertCancelled_ = std::make_shared<bool>(false);
    runRevert(after, target, revertCancelled_);
}

QCoro::Task<> UpdateChecker::runRevert(Duration after, UpdateState target, std::shared_ptr<bool> cancelled)
{
    QPointer<UpdateChecker> self(this);
    co_await Clock::current().sleep(after);
    // The task stops when it was cancelled by a later step or when the checker was destroyed
    // during the sleep.
    if (*cancelled || !self)
        co_return;
    self->setState(target);
}

void UpdateChecker::cancelRevert()
{
    // Setting the flag reaches the sleeping task through its own copy of the pointer; reset only
    // drops this side's reference.
    if (revertCancelled_)
        *revertCancelled_ = true;
    revertCancelled_.reset();
}
