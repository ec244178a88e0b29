/*
 * Maps native libfido2 and CTAP2 status codes to failure kinds, user texts in Chinese, status
 * names and formatted code strings, and holds one replaceable provider for libfido2's own error
 * text. Map combines ToNativeError and ToUserMessage, while FidoException builds its message from
 * HexAtLeast2 and GetErrorString. The name and text tables are indexed by the kind's numeric
 * value, so their order must follow the FidoNativeError enumeration exactly.
 */
#include "abstractions/FidoErrors.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace tavix {

namespace {

// Indexed by FidoNativeError's value; the last entry doubles as the answer for out-of-range
// values.
constexpr std::array<std::string_view, 22> kKindNames = {
    "Ok",           "DeviceDisconnected", "InternalError",      "PinInvalid",
    "PinBlocked",   "PinNotSet",          "PinRequired",        "PinAuthBlocked",
    "PinPolicyViolation", "PinTokenExpired", "NotAllowed",      "ActionTimeout",
    "Cancelled",    "Unsupported",        "NoCredentials",      "NotFound",
    "InvalidCredential", "KeyStoreFull",  "CredentialExcluded", "UvBlocked",
    "UvInvalid",    "Unknown",
};

// Used for Unknown (21), which falls just past the 21-entry table below, and for any other value
// outside it.
constexpr const char* kUnknownMessage = "發生未知錯誤，請查看下方技術詳情。";

// Entry 0 is empty because Ok has no failure to describe; every other entry sits at its kind's
// value.
constexpr std::array<const char*, 21> kUserMessages = {
    "",
    "無法與裝置通訊，請確認金鑰已確實插入，然後重試。",
    "裝置回傳內部錯誤，請重新插拔後再試。",
    "PIN 輸入不正確",
    "PIN 已鎖定（嘗試次數過多），裝置需要重置才能繼續使用。",
    "此裝置尚未設定 PIN，請先至「PIN 管理」頁設定。",
    "此操作需要 PIN，請先輸入 PIN。",
    "PIN 驗證暫時封鎖，請重新插拔裝置後再試。",
    "新 PIN 不符合裝置的複雜度要求（長度或字元限制）。",
    "PIN 工作階段已過期，請重新輸入 PIN。",
    "操作被裝置拒絕。若要重置，請在插入後 5 秒內立即執行，並按下實體按鈕。",
    "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。",
    "操作已取消。",
    "此裝置不支援此功能。",
    "此 Relying Party 下沒有任何憑證。",
    "找不到指定項目，可能已被刪除或不存在。",
    "憑證無效或已損毀。",
    "裝置儲存空間已滿，請先刪除部分憑證。",
    "此憑證已存在於裝置，無法重複建立。",
    "使用者驗證（生物辨識）已鎖定，請聯絡裝置製造商。",
    "使用者驗證（生物辨識）失敗。",
};

// Returns null for codes not listed (7 or 0x13, for instance) so Name can build its own fallback.
const char* StatusName(std::int32_t code) {
    switch (code) {
        case -2: return "FIDO_ERR_NOTFOUND";
        case -1: return "FIDO_ERR_ERR";
        case 0: return "FIDO_OK / CTAP2_OK";
        case 1: return "FIDO_ERR_TX";
        case 2: return "FIDO_ERR_RX";
        case 3: return "FIDO_ERR_RX_NOT_CBOR";
        case 4: return "FIDO_ERR_RX_INVALID_CBOR";
        case 5: return "FIDO_ERR_INVALID_PARAM";
        case 6: return "FIDO_ERR_MISSING_PARAM";
        case 8: return "CTAP2_ERR_UP_REQUIRED / USER_PRESENCE";
        case 9: return "FIDO_ERR_INTERNAL";
        case 0x11: return "CTAP2_ERR_CBOR_UNEXPECTED_TYPE";
        case 0x12: return "CTAP2_ERR_INVALID_CBOR";
        case 0x14: return "CTAP2_ERR_MISSING_PARAMETER";
        case 0x15: return "CTAP2_ERR_LIMIT_EXCEEDED";
        case 0x16: return "CTAP2_ERR_UNSUPPORTED_EXTENSION";
        case 0x19: return "CTAP2_ERR_CREDENTIAL_EXCLUDED";
        case 0x21: return "CTAP2_ERR_PROCESSING";
        case 0x22: return "CTAP2_ERR_INVALID_CREDENTIAL";
        case 0x23: return "CTAP2_ERR_USER_ACTION_PENDING";
        case 0x24: return "CTAP2_ERR_OPERATION_PENDING";
        case 0x25: return "CTAP2_ERR_NO_OPERATIONS";
        case 0x26: return "CTAP2_ERR_UNSUPPORTED_ALGORITHM";
        case 0x27: return "CTAP2_ERR_OPERATION_DENIED";
        case 0x28: return "CTAP2_ERR_KEY_STORE_FULL";
        case 0x29: return "CTAP2_ERR_NOT_BUSY";
        case 0x2A: return "CTAP2_ERR_NO_OPERATION_PENDING";
        case 0x2B: return "CTAP2_ERR_UNSUPPORTED_OPTION";
        case 0x2C: return "CTAP2_ERR_INVALID_OPTION";
        case 0x2D: return "CTAP2_ERR_KEEPALIVE_CANCEL";
        case 0x2E: return "CTAP2_ERR_NO_CREDENTIALS";
        case 0x2F: return "CTAP2_ERR_USER_ACTION_TIMEOUT";
        case 0x30: return "CTAP2_ERR_NOT_ALLOWED";
        case 0x31: return "CTAP2_ERR_PIN_INVALID";
        case 0x32: return "CTAP2_ERR_PIN_BLOCKED";
        case 0x33: return "CTAP2_ERR_PIN_AUTH_INVALID";
        case 0x34: return "CTAP2_ERR_PIN_AUTH_BLOCKED";
        case 0x35: return "CTAP2_ERR_PIN_NOT_SET";
        case 0x36: return "CTAP2_ERR_PIN_REQUIRED";
        case 0x37: return "CTAP2_ERR_PIN_POLICY_VIOLATION";
        case 0x38: return "CTAP2_ERR_PIN_TOKEN_EXPIRED";
        case 0x39: return "CTAP2_ERR_REQUEST_TOO_LARGE";
        case 0x3A: return "CTAP2_ERR_ACTION_TIMEOUT";
        case 0x3B: return "CTAP2_ERR_UP_REQUIRED";
        case 0x3C: return "CTAP2_ERR_UV_BLOCKED";
        case 0x3F: return "CTAP2_ERR_UV_INVALID";
        default: return nullptr;
    }
}

// A function-local static, so it exists before any caller uses it whatever the order of static
// initialization; load hands back its own reference, keeping a provider replaced meanwhile alive
// for the call in progress.
std::atomic<std::shared_ptr<IFidoErrorTextProvider>>& ProviderSlot() {
    static std::atomic<std::shared_ptr<IFidoErrorTextProvider>> slot;
    return slot;
}

}  // namespace

std::string_view ToString(FidoNativeError kind) {
    const auto index = static_cast<std::int32_t>(kind);
    if (index < 0 || index >= static_cast<std::int32_t>(kKindNames.size())) {
        // Example: a kind cast from 30 yields "Unknown".
        return kKindNames.back();
    }
    return kKindNames[static_cast<std::size_t>(index)];
}

std::string HexAtLeast2(std::int32_t value) {
    char buffer[16];
    // The unsigned cast makes negatives print as two's complement (-2 gives FFFFFFFE); 5 gives
    // "05", 0x3A gives "3A"; eight digits and the terminator fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<std::uint32_t>(value));
    return buffer;
}

FidoNativeError FidoErrorMapper::ToNativeError(std::int32_t code) {
    switch (code) {
        case 0: return FidoNativeError::Ok;
        case -2: return FidoNativeError::NotFound;
        // libfido2's transmit, receive and malformed-reply failures are all treated as a lost
        // device.
        case 1: case 2: case 3: case 4: return FidoNativeError::DeviceDisconnected;
        case 9: return FidoNativeError::InternalError;
        case 0x19: return FidoNativeError::CredentialExcluded;
        case 0x22: return FidoNativeError::InvalidCredential;
        // Unsupported algorithm and unsupported option both count as Unsupported; codes not
        // listed, such as -1, 5, 6 or 8, fall to Unknown.
        case 0x26: case 0x2B: return FidoNativeError::Unsupported;
        case 0x27: case 0x30: return FidoNativeError::NotAllowed;
        case 0x28: return FidoNativeError::KeyStoreFull;
        case 0x2D: return FidoNativeError::Cancelled;
        case 0x2E: return FidoNativeError::NoCredentials;
        case 0x2F: case 0x3A: return FidoNativeError::ActionTimeout;
        case 0x31: return FidoNativeError::PinInvalid;
        case 0x32: return FidoNativeError::PinBlocked;
        // Both the PIN-auth-invalid and PIN-auth-blocked statuses map to PinAuthBlocked.
        case 0x33: case 0x34: return FidoNativeError::PinAuthBlocked;
        case 0x35: return FidoNativeError::PinNotSet;
        case 0x36: return FidoNativeError::PinRequired;
        case 0x37: return FidoNativeError::PinPolicyViolation;
        case 0x38: return FidoNativeError::PinTokenExpired;
        case 0x3C: return FidoNativeError::UvBlocked;
        case 0x3F: return FidoNativeError::UvInvalid;
        default: return FidoNativeError::Unknown;
    }
}

std::string FidoErrorMapper::ToUserMessage(FidoNativeError kind) {
    const auto index = static_cast<std::int32_t>(kind);
    if (index < 0 || index >= static_cast<std::int32_t>(kUserMessages.size())) {
        // Reached for Unknown, whose value 21 equals the table's size, as well as for any value
        // outside the enumeration.
        return kUnknownMessage;
    }
    return kUserMessages[static_cast<std::size_t>(index)];
}

std::pair<std::string, FidoNativeError> FidoErrorMapper::Map(std::int32_t code) {
    const FidoNativeError kind = ToNativeError(code);
    return {ToUserMessage(kind), kind};
}

std::string CtapStatusNames::Name(std::int32_t code) {
    if (const char* name = StatusName(code)) {
        return name;
    }
    // Example: 0x40 gives "UNKNOWN_STATUS(0x40)"; -7 gives "UNKNOWN_STATUS(0xFFFFFFF9)".
    return "UNKNOWN_STATUS(0x" + HexAtLeast2(code) + ")";
}

std::string CtapStatusNames::Format(std::int32_t code) {
    if (code >= 0) {
        // Example: 0x31 gives "0x31 (49) CTAP2_ERR_PIN_INVALID"; -2 gives "-2 (FIDO_ERR_NOTFOUND)"
        // on the line below.
        return "0x" + HexAtLeast2(code) + " (" + std::to_string(code) + ") " + Name(code);
    }
    return std::to_string(code) + " (" + Name(code) + ")";
}

void FidoErrorText::SetProvider(std::shared_ptr<IFidoErrorTextProvider> provider) {
    ProviderSlot().store(std::move(provider));
}

std::shared_ptr<IFidoErrorTextProvider> FidoErrorText::Provider() { return ProviderSlot().load(); }

std::string FidoErrorText::GetErrorString(std::int32_t code) {
    // Both an empty answer from the provider and a throw from it fall through to the plain
    // hexadecimal form.
    if (auto provider = Provider()) {
        try {
            if (auto text = provider->GetErrorString(code)) {
                return *text;
            }
        } catch (...) {
            // A failing provider falls back to the plain code.
        }
    }
    return "error 0x" + HexAtLeast2(code);
}

// Example: code 0x31, message "open failed" and no provider give "open failed (code=0x31: error
// 0x31)".
FidoException::FidoException(std::int32_t nativeCode, const std::string& message)
    : std::runtime_error(message + " (code=0x" + HexAtLeast2(nativeCode) + ": " +
                         FidoErrorText::GetErrorString(nativeCode) + ")"),
      nativeCode_(nativeCode) {}

std::int32_t FidoTimeoutNormalizer::NormalizePinAuthTimeout(std::int32_t code) {
    // libfido2's transport and reply failures (1 to 4) during PIN authentication are reported as a
    // CTAP2 action timeout.
    return (code >= 1 && code <= 4) ? NativeCode::ActionTimeout : code;
}

std::int32_t FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(std::int32_t code) {
    // For reset, FIDO_ERR_NOTFOUND (-2) also becomes an action timeout, alongside codes 1 to 4.
    return (code == -2 || (code >= 1 && code <= 4)) ? NativeCode::ActionTimeout : code;
}

}  // namespace tavix
