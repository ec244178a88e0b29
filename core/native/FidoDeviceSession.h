#pragma once

#include <fido.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <string>

#include "abstractions/IFidoDevice.h"

namespace tavix {

// The one way the core talks to a key. At most one session is open in the
// process (a gate of size one); results that make an immediate reopen unsafe
// push a process-wide earliest-reopen time forward.
class FidoDeviceSession final : public IFidoDeviceSession {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::int32_t kUnsafeReopenDelayMs = 2500;
    static constexpr std::int32_t kTouchReopenDelayMs = 500;
    static constexpr std::int32_t kPinIoTimeoutMs = 30000;
    static constexpr std::int32_t kTouchPollSliceMs = 200;

    // Waits for the reopen time, then at most gateWaitMs for the gate (-1:
    // without limit), then opens the path. Throws FidoException (9 when the
    // gate stays busy, libfido2's status when the open fails).
    FidoDeviceSession(std::string path, std::int32_t gateWaitMs);
    ~FidoDeviceSession() override;
    FidoDeviceSession(const FidoDeviceSession&) = delete;
    FidoDeviceSession& operator=(const FidoDeviceSession&) = delete;

    bool IsFido2() override;
    bool IsWinHello() override;
    bool SupportsCredman() override;
    bool SupportsPin() override;
    bool HasPin() override;
    bool SupportsUv() override;

    CborInfo GetCborInfo() override;
    std::int32_t SetPin(const SecurePin& newPin, const SecurePin* currentPin) override;
    std::int32_t GetRetryCount(std::int32_t& retries) override;
    std::int32_t Reset(std::int32_t ioTimeoutMs, std::stop_token token) override;
    void CancelPending() override;
    std::int32_t WaitForTouch(std::int32_t timeLimitMs, std::stop_token token) override;
    std::int32_t MakeCredential(const MakeCredentialRequest& request, std::optional<MakeCredentialResult>& result,
                                std::stop_token token) override;
    std::int32_t GetAssertion(const AssertionRequest& request, std::vector<AssertionResult>& results,
                              std::stop_token token) override;
    void Dispose() override;

    const std::string& Path() const noexcept { return path_; }

    // Process-wide timing state.
    static Clock::time_point EarliestReopen() noexcept;
    static void SetEarliestReopen(Clock::time_point when) noexcept;
    // Whether IsUnsafeTeardownCode holds: transport, internal and PIN statuses.
    static bool IsUnsafeTeardownCode(std::int32_t code) noexcept;

    // Tests replace the reopen sleep to observe it without waiting.
    using Sleeper = void (*)(std::chrono::milliseconds);
    static void SetSleeperForTesting(Sleeper sleeper) noexcept;

private:
    std::int32_t NoteOp(std::int32_t code) const;
    void ThrowIfDisposed() const;
    void ApplyIoTimeout(std::int32_t milliseconds);
    void CancelPendingSafe() noexcept;
    void ReleaseGate() noexcept;
    bool Query(bool (*query)(const fido_dev_t*)) const;
    template <typename Request, typename OnSuccess>
    std::int32_t Cancellable(std::stop_token token, Request request, OnSuccess onSuccess, bool cancelAgainOnStop);

    std::string path_;
    std::atomic<fido_dev_t*> device_{nullptr};
    std::atomic<bool> disposed_{false};
    bool gateHeld_ = false;
};

class MacFidoDeviceSessionFactory final : public IFidoDeviceSessionFactory {
public:
    std::unique_ptr<IFidoDeviceSession> Open(const std::string& path, std::int32_t gateWaitMs) override {
        return std::make_unique<FidoDeviceSession>(path, gateWaitMs);
    }
};

}  // namespace tavix
