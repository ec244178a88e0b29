#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tavix {

// Kinds of device-operation failure. The names are part of the C interface's
// documents and of the application's text keys.
enum class FidoNativeError : std::int32_t {
    Ok = 0,
    DeviceDisconnected = 1,
    InternalError = 2,
    PinInvalid = 3,
    PinBlocked = 4,
    PinNotSet = 5,
    PinRequired = 6,
    PinAuthBlocked = 7,
    PinPolicyViolation = 8,
    PinTokenExpired = 9,
    NotAllowed = 10,
    ActionTimeout = 11,
    Cancelled = 12,
    Unsupported = 13,
    NoCredentials = 14,
    NotFound = 15,
    InvalidCredential = 16,
    KeyStoreFull = 17,
    CredentialExcluded = 18,
    UvBlocked = 19,
    UvInvalid = 20,
    Unknown = 21,
};

// The kind's name ("PinInvalid"); "Unknown" for a value outside the enumeration.
std::string_view ToString(FidoNativeError kind);

// Well-known native status codes (libfido2 and CTAP2).
namespace NativeCode {
inline constexpr int Ok = 0;
inline constexpr int Internal = 9;
inline constexpr int KeepaliveCancel = 0x2D;
inline constexpr int UserActionTimeout = 0x2F;
inline constexpr int NotAllowed = 0x30;
inline constexpr int PinInvalid = 0x31;
inline constexpr int PinBlocked = 0x32;
inline constexpr int PinPolicyViolation = 0x37;
inline constexpr int ActionTimeout = 0x3A;
}  // namespace NativeCode

// A 32-bit value in upper-case hexadecimal with at least two digits; negative
// values show their two's complement (-2 gives FFFFFFFE).
std::string HexAtLeast2(std::int32_t value);

struct FidoErrorMapper {
    static FidoNativeError ToNativeError(std::int32_t code);
    static std::string ToUserMessage(FidoNativeError kind);
    // (user text, kind) for a native status code.
    static std::pair<std::string, FidoNativeError> Map(std::int32_t code);
};

struct CtapStatusNames {
    static std::string Name(std::int32_t code);
    static std::string Format(std::int32_t code);
};

class IFidoErrorTextProvider {
public:
    virtual ~IFidoErrorTextProvider() = default;
    virtual std::optional<std::string> GetErrorString(std::int32_t code) = 0;
};

struct FidoErrorText {
    // Process-wide provider; the libfido2 binding installs its own at the C
    // interface's static set-up.
    static void SetProvider(std::shared_ptr<IFidoErrorTextProvider> provider);
    static std::shared_ptr<IFidoErrorTextProvider> Provider();
    // The provider's text, or "error 0x" + the code when there is none.
    static std::string GetErrorString(std::int32_t code);
};

// Failure of opening a device session, carrying libfido2's status.
class FidoException : public std::runtime_error {
public:
    FidoException(std::int32_t nativeCode, const std::string& message);
    std::int32_t NativeCode() const noexcept { return nativeCode_; }

private:
    std::int32_t nativeCode_;
};

// A session (or other owner of device resources) used after it was disposed.
class ObjectDisposedException : public std::logic_error {
public:
    explicit ObjectDisposedException(const std::string& objectName)
        : std::logic_error("Cannot access a disposed object.\nObject name: '" + objectName + "'.") {}
};

// An operation that cannot proceed in the object's current state.
class InvalidOperationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FidoTimeoutNormalizer {
    static std::int32_t NormalizePinAuthTimeout(std::int32_t code);
    static std::int32_t NormalizeResetPresenceTimeout(std::int32_t code);
};

}  // namespace tavix
