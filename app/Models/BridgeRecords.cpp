/*
 * Decodes the core library's JSON replies into plain records. Each record's decode reads its
 * fields through a Reader. A required field that is missing or has the wrong type, or an optional
 * field with the wrong type, marks the Reader as failed. The Reader still returns a default so the
 * remaining reads go on. finish then drops the whole record if anything failed. objectFromJson and
 * listFromJsonOf wrap decode for a top-level object or an array of objects. The file also maps
 * error codes to localised messages and tests device names for two model-line words.
 */
#include "Models/BridgeRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <limits>

#include "Localization/LocalizationManager.h"

QString localizedDisplayMessage(const QString& errorCode, const std::optional<QString>& technicalDetail)
{
    // "Ok" gives an empty message, with no detail appended.
    if (errorCode == QLatin1String("Ok"))
        return {};
    const QString key = QStringLiteral("Native.Error.") + errorCode;
    QString message = L(key);
    // L hands back its key when the table has no text, which is how an unknown code is detected
    // and sent to "Native.Error.Unknown".
    if (message == key)
        message = L(QStringLiteral("Native.Error.Unknown"));
    // Example: detail "x" appends a newline and "(x)"; an empty or absent detail appends nothing.
    if (technicalDetail && !technicalDetail->isEmpty())
        message += QStringLiteral("\n(") + *technicalDetail + QLatin1Char(')');
    return message;
}

namespace {

// Reads the fields of one object; any failure marks the whole record failed.
class Reader {
public:
    // Keeps only a reference to the object, so a Reader must not outlive it; each decode keeps
    // both on its own stack.
    explicit Reader(const QJsonObject& object) : object_(object) {}

    bool failed() const { return failed_; }

    QString text(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        // A missing key reads as undefined, which also fails isString, so an absent required text
        // fails the record.
        if (!value.isString()) {
            failed_ = true;
            return {};
        }
        return value.toString();
    }
    std::optional<QString> optionalText(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        // Missing and null both mean absent; only a present value of another type fails.
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            failed_ = true;
            return std::nullopt;
        }
        return value.toString();
    }
    bool boolean(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (!value.isBool()) {
            failed_ = true;
            return false;
        }
        return value.toBool();
    }
    std::optional<bool> optionalBoolean(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isBool()) {
            failed_ = true;
            return std::nullopt;
        }
        return value.toBool();
    }
    std::int64_t integer(const char* key, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                         std::int64_t max = std::numeric_limits<std::int64_t>::max())
    {
        const auto value = readInteger(object_.value(QLatin1String(key)), min, max);
        if (!value)
            failed_ = true;
        // The 0 returned on failure never reaches a caller, because finish discards the record.
        return value.value_or(0);
    }
    std::optional<std::int64_t> optionalInteger(const char* key)
    {
        const QJsonValue value = object_.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const auto number = readInteger(value, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max());
        if (!number)
            failed_ = true;
        return number;
    }

private:
    // A JSON number without a fraction, within [min, max].
    static std::optional<std::int64_t> readInteger(const QJsonValue& value, std::int64_t min, std::int64_t max)
    {
        if (!value.isDouble())
            return std::nullopt;
        const double number = value.toDouble();
        // The trunc test rejects fractions: 3.5 fails, 3.0 becomes 3. The ±9.2e18 bounds keep the
        // value inside the int64 range before the cast.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
            return std::nullopt;
        const auto integer = static_cast<std::int64_t>(number);
        // Example: VendorId 40000 with the int16 bounds is above 32767 and fails the record.
        if (integer < min || integer > max)
            return std::nullopt;
        return integer;
    }

    const QJsonObject& object_;
    bool failed_ = false;
};

template <typename Record>
std::optional<Record> finish(const Reader& reader, Record&& record)
{
    // A single failed field anywhere discards the whole record.
    if (reader.failed())
        return std::nullopt;
    return std::move(record);
}

template <typename Record>
std::optional<Record> objectFromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A parse error, or a top-level array or scalar, gives nullopt.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return Record::decode(document.object());
}

template <typename Record>
std::optional<QList<Record>> listFromJsonOf(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Record> records;
    const QJsonArray array = document.array();
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One non-object element or one failing record fails the whole list rather than being
        // skipped; an empty array yields an empty list.
        if (!element.isObject())
            return std::nullopt;
        auto record = Record::decode(element.toObject());
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

bool containsWord(const QString& text)
{
    // Case-insensitive substring test, so "pelmo" anywhere in the text matches.
    return text.contains(QLatin1String("Pelmo"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("Zorlith"), Qt::CaseInsensitive);
}

} // namespace

std::optional<BridgeResult> BridgeResult::decode(const QJsonObject& object)
{
    Reader r(object);
    BridgeResult result;
    // Reads continue after a failure, so every key is looked up; key names must match case
    // exactly.
    result.ok = r.boolean("Ok");
    result.errorCode = r.text("ErrorCode");
    result.userMessage = r.text("UserMessage");
    result.technicalDetail = r.optionalText("TechnicalDetail");
    result.retries = r.optionalInteger("Retries");
    result.tavixError = r.optionalText("TavixError");
    result.markerRewritten = r.optionalBoolean("MarkerRewritten");
    result.retryHandle = r.optionalInteger("RetryHandle");
    return finish(r, std::move(result));
}

std::optional<BridgeResult> BridgeResult::fromJson(const QByteArray& json)
{
    return objectFromJson<BridgeResult>(json);
}

bool DeviceRow::isPelmoProduct() const
{
    // The names are tested in this order; the first that mentions the model
    // line decides.
    return containsWord(displayName) || containsWord(manufacturer) || containsWord(productName);
}

std::optional<DeviceRow> DeviceRow::decode(const QJsonObject& object)
{
    Reader r(object);
    DeviceRow row;
    row.path = r.text("Path");
    row.displayName = r.text("DisplayName");
    row.productName = r.text("ProductName");
    row.manufacturer = r.text("Manufacturer");
    row.vendorId = r.integer("VendorId");
    row.productId = r.integer("ProductId");
    row.isFido2 = r.boolean("IsFido2");
    row.supportsCredman = r.boolean("SupportsCredman");
    row.supportsPin = r.boolean("SupportsPin");
    row.supportsBiometrics = r.boolean("SupportsBiometrics");
    row.hasPin = r.boolean("HasPin");
    row.maxPinLength = r.integer("MaxPinLength");
    row.minPinLength = r.integer("MinPinLength");
    row.tavixPending = r.optionalBoolean("TavixPending");
    return finish(r, std::move(row));
}

std::optional<QList<DeviceRow>> DeviceRow::listFromJson(const QByteArray& json)
{
    return listFromJsonOf<DeviceRow>(json);
}

std::optional<RescueCandidate> RescueCandidate::decode(const QJsonObject& object)
{
    Reader r(object);
    RescueCandidate candidate;
    candidate.path = r.text("Path");
    candidate.productName = r.text("ProductName");
    // Values outside the int16 range fail the record instead of being narrowed by the cast.
    candidate.vendorId = static_cast<std::int16_t>(r.integer("VendorId", INT16_MIN, INT16_MAX));
    candidate.productId = static_cast<std::int16_t>(r.integer("ProductId", INT16_MIN, INT16_MAX));
    return finish(r, std::move(candidate));
}

std::optional<QList<RescueCandidate>> RescueCandidate::listFromJson(const QByteArray& json)
{
    return listFromJsonOf<RescueCandidate>(json);
}

std::optional<RescueOutcome> RescueOutcome::decode(const QJsonObject& object)
{
    Reader r(object);
    RescueOutcome outcome;
    outcome.ok = r.boolean("Ok");
    outcome.state = r.optionalText("State");
    outcome.requestCode = r.optionalText("RequestCode");
    outcome.error = r.optionalText("Error");
    // CardModified is required, while the texts around it may be missing or null.
    outcome.cardModified = r.boolean("CardModified");
    outcome.detail = r.optionalText("Detail");
    return finish(r, std::move(outcome));
}

std::optional<RescueOutcome> RescueOutcome::fromJson(const QByteArray& json)
{
    return objectFromJson<RescueOutcome>(json);
}

std::optional<TavixCheckResult> TavixCheckResult::decode(const QJsonObject& object)
{
    Reader r(object);
    TavixCheckResult result;
    // Status is the only field read; any other keys are ignored.
    result.status = r.text("Status");
    return finish(r, std::move(result));
}

std::optional<TavixCheckResult> TavixCheckResult::fromJson(const QByteArray& json)
{
    return objectFromJson<TavixCheckResult>(json);
}
