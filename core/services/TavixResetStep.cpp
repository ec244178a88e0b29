/*
 * Runs the factory-reset command sequence on one device session and turns its failure statuses
 * into kinds and messages. Run waits for the first touch unless one was already given, reads the
 * clock once, refuses to send the reset when the ten-second window has passed or the token was
 * stopped, then sends the reset. Each device status goes through NormalizeResetPresenceTimeout
 * before it is tested, so Result.status holds the normalised value that Classify and
 * FailureMessage take. StartStopwatch supplies the default ElapsedClock.
 */
#include "services/TavixResetStep.h"

#include <chrono>

#include "abstractions/FidoErrors.h"

namespace tavix {

TavixResetStep::Result TavixResetStep::Run(IFidoDeviceSession& session, bool touchGiven, const ElapsedClock& clock,
                                           const ProgressReporter& progress, std::stop_token token) {
    // A null ProgressReporter means no progress is reported; Run never checks progress again after
    // this.
    const auto report = [&](const char* key) {
        if (progress) {
            progress(key);
        }
    };
    if (!touchGiven) {
        report("Reset.Progress.TouchFirst");
        // The status is normalised before the test against 0, so any nonzero value returned in
        // Result.status is already in the form Classify expects.
        const std::int32_t touch =
            FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(session.WaitForTouch(DeviceTimeoutMs, token));
        if (touch != 0) {
            // elapsedMs stays 0 because the clock has not been read yet.
            return {Stage::TouchFailed, touch, 0};
        }
    }
    // The clock is read after the first touch, so time spent waiting for that touch counts against
    // the window.
    const std::int64_t elapsed = clock();
    // The bound is inclusive: a reading of 10000 is already too late, 9999 goes on to the reset.
    if (elapsed >= WindowMs) {
        return {Stage::WindowExpired, 0, elapsed};
    }
    // A cancelled token never sends the erase: the session would report the
    // cancellation even if the key went on and erased itself.
    if (token.stop_requested()) {
        // KeepaliveCancel is reported so that Classify reads this as Cancelled, and no reset
        // command reaches the key.
        return {Stage::ResetFailed, NativeCode::KeepaliveCancel, elapsed};
    }
    report("Reset.Progress.TouchSecond");
    const std::int32_t reset =
        FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(session.Reset(DeviceTimeoutMs, token));
    if (reset != 0) {
        return {Stage::ResetFailed, reset, elapsed};
    }
    return {Stage::Done, 0, elapsed};
}

TavixResetStep::Failure TavixResetStep::Classify(std::int32_t normalizedStatus, std::stop_token token) {
    // A stop request wins over any status, so a touch wait that timed out after cancellation reads
    // as Cancelled, not TouchTimeout.
    if (token.stop_requested()) {
        return Failure::Cancelled;
    }
    switch (normalizedStatus) {
        case NativeCode::KeepaliveCancel:
            return Failure::Cancelled;
        case NativeCode::UserActionTimeout:
        case NativeCode::ActionTimeout:
            return Failure::TouchTimeout;
        // A NotAllowed refusal from the key is treated as the reset window having closed.
        case NativeCode::NotAllowed:
            return Failure::WindowExpired;
        default:
            return Failure::Failed;
    }
}

std::string TavixResetStep::FailureMessage(std::int32_t normalizedStatus) {
    return "還原原廠設定失敗（rc=0x" + HexAtLeast2(normalizedStatus) + "），沒有做任何變更。";
}

std::string TavixResetStep::WindowExpiredMessage(std::int64_t elapsedMs) {
    return "已超過插入後 10 秒（" + std::to_string(elapsedMs) + " ms），沒有送出還原指令。";
}

TavixResetStep::ElapsedClock TavixResetStep::StartStopwatch() {
    const auto start = std::chrono::steady_clock::now();
    // The start point is captured by value; each call returns whole milliseconds since
    // StartStopwatch, truncated by duration_cast, on the monotonic clock so wall-clock changes do
    // not move it.
    return [start] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
}

}  // namespace tavix
