// Records decoded from the core library's JSON documents. Required keys must
// be present with the right type; optional keys may be missing or null; keys a
// record does not know are ignored. A list fails when any element fails.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

class QByteArray;
class QJsonObject;

// The localised message of a failed operation: empty for "Ok", else the text
// of "Native.Error.<code>" (or "Native.Error.Unknown"), with the technical
// detail on a new line in parentheses.
QString localizedDisplayMessage(const QString& errorCode, const std::optional<QString>& technicalDetail);

struct BridgeResult {
    bool ok = false;
    QString errorCode;
    QString userMessage;
    std::optional<QString> technicalDetail;
    std::optional<std::int64_t> retries;
    std::optional<QString> tavixError;
    std::optional<bool> markerRewritten;
    std::optional<std::int64_t> retryHandle;

    QString localizedDisplayMessage() const { return ::localizedDisplayMessage(errorCode, technicalDetail); }

    static std::optional<BridgeResult> decode(const QJsonObject& object);
    static std::optional<BridgeResult> fromJson(const QByteArray& json);
};

struct DeviceRow {
    QString path;
    QString displayName;
    QString productName;
    QString manufacturer;
    std::int64_t vendorId = 0;
    std::int64_t productId = 0;
    bool isFido2 = false;
    bool supportsCredman = false;
    bool supportsPin = false;
    bool supportsBiometrics = false;
    bool hasPin = false;
    std::int64_t maxPinLength = 0;
    std::int64_t minPinLength = 0;
    std::optional<bool> tavixPending;

    const QString& id() const { return path; }
    // Chooses the sidebar icon: the model-line words in any of the names.
    bool isPelmoProduct() const;

    bool operator==(const DeviceRow&) const = default;

    static std::optional<DeviceRow> decode(const QJsonObject& object);
    static std::optional<QList<DeviceRow>> listFromJson(const QByteArray& json);
};

struct RescueCandidate {
    QString path;
    QString productName;
    std::int16_t vendorId = 0;
    std::int16_t productId = 0;

    bool operator==(const RescueCandidate&) const = default;

    static std::optional<RescueCandidate> decode(const QJsonObject& object);
    static std::optional<QList<RescueCandidate>> listFromJson(const QByteArray& json);
};

struct RescueOutcome {
    bool ok = false;
    std::optional<QString> state;
    std::optional<QString> requestCode;
    std::optional<QString> error;
    bool cardModified = false;
    std::optional<QString> detail;

    static std::optional<RescueOutcome> decode(const QJsonObject& object);
    static std::optional<RescueOutcome> fromJson(const QByteArray& json);
};

struct TavixCheckResult {
    QString status;

    static std::optional<TavixCheckResult> decode(const QJsonObject& object);
    static std::optional<TavixCheckResult> fromJson(const QByteArray& json);
};

Q_DECLARE_METATYPE(DeviceRow)
