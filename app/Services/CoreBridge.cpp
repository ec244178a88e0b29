/*
 * Runs each library call on the bridge's pool through run(), which first tries initialisation. The
 * returned document is copied into a QByteArray, freed with the library's free function and
 * decoded into the record type, with an empty list or no record as the fallback. Arguments are
 * captured by value as UTF-8, so the worker has its own copies, and the PIN calls move PinBuffers
 * into the worker's lambda. Each public function awaits the future, so it resumes on a later turn
 * of the caller's event loop.
 */
#include "Services/CoreBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Security/PinBuffer.h"
#include "Services/LaterTurn.h"
#include "tavix_core.h"

namespace CoreBridge {
namespace {

std::atomic<bool> initialized{false};

bool initializeIfNeeded()
{
    const QByteArray dir = nativeLibDir().toUtf8();
    return tavix_core_initialize(dir.constData()) == 0;
}

void ensureInitialized()
{
    // A stored success makes later calls skip initialisation; a failure stores false, so the next
    // call tries again.
    if (initialized.load())
        return;
    const bool ok = initializeIfNeeded();
    initialized.store(ok);
    if (!ok) {
        std::printf("[CoreBridge] tavix_core_initialize failed (dir: %s)\n", nativeLibDir().toUtf8().constData());
        std::fflush(stdout);
    }
}

// Copies the document's text (invalid UTF-8 becomes U+FFFD), then releases
// it; NULL gives no text and releases nothing.
std::optional<QByteArray> take(char* document)
{
    if (document == nullptr)
        return std::nullopt;
    QByteArray text = QString::fromUtf8(document).toUtf8();
    // The string is freed only after the copy is complete, so the decoded text never reads
    // released memory.
    tavix_core_free_string(document);
    return text;
}

// Starts body on the pool after the initialisation check; awaiting the result
// resumes the caller on a later turn of its own thread's event loop, however
// soon the call finished. A plain function on purpose: GCC 12 destroys a
// lambda handed by value to a coroutine twice.
template <typename Body>
auto run(Body body)
{
    // The body is moved into the pool task, so its captured arguments, PinBuffers included, stay
    // alive for the whole C call.
    return onLaterTurn(QtConcurrent::run(&pool(), [body = std::move(body)]() mutable {
        ensureInitialized();
        return body();
    }));
}

template <typename Record>
std::optional<Record> decodeObject(char* document)
{
    const auto text = take(document);
    // A document that fails to decode gives no record, just as a null one does.
    return text ? Record::fromJson(*text) : std::nullopt;
}

template <typename Record>
QList<Record> decodeList(char* document)
{
    const auto text = take(document);
    if (!text)
        return {};
    // A list that fails to decode becomes empty, which callers cannot tell apart from a list with
    // no entries.
    return Record::listFromJson(*text).value_or(QList<Record>{});
}

std::int32_t handleArgument(std::int64_t handle)
{
    // The library issues handles counting up from 1; anything else names no
    // pending rewrite.
    if (handle < std::numeric_limits<std::int32_t>::min() || handle > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(handle);
}

} // namespace

QThreadPool& pool()
{
    // The pool is allocated once and never deleted here, so calls still running at exit do not
    // hold up a pool destructor.
    static QThreadPool* threads = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *threads;
}

QString nativeLibDir()
{
    // The value is computed on first use and kept, so later changes to the environment have no
    // effect.
    static const QString dir = [] {
        const QByteArray fromEnvironment = qgetenv("TAVIX_FIDO2_DIR");
        // An empty variable counts as unset here, so TAVIX_FIDO2_DIR= falls through to the check
        // of the private folder.
        if (!fromEnvironment.isEmpty())
            return QString::fromLocal8Bit(fromEnvironment);
        const QString privateDir =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/tavix-manager"));
        if (QFileInfo::exists(privateDir + QStringLiteral("/libfido2.so.1")))
            return privateDir;
        return QStringLiteral(TAVIX_SYSTEM_FIDO2_DIR);
    }();
    return dir;
}

std::optional<QString> settingsFileFor(const std::optional<QByteArray>& environmentValue, const QString& systemPath)
{
    // A set but empty variable still returns a value, an empty path, unlike nativeLibDir's check.
    if (environmentValue)
        return QFile::decodeName(*environmentValue);
    // The library's test: only a path with plainly nothing at it is skipped.
    std::error_code error;
    // The error_code overload reports a failure instead of throwing; e.g. a folder that cannot be
    // searched sets error, and the path is then still returned.
    const bool exists = std::filesystem::exists(QFile::encodeName(systemPath).toStdString(), error);
    if (!exists && !error)
        return std::nullopt;
    return systemPath;
}

std::optional<QString> coreSettingsFile()
{
    constexpr const char* variable = "TAVIX_CORE_SETTINGS";
    const std::optional<QByteArray> value =
        qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt;
    return settingsFileFor(value, QStringLiteral("/etc/tavix-manager/core-settings.json"));
}

bool didInitialize()
{
    return initialized.load();
}

QCoro::Task<QList<DeviceRow>> enumerateDevices()
{
    auto call = run([] { return decodeList<DeviceRow>(tavix_core_enumerate_devices()); });
    co_return co_await call;
}

QCoro::Task<std::optional<QList<DeviceRow>>> enumerateManifest()
{
    auto call = run([]() -> std::optional<QList<DeviceRow>> {
        const auto text = take(tavix_core_enumerate_manifest());
        // Unlike enumerateDevices, both a null document and one that fails to decode give no
        // value, so a failed poll is not read as an empty device list.
        return text ? DeviceRow::listFromJson(*text) : std::nullopt;
    });
    co_return co_await call;
}

QCoro::Task<std::optional<BridgeResult>> verifyTouch(QString path, std::int32_t timeoutMs)
{
    auto call = run([path = path.toUtf8(), timeoutMs] {
        return decodeObject<BridgeResult>(tavix_core_verify_touch(path.constData(), timeoutMs));
    });
    co_return co_await call;
}

QCoro::Task<std::optional<BridgeResult>> getRetryCount(QString path)
{
    auto call = run([path = path.toUtf8()] {
        return decodeObject<BridgeResult>(tavix_core_get_retry_count(path.constData()));
    });
    co_return co_await call;
}

QCoro::Task<std::optional<BridgeResult>> setPin(QString path, QString newPin)
{
    // The check runs before any copy, so a rejected PIN never enters a PinBuffer.
    if (!fitsCString(newPin))
        co_return std::nullopt;
    PinBuffer pin(newPin);
    // The lambda is mutable because data() is non-const: the library receives a writable pointer.
    // The moved-from local is then empty, so its wipe touches nothing.
    auto call = run([path = path.toUtf8(), pin = std::move(pin)]() mutable {
        return decodeObject<BridgeResult>(tavix_core_set_pin(path.constData(), pin.data()));
    });
    co_return co_await call;
}

QCoro::Task<std::optional<BridgeResult>> changePin(QString path, QString currentPin, QString newPin)
{
    if (!fitsCString(currentPin) || !fitsCString(newPin))
        co_return std::nullopt;
    PinBuffer current(currentPin);
    PinBuffer next(newPin);
    auto call = run([path = path.toUtf8(), current = std::move(current), next = std::move(next)]() mutable {
        return decodeObject<BridgeResult>(tavix_core_change_pin(path.constData(), current.data(), next.data()));
    });
    co_return co_await call;
}

QCoro::Task<std::optional<BridgeResult>> resetDoubleTouch(QString path)
{
    auto call = run([path = path.toUtf8()] {
        return decodeObject<BridgeResult>(tavix_core_reset_double_touch(path.constData()));
    });
    co_return co_await call;
}

QCoro::Task<std::optional<BridgeResult>> resetRetry(std::int64_t handle)
{
    auto call = run(
        [handle] { return decodeObject<BridgeResult>(tavix_core_reset_retry(handleArgument(handle))); });
    co_return co_await call;
}

QCoro::Task<std::optional<TavixCheckResult>> tavixCheck(QString path)
{
    auto call = run([path = path.toUtf8()] {
        return decodeObject<TavixCheckResult>(tavix_core_tavix_check(path.constData()));
    });
    co_return co_await call;
}

QCoro::Task<QList<RescueCandidate>> rescueCandidates()
{
    auto call = run([] { return decodeList<RescueCandidate>(tavix_core_rescue_candidates()); });
    co_return co_await call;
}

QCoro::Task<std::optional<RescueOutcome>> rescueBegin(QString path, QString productName)
{
    auto call = run([path = path.toUtf8(), product = productName.toUtf8()] {
        return decodeObject<RescueOutcome>(tavix_core_rescue_begin(path.constData(), product.constData()));
    });
    co_return co_await call;
}

QCoro::Task<std::optional<RescueOutcome>> rescueComplete(QString path, QString rescueCode)
{
    auto call = run([path = path.toUtf8(), code = rescueCode.toUtf8()] {
        return decodeObject<RescueOutcome>(tavix_core_rescue_complete(path.constData(), code.constData()));
    });
    co_return co_await call;
}

QCoro::Task<> resetRelease(std::int64_t handle)
{
    // Nothing is returned; awaiting only waits until the release has run.
    auto call = run([handle] { tavix_core_reset_release(handleArgument(handle)); });
    co_await call;
}

} // namespace CoreBridge
