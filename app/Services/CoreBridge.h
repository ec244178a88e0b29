// The application's only way into the core library. Each function runs its C
// call on the bridge's own thread pool, hands text arguments over as
// NUL-terminated UTF-8, decodes the returned document and always releases it.
// Its caller resumes on a later turn of its event loop, never inside the
// click, selection or signal that made the call.
// Outcomes are values: a failed or undecodable call gives the failure value
// (an empty list, or no record). Before the first call of the process the
// library is initialised, and again on later calls until that succeeds.
#pragma once

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <optional>

#include "Models/BridgeRecords.h"

namespace CoreBridge {

QCoro::Task<QList<DeviceRow>> enumerateDevices();
// Absent when the library failed (its "null"), so a poll can be skipped.
QCoro::Task<std::optional<QList<DeviceRow>>> enumerateManifest();
QCoro::Task<std::optional<BridgeResult>> verifyTouch(QString path, std::int32_t timeoutMs);
QCoro::Task<std::optional<BridgeResult>> getRetryCount(QString path);
// The PIN texts are copied into buffers of the bridge's own, which the library
// wipes; the caller's texts are never handed over. A PIN holding U+0000, which
// the library's C strings would cut short, is not sent at all (no result).
QCoro::Task<std::optional<BridgeResult>> setPin(QString path, QString newPin);
QCoro::Task<std::optional<BridgeResult>> changePin(QString path, QString currentPin, QString newPin);
QCoro::Task<std::optional<BridgeResult>> resetDoubleTouch(QString path);
QCoro::Task<std::optional<BridgeResult>> resetRetry(std::int64_t handle);
QCoro::Task<std::optional<TavixCheckResult>> tavixCheck(QString path);
QCoro::Task<QList<RescueCandidate>> rescueCandidates();
QCoro::Task<std::optional<RescueOutcome>> rescueBegin(QString path, QString productName);
QCoro::Task<std::optional<RescueOutcome>> rescueComplete(QString path, QString rescueCode);
QCoro::Task<> resetRelease(std::int64_t handle);

// The directory handed to the library's initialisation, computed once:
// TAVIX_FIDO2_DIR when set, else the program's private library folder when it
// holds libfido2.so.1, else the system's libfido2 directory.
QString nativeLibDir();
// The settings file the library reads, by the library's own rule: the value
// of TAVIX_CORE_SETTINGS when set (an empty one names no file, and the library
// refuses it), else the system-wide file unless it plainly does not exist (one
// that cannot be looked into is refused, so it is named); none when the
// library runs on its built-in settings.
std::optional<QString> coreSettingsFile();
// The same rule for a given variable value (none when unset) and system path.
std::optional<QString> settingsFileFor(const std::optional<QByteArray>& environmentValue, const QString& systemPath);
// Whether an initialisation has succeeded in this process.
bool didInitialize();
// The pool that runs every library call (library calls block, a touch wait up
// to 30 s, so the pool has room for several at once).
QThreadPool& pool();

} // namespace CoreBridge
