/*
 * Serialises the interface documents with a fresh JsonWriter per call, writing each object's keys
 * in a fixed order and returning the writer's text. Optional members pass through View and Widen,
 * so an absent value becomes a JSON null. Device rows are first copied out of FidoDeviceInfo by
 * DeviceRowDto::From.
 */
#include "interface/BridgeDocuments.h"

#include "interface/JsonWriter.h"
#include "services/FidoDeviceService.h"

namespace tavix {

namespace {

// Borrows the held string without copying it. The view is valid only while the optional it points
// into lives, which here covers the whole Serialize call.
std::optional<std::string_view> View(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Converts to the 64-bit optional that IntOrNull is given; every int32 value fits, so no number
// changes.
std::optional<std::int64_t> Widen(const std::optional<std::int32_t>& value) {
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

void WriteRow(JsonWriter& w, const DeviceRowDto& row) {
    // The key order here matches DeviceRowDto's member order; moving a key changes the document
    // text.
    w.BeginObject()
        .Key("Path").String(row.Path)
        .Key("DisplayName").String(row.DisplayName)
        .Key("ProductName").String(row.ProductName)
        .Key("Manufacturer").String(row.Manufacturer)
        .Key("VendorId").Int(row.VendorId)
        .Key("ProductId").Int(row.ProductId)
        .Key("IsFido2").Bool(row.IsFido2)
        .Key("SupportsCredman").Bool(row.SupportsCredman)
        .Key("SupportsPin").Bool(row.SupportsPin)
        .Key("SupportsBiometrics").Bool(row.SupportsBiometrics)
        .Key("HasPin").Bool(row.HasPin)
        .Key("MaxPinLength").Int(row.MaxPinLength)
        .Key("MinPinLength").Int(row.MinPinLength)
        .Key("TavixPending").Bool(row.TavixPending)
        .EndObject();
}

void WriteCandidate(JsonWriter& w, const RescueCandidateDto& candidate) {
    w.BeginObject()
        .Key("Path").String(candidate.Path)
        .Key("ProductName").String(candidate.ProductName)
        .Key("VendorId").Int(candidate.VendorId)
        .Key("ProductId").Int(candidate.ProductId)
        .EndObject();
}

}  // namespace

// DisplayName comes from a call on the info. The capability flags and PIN lengths are flattened
// out of its Capabilities member into top-level fields.
DeviceRowDto DeviceRowDto::From(const FidoDeviceInfo& info) {
    DeviceRowDto row;
    row.Path = info.Path;
    row.DisplayName = info.DisplayName();
    row.ProductName = info.ProductName;
    row.Manufacturer = info.Manufacturer;
    // The ids are stored in int16_t fields, so the document carries them as signed 16-bit numbers.
    row.VendorId = info.VendorId;
    row.ProductId = info.ProductId;
    row.IsFido2 = info.IsFido2;
    row.SupportsCredman = info.Capabilities.SupportsCredman;
    row.SupportsPin = info.Capabilities.SupportsPin;
    row.SupportsBiometrics = info.Capabilities.SupportsBiometrics;
    row.HasPin = info.Capabilities.HasPin;
    row.MaxPinLength = info.Capabilities.MaxPinLength;
    row.MinPinLength = info.Capabilities.MinPinLength;
    row.TavixPending = info.TavixPending;
    return row;
}

const BridgeJsonContext& BridgeJsonContext::Default() {
    // A function-local static, built once on first use. Concurrent first callers wait for it, and
    // the context holds no state.
    static const BridgeJsonContext context;
    return context;
}

std::string BridgeJsonContext::Serialize(const BridgeResult& d) const {
    JsonWriter w;
    w.BeginObject()
        .Key("Ok").Bool(d.Ok)
        .Key("ErrorCode").String(d.ErrorCode)
        .Key("UserMessage").String(d.UserMessage)
        .Key("TechnicalDetail").StringOrNull(View(d.TechnicalDetail))
        .Key("Retries").IntOrNull(Widen(d.Retries))
        .Key("TavixError").StringOrNull(View(d.TavixError))
        .Key("MarkerRewritten").Bool(d.MarkerRewritten)
        .Key("RetryHandle").IntOrNull(Widen(d.RetryHandle))
        .EndObject();
    return w.Text();
}

std::string BridgeJsonContext::Serialize(const std::vector<DeviceRowDto>& rows) const {
    JsonWriter w;
    // An empty vector still produces an array, so a listing with no keys is written as [] rather
    // than null.
    w.BeginArray();
    for (const DeviceRowDto& row : rows) {
        WriteRow(w, row);
    }
    w.EndArray();
    return w.Text();
}

std::string BridgeJsonContext::Serialize(const TavixCheckDto& d) const {
    JsonWriter w;
    w.BeginObject().Key("Status").String(d.Status).EndObject();
    return w.Text();
}

std::string BridgeJsonContext::Serialize(const std::vector<RescueCandidateDto>& candidates) const {
    JsonWriter w;
    w.BeginArray();
    for (const RescueCandidateDto& candidate : candidates) {
        WriteCandidate(w, candidate);
    }
    w.EndArray();
    return w.Text();
}

std::string BridgeJsonContext::Serialize(const RescueOutcomeDto& d) const {
    JsonWriter w;
    w.BeginObject()
        .Key("Ok").Bool(d.Ok)
        .Key("State").StringOrNull(View(d.State))
        .Key("RequestCode").StringOrNull(View(d.RequestCode))
        .Key("Error").StringOrNull(View(d.Error))
        .Key("CardModified").Bool(d.CardModified)
        .Key("Detail").StringOrNull(View(d.Detail))
        .EndObject();
    return w.Text();
}

}  // namespace tavix
