#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "abstractions/IFidoDevice.h"
#include "services/EcCrypto.h"
#include "services/ServiceFrame.h"
#include "services/TavixCard.h"
#include "services/TavixResetKey.h"
#include "services/TavixResetter.h"

namespace tavix {

// Whether a reset of a key is allowed and possible, before anything changes.
enum class TavixKeyCheck : std::int32_t {
    // The brand rules are off; a plain reset will be used.
    NotRequired = 0,
    // The key carries a valid marker; the brand-key reset may run.
    Verified = 1,
    // The key was read and carries no valid marker.
    NotTavixKey = 2,
    // The marker could not be read now (touch needed, busy, read failure).
    Unknown = 3,
    // No usable reset signing key: a reset could not mark the key again.
    ResetUnavailable = 4,
};

// The value's name ("Verified"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TavixKeyCheck check);

// A rewrite that failed after the reset while the key stayed blank. It keeps
// the reset's device session open, and with it the process-wide device gate:
// every other device operation waits until it is retried successfully, fails
// for good or is released. Releasing it (Dispose, or dropping the last
// reference) closes the session and the reset key exactly once, from any
// thread; a key that could still have been rewritten is then remembered as
// not a Tavix key.
class IPendingTavixRewrite {
public:
    virtual ~IPendingTavixRewrite() = default;
    // Runs the rewrite again. The future faults with ObjectDisposedException
    // after release and is cancelled (OperationCanceledException) when the
    // token is.
    virtual std::future<ResetOutcome> RetryAsync(ProgressReporter progress, std::stop_token token = {}) = 0;
    virtual void Dispose() = 0;
};

// The key check and the two-touch factory reset. With the brand rules on,
// the reset erases the key and writes a new A and marker; a rewrite that can
// be retried comes back as ResetOutcome::Pending. The service must outlive
// the futures it returns; a pending rewrite does not need it.
class FidoResetService {
public:
    static constexpr std::int32_t kCheckGateWaitMs = 3000;
    static constexpr std::int32_t kResetTimeoutMs = 10000;

    // Makes the reset window's clock for each reset; none: the resetter's own
    // stopwatch. Tests substitute it.
    using ResetClockFactory = std::function<ResetClock()>;
    using Registration = std::unique_ptr<CancelRegistration>;

    FidoResetService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                     TavixResetPolicy policy, ResetClockFactory resetClock = nullptr);

    std::future<TavixKeyCheck> CheckTavixKeyAsync(std::string path, std::stop_token token = {});
    // The plain reset (brand rules off) lets cancellation pass as
    // OperationCanceledException; the brand-key reset reports it as Cancelled.
    std::future<ResetOutcome> ResetDeviceDoubleTouchAsync(std::string path, ProgressReporter progress = nullptr,
                                                          std::stop_token token = {});

    TavixKeyCheck DoCheck(const std::string& path, std::stop_token token);
    ResetOutcome DoTavixReset(const std::string& path, ProgressReporter progress, std::stop_token token);
    FidoResult DoResetDoubleTouch(const std::string& path, const ProgressReporter& progress, std::stop_token token);

    // Calls the session's CancelPending when the token is cancelled. Destroy it
    // before the session.
    static Registration RegisterCancel(IFidoDeviceSession& session, std::stop_token token);
    static ResetOutcome Failure(const TavixResetException& e, std::shared_ptr<IPendingTavixRewrite> pending);
    static FidoResult FailReset(std::int32_t code, const std::string& extra = {});

    // Forwards progress to a receiver that a retry can replace.
    class ProgressSink {
    public:
        explicit ProgressSink(ProgressReporter receiver = nullptr) : receiver_(std::move(receiver)) {}
        void SetReceiver(ProgressReporter receiver);
        void Report(const std::string& key);

    private:
        std::mutex mutex_;
        ProgressReporter receiver_;
    };

    class PendingRewrite;

private:
    EvpPkeyPtr LoadResetKey() const;

    Logger logger_;
    std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory_;
    TavixResetPolicy policy_;
    ResetClockFactory resetClock_;
};

class FidoResetService::PendingRewrite final : public IPendingTavixRewrite,
                                               public std::enable_shared_from_this<PendingRewrite> {
public:
    PendingRewrite(Logger logger, std::string path, std::unique_ptr<IFidoDeviceSession> session,
                   std::unique_ptr<TavixResetter> resetter, EvpPkeyPtr resetKey, std::shared_ptr<ProgressSink> sink);
    ~PendingRewrite() override;
    PendingRewrite(const PendingRewrite&) = delete;
    PendingRewrite& operator=(const PendingRewrite&) = delete;

    std::future<ResetOutcome> RetryAsync(ProgressReporter progress, std::stop_token token = {}) override;
    void Dispose() override;

    ResetOutcome DoRetry(ProgressReporter progress, std::stop_token token);

private:
    // Serialises retries and release. Throws OperationCanceledException when
    // the token is cancelled while waiting.
    void AcquireGate(std::stop_token token);
    void ReleaseGate() noexcept;
    void DisposeCore() noexcept;

    Logger logger_;
    std::string path_;
    std::unique_ptr<IFidoDeviceSession> session_;
    std::unique_ptr<TavixResetter> resetter_;  // refers to session_; released first
    EvpPkeyPtr resetKey_;
    std::shared_ptr<ProgressSink> sink_;
    std::mutex gateMutex_;
    std::condition_variable_any gateFree_;
    bool gateHeld_ = false;
    bool disposed_ = false;
};

}  // namespace tavix
