#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <openssl/evp.h>

#include "abstractions/Bytes.h"
#include "abstractions/IFidoDevice.h"
#include "services/ServiceFrame.h"
#include "services/TavixCard.h"
#include "services/TavixResetStep.h"
#include "services/TavixResetError.h"

namespace tavix {

class IPendingTavixRewrite;

// The end of a reset or of a retried rewrite, as the reset service reports it.
struct ResetOutcome {
    FidoResult Result;
    // The reset error kind; none on success and for unexpected failures.
    std::optional<TavixResetError> Error;
    // A and the marker were written again after the reset.
    bool MarkerRewritten = false;
    // The key was changed (the reset was sent).
    bool CardModified = false;
    // Retry handle of a rewrite that can be retried on the kept session.
    std::shared_ptr<IPendingTavixRewrite> Pending;
};

// Elapsed milliseconds since the key was opened for the reset.
using ResetClock = TavixResetStep::ElapsedClock;

// Factory reset of a Tavix key that keeps it a Tavix key: refuses keys whose
// marker does not verify, takes the two touches within the ten seconds after
// plug-in, sends the reset and writes a new A and marker signed with the reset
// signing key. A rewrite that failed on a still blank key can be retried on
// the same session. Failures are TavixResetException. Logs nothing; used by
// one thread at a time.
class TavixResetter {
public:
    static constexpr std::int32_t kDeviceTimeoutMs = TavixResetStep::DeviceTimeoutMs;
    // The key accepts a reset only this long after it was plugged in.
    static constexpr std::int64_t kResetWindowMs = TavixResetStep::WindowMs;

    // clock none: a steady stopwatch started now.
    explicit TavixResetter(IFidoDeviceSession& session, ProgressReporter progress = nullptr, ResetClock clock = nullptr);
    TavixResetter(const TavixResetter&) = delete;
    TavixResetter& operator=(const TavixResetter&) = delete;

    // The whole procedure; returns when the key was reset and rewritten.
    void ResetAndReprovision(const std::vector<Bytes>& trustedKeys, EVP_PKEY* resetKey, std::stop_token token = {});
    // Runs the rewrite again; InvalidOperationException unless CanRetry.
    void RetryReprovision(EVP_PKEY* resetKey, std::stop_token token = {});
    // The reset was sent and the key is (still) blank: a rewrite may run.
    bool CanRetry() const noexcept { return canRetry_.load(); }

    // The failure of a touch wait or reset command that ended with status.
    static TavixResetException ResetError(std::int32_t status, std::stop_token token);

private:
    void Reprovision(EVP_PKEY* resetKey, std::stop_token token);
    void Report(const std::string& key) const;

    IFidoDeviceSession& session_;
    ProgressReporter progress_;
    TavixCard card_;
    ResetClock clock_;
    std::atomic<bool> canRetry_{false};
};

}  // namespace tavix
