/*
 * Implements the C entry points. Each function turns its C arguments into core values through
 * BridgeSupport, builds a fresh device, PIN or presence service, waits for its result and returns
 * a malloc'd JSON document. All of them share one ExportsState, created on first use, which holds
 * the session factory, the enumerator and the discarding logger. Work runs inside GuardedCall
 * together with a failure document for each function. The failure helpers describe the exception
 * in flight, write one standard-error line and build that document, while CallerPinWipe zeroes PIN
 * buffers whatever the outcome.
 */
#include "interface/Exports.h"

#include <cstdio>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abstractions/CoreSettings.h"
#include "abstractions/DiagnosticLines.h"
#include "abstractions/ExceptionText.h"
#include "abstractions/FidoErrors.h"
#include "abstractions/Utf8.h"
#include "interface/BridgeSupport.h"
#include "interface/ExportsFrame.h"
#include "native/FidoDeviceEnumerator.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/FidoDeviceService.h"
#include "services/FidoPinService.h"
#include "services/FidoPresenceService.h"
#include "services/TavixResetKey.h"
#include "tavix_core.h"

namespace tavix {

namespace {

constexpr std::int32_t kPingAnswer = 42;

// The static set-up: made once, before the first function does any work, and
// never torn down. Concurrent first callers wait for it (function-local static).
struct ExportsState {
    // Held through shared_ptr so that every service built per call shares the same factory and
    // enumerator.
    std::shared_ptr<IFidoDeviceSessionFactory> SessionFactory = std::make_shared<MacFidoDeviceSessionFactory>();
    std::shared_ptr<IFidoDeviceEnumerator> Enumerator = std::make_shared<MacFidoDeviceEnumeratorAdapter>();
    // The services of the C interface log nothing; one discarding logger serves them all.
    Logger Discard = NullLogger("TavixManagerCore");

    // Installed in the constructor, so the error texts are in place before any function that can
    // fail does its work.
    ExportsState() { FidoNative::InstallErrorTextProvider(); }
};

ExportsState& State() {
    static ExportsState state;
    return state;
}

// Copies each FidoDeviceInfo to a row in listing order, then serialises and allocates the
// document; an empty listing gives [].
char* ListingDocument(const std::vector<FidoDeviceInfo>& devices) {
    std::vector<DeviceRowDto> rows;
    rows.reserve(devices.size());
    for (const FidoDeviceInfo& device : devices) {
        rows.push_back(DeviceRowDto::From(device));
    }
    return BridgeSupport::AllocUtf8(BridgeJsonContext::Default().Serialize(rows));
}

// A new service for each call; only the shared state is reused between calls.
FidoDeviceService NewDeviceService() {
    return FidoDeviceService(State().Discard, State().SessionFactory, State().Enumerator,
                             TavixResetPolicy::Default());
}

FidoPinService NewPinService() { return FidoPinService(State().Discard, State().SessionFactory); }

// Wipes the caller's PIN buffers when the call ends, whichever way; the
// lengths are taken before anything else reads or clears the buffers.
class CallerPinWipe {
public:
    explicit CallerPinWipe(char* first, char* second = nullptr) noexcept
        : buffers_{{{first, Length(first)}, {second, Length(second)}}} {}
    // This also clears a buffer whose reading was never reached, such as the new PIN in ChangePin
    // when reading the current PIN throws. A NULL buffer was given length 0 and is skipped.
    ~CallerPinWipe() {
        for (const auto& [bytes, length] : buffers_) {
            if (bytes != nullptr) explicit_bzero(bytes, length);
        }
    }
    CallerPinWipe(const CallerPinWipe&) = delete;
    CallerPinWipe& operator=(const CallerPinWipe&) = delete;

private:
    static std::size_t Length(const char* bytes) noexcept { return bytes == nullptr ? 0 : std::strlen(bytes); }
    std::array<std::pair<char*, std::size_t>, 2> buffers_;
};

// ReadPinAndZero gives no holder for a NULL buffer; that case becomes an empty PIN, so NULL and ""
// reach the service alike.
SecurePin PinOrEmpty(char* buffer) {
    std::optional<SecurePin> pin = BridgeSupport::ReadPinAndZero(buffer);
    return pin ? std::move(*pin) : SecurePin();
}

}  // namespace

// Forces the static set-up without doing any other work.
void Exports::SetUp() { State(); }

const std::shared_ptr<IFidoDeviceSessionFactory>& Exports::SessionFactory() { return State().SessionFactory; }

const std::shared_ptr<IFidoDeviceEnumerator>& Exports::Enumerator() { return State().Enumerator; }

const Logger& Exports::DiscardLogger() { return State().Discard; }

// Example: operation "SetPin" with text "a\nb" gives "[TavixManagerCore] SetPin failed: a b"
// followed by a newline.
std::string Exports::FailureLine(std::string_view operation, std::string_view fullText) {
    std::string line = "[TavixManagerCore] ";
    line += operation;
    line += " failed: ";
    // One failure, one line: line breaks inside the text are flattened.
    for (const char c : fullText) {
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    line.push_back('\n');
    return line;
}

void Exports::WriteFailureLine(std::string_view operation, std::string_view fullText) noexcept {
    try {
        const std::string line = FailureLine(operation, fullText);
        // One write call, so lines of concurrent calls never interleave.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Nothing else can be reported when not even the line can be built.
    }
}

void Exports::WriteFailureLine(std::string_view operation, const CaughtFailure& failure) noexcept {
    try {
        // A settings failure is written only when diagnostics::FirstReport accepts its message, so
        // a broken settings file is not repeated on every call. If that check itself throws, the
        // line is written anyway.
        if (failure.FromSettings && !diagnostics::FirstReport(failure.Message)) {
            return;
        }
    } catch (...) {
        // Written after all.
    }
    WriteFailureLine(operation, failure.FullText);
}

CaughtFailure Exports::DescribeCurrentException() {
    CaughtFailure failure;
    try {
        // Rethrows the exception in flight, so this must be called from inside a catch handler.
        throw;
    } catch (const std::exception& e) {
        failure.Message = e.what();
        failure.FullText = ExceptionFullText(e);
        failure.ShortType = ExceptionTypeName(e);
        failure.FromSettings = dynamic_cast<const SettingsError*>(&e) != nullptr;
    } catch (...) {
        failure.Message = "unknown exception";
        failure.FullText = "unknown exception";
        failure.ShortType = "unknown exception";
    }
    // The name without its namespaces (template arguments keep theirs).
    const std::string& type = failure.ShortType;
    // Example: "tavix::SettingsError" gives "SettingsError". For "std::optional<tavix::X>", the
    // search for "::" starts before '<', leaving "optional<tavix::X>".
    const std::size_t end = type.find('<');
    const std::size_t colons = type.rfind("::", end);
    if (colons != std::string::npos) {
        failure.ShortType = type.substr(colons + 2);
    }
    return failure;
}

BridgeResult Exports::FailureResult(const CaughtFailure& failure) {
    BridgeResult document;
    document.Ok = false;
    // Every caught exception maps to the Unknown error code. Its message becomes the user message
    // and its full text the technical detail.
    document.ErrorCode = std::string(ToString(FidoNativeError::Unknown));
    document.UserMessage = failure.Message;
    document.TechnicalDetail = failure.FullText;
    return document;
}

RescueOutcomeDto Exports::RescueFailureResult(const CaughtFailure& failure) {
    RescueOutcomeDto document;
    document.Ok = false;
    document.Error = "ReadFailed";
    document.CardModified = false;
    // Example: a caught SettingsError gives the detail "ReadFailed — SettingsError".
    document.Detail = "ReadFailed \u2014 " + failure.ShortType;
    return document;
}

std::int32_t Exports::Ping() noexcept {
    // Runs the set-up, so even the first call leaves the shared state built.
    State();
    return kPingAnswer;
}

std::int32_t Exports::Initialize(const char* directory) noexcept {
    try {
        State();
        // Taken as given: the loader refuses ill-formed UTF-8 rather than load
        // from a repaired, different path.
        const std::string given = directory == nullptr ? std::string() : std::string(directory);
        // A NULL directory reads as empty, and both return 1 before the settings are touched.
        if (given.empty()) {
            return 1;
        }
        try {
            // The settings are loaded on every call that gets this far, so a settings file that
            // failed can succeed on a later call.
            CoreSettings::Load();
        } catch (const SettingsError& e) {
            // The settings error names itself ("settings <file>: <problem>").
            diagnostics::WriteOnce(e.what(), std::string("[TavixManagerCore] ") + e.what());
            return 1;
        } catch (const std::exception& e) {
            const std::string line =
                "[TavixManagerCore] settings could not be loaded: " + utf8::Printable(ExceptionFullText(e));
            diagnostics::WriteOnce(line);
            return 1;
        }
        return NativeLibraryLoader::Initialize(given, false);
    } catch (...) {
        return 1;
    }
}

void Exports::FreeString(char* result) noexcept {
    State();
    // Blocks come from malloc in AllocUtf8, so free is the matching release; free of NULL does
    // nothing.
    std::free(result);
}

char* Exports::EnumerateDevices() noexcept {
    // On failure the empty array is returned, so callers still get a listing they can parse.
    return GuardedCall(
        "EnumerateDevices",
        // The listings run on the caller's thread: they are polled, and a
        // thread per call would cost more than the listing itself.
        [] { return ListingDocument(NewDeviceService().DoEnumerate({})); },
        [](const CaughtFailure&) { return BridgeSupport::AllocUtf8("[]"); });
}

char* Exports::EnumerateManifest() noexcept {
    // Unlike the device listing, a failure here yields null, so a failed manifest can be told
    // apart from one with no keys.
    return GuardedCall(
        "EnumerateManifest",
        [] { return ListingDocument(NewDeviceService().DoManifest(true)); },
        [](const CaughtFailure&) { return BridgeSupport::AllocUtf8("null"); });
}

char* Exports::GetRetryCount(const char* path) noexcept {
    return GuardedCall(
        "GetRetryCount",
        [&] {
            std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
            const FidoResultOf<std::int32_t> result = NewPinService().GetRetryCountAsync(std::move(devicePath)).get();
            // The typed result is flattened into a plain FidoResult so the shared conversion can
            // be used, and the count is attached only on success.
            const FidoResult common{result.IsSuccess, result.Error, result.UserMessage, result.TechnicalDetail};
            const BridgeResult document = BridgeSupport::ToBridgeResult(
                common, result.IsSuccess ? std::optional<std::int32_t>(result.Value) : std::nullopt);
            return AllocDocument(document);
        },
        StandardFailure);
}

char* Exports::SetPin(const char* path, char* newPin) noexcept {
    CallerPinWipe callerPins(newPin);
    return GuardedCall(
        "SetPin",
        [&] {
            // The PIN is read (and the caller's bytes cleared) before anything can fail.
            const SecurePin pin = PinOrEmpty(newPin);
            std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
            // pin stays alive until the service has returned, and its destructor wipes the copy
            // when the lambda ends.
            const FidoResult result = NewPinService().SetPinAsync(std::move(devicePath), pin).get();
            return AllocDocument(BridgeSupport::ToBridgeResult(result));
        },
        StandardFailure);
}

char* Exports::ChangePin(const char* path, char* currentPin, char* newPin) noexcept {
    CallerPinWipe callerPins(currentPin, newPin);
    return GuardedCall(
        "ChangePin",
        [&] {
            // Declared in this order so that the new PIN is wiped first.
            const SecurePin current = PinOrEmpty(currentPin);
            const SecurePin next = PinOrEmpty(newPin);
            std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
            const FidoResult result = NewPinService().ChangePinAsync(std::move(devicePath), current, next).get();
            return AllocDocument(BridgeSupport::ToBridgeResult(result));
        },
        StandardFailure);
}

char* Exports::VerifyTouch(const char* path, std::int32_t timeoutMs) noexcept {
    return GuardedCall(
        "VerifyTouch",
        [&] {
            std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
            // Built per call like the other services, with the same reset policy as the device
            // service.
            FidoPresenceService service(State().Discard, State().SessionFactory,
                                        TavixResetPolicy::Default());
            const UnlockOutcome outcome = service.VerifyTouchAsync(std::move(devicePath), timeoutMs).get();
            BridgeResult document = BridgeSupport::ToBridgeResult(outcome.Result);
            // A key reported as NotTavixKey fails even when the touch itself succeeded, and the
            // reason is given both as ErrorCode and as TavixError.
            if (outcome.NotTavixKey) {
                document.Ok = false;
                document.ErrorCode = "NotTavixKey";
                document.TavixError = "NotTavixKey";
            }
            return AllocDocument(document);
        },
        StandardFailure);
}

}  // namespace tavix

extern "C" {

// Each C entry point forwards its arguments to the noexcept Exports function of the same name.
int32_t tavix_core_ping(void) { return tavix::Exports::Ping(); }
int32_t tavix_core_initialize(const char* libfido2_directory) { return tavix::Exports::Initialize(libfido2_directory); }
void tavix_core_free_string(char* result) { tavix::Exports::FreeString(result); }
char* tavix_core_enumerate_devices(void) { return tavix::Exports::EnumerateDevices(); }
char* tavix_core_enumerate_manifest(void) { return tavix::Exports::EnumerateManifest(); }
char* tavix_core_get_retry_count(const char* path) { return tavix::Exports::GetRetryCount(path); }
char* tavix_core_set_pin(const char* path, char* new_pin) { return tavix::Exports::SetPin(path, new_pin); }
char* tavix_core_change_pin(const char* path, char* current_pin, char* new_pin) {
    return tavix::Exports::ChangePin(path, current_pin, new_pin);
}
char* tavix_core_verify_touch(const char* path, int32_t timeout_ms) {
    return tavix::Exports::VerifyTouch(path, timeout_ms);
}

}  // extern "C"
