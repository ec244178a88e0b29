// The key check, the factory reset and the retry-handle table of pending
// marker rewrites.
#include <string>
#include <utility>

#include "interface/BridgeSupport.h"
#include "interface/Exports.h"
#include "interface/ExportsFrame.h"
#include "services/FidoResetService.h"
#include "services/TavixResetKey.h"
#include "tavix_core.h"

namespace tavix {

namespace {

// The failure code put in the result when ResetRetry gets a handle that the table does not hold.
constexpr std::int32_t kUnknownHandleCode = 5;

// Each call builds a fresh service on the process-wide logger and session factory, with the
// default reset policy.
FidoResetService NewResetService() {
    return FidoResetService(Exports::DiscardLogger(), Exports::SessionFactory(), TavixResetPolicy::Default());
}

}  // namespace

RetryHandleTable<IPendingTavixRewrite>& Exports::PendingRewrites() {
    // A function-local static, created on first use with thread-safe initialisation and kept for
    // the life of the process, so handles stay valid from one C call to the next.
    static RetryHandleTable<IPendingTavixRewrite> table;
    return table;
}

// Register returns the handle the pending rewrite already has, or else the next unused one. If no
// handle is left, RetryHandlesExhausted escapes to the guard, the caller gets the standard failure
// document, and the pending rewrite is not kept.
char* Exports::SerializeOutcome(const ResetOutcome& outcome) {
    std::optional<std::int32_t> handle;
    if (outcome.Pending) {
        handle = PendingRewrites().Register(outcome.Pending);
    }
    return OutcomeDocument(outcome, handle);
}

// RetryHandle is written as null when no handle is given, so the caller can tell a finished
// outcome from a retryable one.
char* Exports::OutcomeDocument(const ResetOutcome& outcome, std::optional<std::int32_t> handle) {
    BridgeResult document = BridgeSupport::ToBridgeResult(outcome.Result);
    if (outcome.Error) {
        document.TavixError = std::string(ToString(*outcome.Error));
    }
    document.MarkerRewritten = outcome.MarkerRewritten;
    document.RetryHandle = handle;
    return AllocDocument(document);
}

// This is not wrapped by GuardedCall: any failure, SetUp's included, still returns a check
// document, with Unknown, and writes one line to standard error.
char* Exports::TavixCheck(const char* path) noexcept {
    TavixKeyCheck check = TavixKeyCheck::Unknown;
    try {
        SetUp();
        std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
        FidoResetService service = NewResetService();
        check = service.CheckTavixKeyAsync(std::move(devicePath)).get();
    } catch (...) {
        WriteFailureLine("TavixCheck", DescribeCurrentException());
        check = TavixKeyCheck::Unknown;
    }
    return AllocDocument(TavixCheckDto{std::string(ToString(check))});
}

// A reset that leaves a marker rewrite pending returns the handle under which ResetRetry and
// ResetRelease later find it.
char* Exports::ResetDoubleTouch(const char* path) noexcept {
    return GuardedCall(
        "ResetDoubleTouch",
        [&] {
            std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
            FidoResetService service = NewResetService();
            return SerializeOutcome(service.ResetDeviceDoubleTouchAsync(std::move(devicePath)).get());
        },
        StandardFailure);
}

char* Exports::ResetRetry(std::int32_t handle) noexcept {
    return GuardedCall(
        "ResetRetry",
        [&] {
            const std::shared_ptr<IPendingTavixRewrite> pending = PendingRewrites().Find(handle);
            if (!pending) {
                // The handle was never issued, already finished, or released. Pending stays empty,
                // so SerializeOutcome registers nothing and the document has no handle; it reports
                // RewriteFailed with the card marked as modified.
                ResetOutcome unknown;
                unknown.Result = FidoResult::Fail(kUnknownHandleCode);
                unknown.Error = TavixResetError::RewriteFailed;
                unknown.CardModified = true;
                return SerializeOutcome(unknown);
            }
            // The retry runs outside the table's lock, so a release of the same handle can happen
            // while it is running.
            ResetOutcome outcome = pending->RetryAsync(nullptr).get();
            if (!outcome.Pending) {
                // The rewrite is no longer pending, so its handle is removed; a later retry or
                // release with it finds nothing.
                PendingRewrites().Take(handle);
                return OutcomeDocument(outcome, std::nullopt);
            }
            // Still retryable: it keeps the handle it came with. A release that
            // took the handle meanwhile has ended it (its disposal waited for
            // this retry), so it is never filed under a new one.
            if (!PendingRewrites().Holds(handle, outcome.Pending)) {
                // Its handle is gone, so the pending rewrite is dropped rather than registered
                // again, and the outcome is reported as RewriteFailed.
                outcome.Pending = nullptr;
                outcome.Error = TavixResetError::RewriteFailed;
                return OutcomeDocument(outcome, std::nullopt);
            }
            // OutcomeDocument is used instead of SerializeOutcome, so the same handle is written
            // back and nothing new is registered.
            return OutcomeDocument(outcome, handle);
        },
        StandardFailure);
}

// The handle leaves the table before the rewrite is disposed, so a retry running at the same time
// fails its Holds check. An unknown handle does nothing, and failures are only written to standard
// error, since nothing is returned.
void Exports::ResetRelease(std::int32_t handle) noexcept {
    try {
        SetUp();
        if (const std::shared_ptr<IPendingTavixRewrite> pending = PendingRewrites().Take(handle)) {
            pending->Dispose();
        }
    } catch (...) {
        WriteFailureLine("ResetRelease", DescribeCurrentException());
    }
}

}  // namespace tavix

extern "C" {

// These only forward to the noexcept bodies, so no exception crosses the C boundary.
char* tavix_core_tavix_check(const char* path) { return tavix::Exports::TavixCheck(path); }
char* tavix_core_reset_double_touch(const char* path) { return tavix::Exports::ResetDoubleTouch(path); }
char* tavix_core_reset_retry(int32_t handle) { return tavix::Exports::ResetRetry(handle); }
void tavix_core_reset_release(int32_t handle) { tavix::Exports::ResetRelease(handle); }

}  // extern "C"
