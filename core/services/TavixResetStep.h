#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "abstractions/IFidoDevice.h"
#include "services/TavixCard.h"

namespace tavix {

// The factory-reset command as the marker procedures send it: a first touch
// (skipped when the user already touched the key while it was read), the check
// that the key is still within ten seconds of being plugged in, then the reset
// command, which asks for a second touch. Raises nothing of its own; the
// procedures turn a failed step into their own error kinds.
struct TavixResetStep {
    static constexpr std::int32_t DeviceTimeoutMs = 10000;
    static constexpr std::int64_t WindowMs = 10000;

    // Elapsed milliseconds since the key was (taken to be) plugged in.
    using ElapsedClock = std::function<std::int64_t()>;

    enum class Stage {
        Done,           // the reset command succeeded
        TouchFailed,    // the first touch did not come; nothing was sent
        WindowExpired,  // too late for the reset; nothing was sent
        ResetFailed,    // the reset was cancelled, refused or not finished
    };

    struct Result {
        Stage stage = Stage::Done;
        // The normalised status of the failed touch wait or reset, else 0.
        std::int32_t status = 0;
        // The clock's reading at the window check (0 when it was not reached).
        std::int64_t elapsedMs = 0;
    };

    static Result Run(IFidoDeviceSession& session, bool touchGiven, const ElapsedClock& clock,
                      const ProgressReporter& progress, std::stop_token token);

    // How a failed touch wait or reset reads, from its normalised status.
    enum class Failure { Cancelled, TouchTimeout, WindowExpired, Failed };
    static Failure Classify(std::int32_t normalizedStatus, std::stop_token token);

    // "還原原廠設定失敗（rc=0x2F），沒有做任何變更。"
    static std::string FailureMessage(std::int32_t normalizedStatus);
    // "已超過插入後 10 秒（10000 ms），沒有送出還原指令。"
    static std::string WindowExpiredMessage(std::int64_t elapsedMs);

    // A monotonic stopwatch that starts now.
    static ElapsedClock StartStopwatch();
};

}  // namespace tavix
