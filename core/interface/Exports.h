#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "abstractions/IFidoDevice.h"
#include "interface/BridgeDocuments.h"
#include "interface/RetryHandleTable.h"
#include "services/ServiceFrame.h"

namespace tavix {

class FidoRescueService;
class IPendingTavixRewrite;
struct ResetOutcome;
struct TavixRescueOutcome;

// What the failure guard keeps of a caught failure.
struct CaughtFailure {
    std::string Message;
    std::string FullText;   // type, message and nested failures
    std::string ShortType;  // type name without namespace
    bool FromSettings = false;  // a refused settings or key file
};

// The bodies of the C functions. Each runs its key service to its end on the
// caller's thread, and turns every failure into the function's failure
// document and one line on standard error. The member names are the operation
// names of those lines.
class Exports {
public:
    static std::int32_t Ping() noexcept;
    static std::int32_t Initialize(const char* directory) noexcept;
    static void FreeString(char* result) noexcept;

    static char* EnumerateDevices() noexcept;
    static char* EnumerateManifest() noexcept;
    static char* GetRetryCount(const char* path) noexcept;
    static char* SetPin(const char* path, char* newPin) noexcept;
    static char* ChangePin(const char* path, char* currentPin, char* newPin) noexcept;
    static char* VerifyTouch(const char* path, std::int32_t timeoutMs) noexcept;
    static char* TavixCheck(const char* path) noexcept;

    static char* ResetDoubleTouch(const char* path) noexcept;
    static char* ResetRetry(std::int32_t handle) noexcept;
    static void ResetRelease(std::int32_t handle) noexcept;
    static char* RescueCandidates() noexcept;
    static char* RescueBegin(const char* path, const char* productName) noexcept;
    static char* RescueComplete(const char* path, const char* rescueCode) noexcept;

    // The static set-up (once per process; later calls return at once).
    static void SetUp();
    // The process-wide parts, made by the static set-up.
    static const std::shared_ptr<IFidoDeviceSessionFactory>& SessionFactory();
    static const std::shared_ptr<IFidoDeviceEnumerator>& Enumerator();
    static const Logger& DiscardLogger();

    // The retry-handle table of pending marker rewrites.
    static RetryHandleTable<IPendingTavixRewrite>& PendingRewrites();

    static FidoRescueService NewRescueService();
    // The reset document; a pending rewrite is registered and its handle
    // written (throws RetryHandlesExhausted when none is left).
    static char* SerializeOutcome(const ResetOutcome& outcome);
    // The reset document with the given handle; registers nothing.
    static char* OutcomeDocument(const ResetOutcome& outcome, std::optional<std::int32_t> handle);
    static char* SerializeRescue(const TavixRescueOutcome& outcome);

    // "[TavixManagerCore] <operation> failed: <full text>" as one line.
    static std::string FailureLine(std::string_view operation, std::string_view fullText);
    static void WriteFailureLine(std::string_view operation, std::string_view fullText) noexcept;
    // The same for a caught failure; a refused settings file is reported once
    // per process, by whichever line names it first.
    static void WriteFailureLine(std::string_view operation, const CaughtFailure& failure) noexcept;
    // The standard failure result of a caught failure.
    static BridgeResult FailureResult(const CaughtFailure& failure);
    // The rescue steps' failure result of a caught failure.
    static RescueOutcomeDto RescueFailureResult(const CaughtFailure& failure);
    // Describes the exception being handled (inside a catch block).
    static CaughtFailure DescribeCurrentException();
};

}  // namespace tavix
