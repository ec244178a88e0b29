/*
 * Runs key operations through one libfido2 device handle per session and paces sessions across the
 * whole process. The constructor first sleeps until a shared earliest-reopen time, then takes a
 * one-slot semaphore, then opens the path; Dispose cancels, closes and frees the handle and gives
 * the slot back, once. Results picked out by NoteOp, or by SetPin and WaitForTouch directly, move
 * the earliest-reopen time forward so the next session waits. Blocking requests run through
 * Cancellable, which ties a stop_token to fido_dev_cancel for the length of the call, and native
 * results are copied into Bytes before their native object is freed.
 */
#include "native/FidoDeviceSession.h"

#include <optional>
#include <thread>

#include "abstractions/FidoErrors.h"
#include "native/FidoNative.h"

namespace tavix {

namespace {

using namespace std::chrono;

// A function-local static, so every session in the process shares one slot, created on first use.
// With a count of 1, a second constructor blocks or times out until the first session releases the
// slot in Dispose or in a failed open.
std::counting_semaphore<1>& DeviceGate() {
    static std::counting_semaphore<1> gate(1);
    return gate;
}

// Nanoseconds since the steady clock's epoch; the minimum means "no wait".
std::atomic<std::int64_t> g_earliestReopen{std::numeric_limits<std::int64_t>::min()};

// The default sleeper. g_sleeper is atomic so that SetSleeperForTesting can swap it while other
// threads construct sessions.
void RealSleep(milliseconds duration) { std::this_thread::sleep_for(duration); }
std::atomic<FidoDeviceSession::Sleeper> g_sleeper{&RealSleep};

// The new time replaces the stored one, so the last call wins: 2500 ms at time t followed by 500
// ms at t+100 leaves t+600.
void DelayReopen(std::int32_t milliseconds) {
    FidoDeviceSession::SetEarliestReopen(FidoDeviceSession::Clock::now() + std::chrono::milliseconds(milliseconds));
}

// Null or zero length gives empty Bytes. The copy outlives the native object that the caller's
// Free guard releases.
Bytes ReadBytes(const unsigned char* ptr, std::size_t len) {
    if (ptr == nullptr || len == 0) {
        return {};
    }
    return Bytes(ptr, ptr + len);
}

// The NUL-terminated UTF-8 bytes of one PIN for one libfido2 call; the buffer
// stays in place while libfido2 reads it and wipes itself when released.
struct PinnedPinBuffer {
    // An empty optional stands for no PIN; Address then yields nullptr, which SetPin passes on for
    // an absent current PIN.
    std::optional<SecureBytes> bytes;

    static PinnedPinBuffer Pin(const SecurePin* pin) {
        PinnedPinBuffer buffer;
        if (pin != nullptr) {
            buffer.bytes = pin->ToUtf8NullTerminated();
        }
        return buffer;
    }
    const char* Address() const {
        return bytes ? reinterpret_cast<const char*>(bytes->data()) : nullptr;
    }
    // Reset runs before the optional is emptied, and Address returns nullptr afterwards; a second
    // call finds no bytes and does nothing.
    void Release() noexcept {
        if (bytes) {
            bytes->Reset();
            bytes.reset();
        }
    }
};

// Registers a cancellation callback for the duration of one device call. The
// destructor of std::stop_callback waits for a callback still running.
template <typename Callback>
using Registration = std::optional<std::stop_callback<Callback>>;

}  // namespace

// The atomic holds a count of steady_clock ticks. Its initial minimum converts to a time far in
// the past, so the constructor's reopen > now test fails and nothing sleeps.
FidoDeviceSession::Clock::time_point FidoDeviceSession::EarliestReopen() noexcept {
    return Clock::time_point(Clock::duration(g_earliestReopen.load()));
}

void FidoDeviceSession::SetEarliestReopen(Clock::time_point when) noexcept {
    g_earliestReopen.store(duration_cast<Clock::duration>(when.time_since_epoch()).count());
}

// NoteOp uses this after each operation to decide whether to delay the next open; any code outside
// these inclusive ranges, FIDO_OK among them, leaves the reopen time alone.
bool FidoDeviceSession::IsUnsafeTeardownCode(std::int32_t code) noexcept {
    return (code >= 1 && code <= 4) || code == 9 || (code >= 0x31 && code <= 0x38);
}

// nullptr restores the real sleep, so g_sleeper never holds null and the constructor calls it
// without a check.
void FidoDeviceSession::SetSleeperForTesting(Sleeper sleeper) noexcept {
    g_sleeper.store(sleeper != nullptr ? sleeper : &RealSleep);
}

FidoDeviceSession::FidoDeviceSession(std::string path, std::int32_t gateWaitMs) : path_(std::move(path)) {
    // The reopen wait comes before the gate, so a waiting constructor does not hold the slot
    // during the delay. A remainder under 1 ms truncates to 0 and is skipped: 0.7 ms left means no
    // sleep.
    const auto reopen = EarliestReopen();
    const auto now = Clock::now();
    if (reopen > now) {
        const auto ms = duration_cast<milliseconds>(reopen - now);
        if (ms.count() > 0) {
            g_sleeper.load()(ms);
        }
    }
    // A negative gateWaitMs waits without limit; 0 makes one attempt that does not wait.
    if (gateWaitMs < 0) {
        DeviceGate().acquire();
    } else if (!DeviceGate().try_acquire_for(milliseconds(gateWaitMs))) {
        throw FidoException(NativeCode::Internal, "裝置忙碌中，無法開啟 " + path_);
    }
    gateHeld_ = true;
    // Every failure after acquiring must hand the slot back, or each later constructor would block
    // or time out.
    try {
        fido_dev_t* device = FidoNative::fido_dev_new();
        if (device == nullptr) {
            throw InvalidOperationException("fido_dev_new() 回傳 NULL");
        }
        const int status = FidoNative::fido_dev_open(device, path_.c_str());
        if (status != FIDO_OK) {
            // A device that failed to open is freed here because device_ never receives it, so
            // Dispose would not see it.
            FidoNative::fido_dev_free(&device);
            throw FidoException(status, "無法開啟裝置 " + path_);
        }
        // Stored only after a successful open, so a non-null device_ always means an open handle.
        device_.store(device);
    } catch (...) {
        ReleaseGate();
        throw;
    }
}

// Dispose runs only once, so an explicit Dispose followed by destruction tears down a single time.
FidoDeviceSession::~FidoDeviceSession() { Dispose(); }

// Returns the code unchanged so callers can wrap a return expression in it.
std::int32_t FidoDeviceSession::NoteOp(std::int32_t code) const {
    if (IsUnsafeTeardownCode(code)) {
        DelayReopen(kUnsafeReopenDelayMs);
    }
    return code;
}

void FidoDeviceSession::ThrowIfDisposed() const {
    if (disposed_.load()) {
        throw ObjectDisposedException("FidoDeviceSession");
    }
}

// Each operation sets the timeout it needs on the handle before its device call.
void FidoDeviceSession::ApplyIoTimeout(std::int32_t milliseconds) {
    FidoNative::fido_dev_set_timeout(device_.load(), milliseconds);
}

// device_ is loaded once, so a Dispose that swaps it to null is seen here as null. Exceptions,
// FidoBindingError among them, are swallowed because this runs on noexcept paths and inside the
// stop callback.
void FidoDeviceSession::CancelPendingSafe() noexcept {
    fido_dev_t* device = device_.load();
    if (device == nullptr) {
        return;
    }
    try {
        FidoNative::fido_dev_cancel(device);
    } catch (...) {
        // cancelling is best effort
    }
}

// The flag is cleared before the release, so one acquire is never released twice.
void FidoDeviceSession::ReleaseGate() noexcept {
    if (gateHeld_) {
        gateHeld_ = false;
        DeviceGate().release();
    }
}

// Yields false, not an exception, once the session is disposed or holds no device. The captureless
// lambdas below convert to this plain function pointer.
bool FidoDeviceSession::Query(bool (*query)(const fido_dev_t*)) const {
    fido_dev_t* device = device_.load();
    return !disposed_.load() && device != nullptr && query(device);
}

bool FidoDeviceSession::IsFido2() {
    return Query([](const fido_dev_t* d) { return FidoNative::fido_dev_is_fido2(d); });
}
bool FidoDeviceSession::IsWinHello() {
    return Query([](const fido_dev_t* d) { return FidoNative::fido_dev_is_winhello(d); });
}
bool FidoDeviceSession::SupportsCredman() {
    return Query([](const fido_dev_t* d) { return FidoNative::fido_dev_supports_credman(d); });
}
bool FidoDeviceSession::SupportsPin() {
    return Query([](const fido_dev_t* d) { return FidoNative::fido_dev_supports_pin(d); });
}
bool FidoDeviceSession::HasPin() {
    return Query([](const fido_dev_t* d) { return FidoNative::fido_dev_has_pin(d); });
}
bool FidoDeviceSession::SupportsUv() {
    return Query([](const fido_dev_t* d) { return FidoNative::fido_dev_supports_uv(d); });
}

// Gives CborInfo::Default() when the info object cannot be allocated or the key does not answer.
CborInfo FidoDeviceSession::GetCborInfo() {
    ThrowIfDisposed();
    fido_cbor_info_t* info = FidoNative::fido_cbor_info_new();
    if (info == nullptr) {
        return CborInfo::Default();
    }
    // The guard holds a reference to the pointer, so the free runs on every return, the Default
    // one after a failed query included.
    struct Free {
        fido_cbor_info_t*& info;
        ~Free() {
            try {
                FidoNative::fido_cbor_info_free(&info);
            } catch (...) {
            }
        }
    } release{info};

    if (FidoNative::fido_dev_get_cbor_info(device_.load(), info) != FIDO_OK) {
        return CborInfo::Default();
    }
    CborInfo result;
    // The starting value; it becomes CTAP2.1 only if some version string is exactly "FIDO_2_1".
    result.CtapVersion = "CTAP2";
    const std::size_t versionCount = FidoNative::fido_cbor_info_versions_len(info);
    char** versions = FidoNative::fido_cbor_info_versions_ptr(info);
    for (std::size_t i = 0; versions != nullptr && i < versionCount; ++i) {
        if (versions[i] != nullptr && std::string_view(versions[i]) == "FIDO_2_1") {
            result.CtapVersion = "CTAP2.1";
            break;
        }
    }
    const std::size_t optionCount = FidoNative::fido_cbor_info_options_len(info);
    char** names = FidoNative::fido_cbor_info_options_name_ptr(info);
    // Options are matched by name only; the loop reads no option values.
    for (std::size_t i = 0; names != nullptr && i < optionCount; ++i) {
        if (names[i] == nullptr || names[i][0] == '\0') {
            continue;
        }
        const std::string_view name(names[i]);
        if (name == "bioEnroll") {
            result.OptionBioEnroll = true;
        } else if (name == "uv") {
            result.OptionUv = true;
        }
    }
    // MaxPinLength answers 63 when the loaded library lacks the getter.
    result.MaxPinLength = static_cast<std::int32_t>(FidoNative::MaxPinLength(info));
    result.MinPinLength = static_cast<std::int32_t>(FidoNative::fido_cbor_info_minpinlen(info));
    result.RkRemaining = FidoNative::fido_cbor_info_rk_remaining(info);
    result.UvModality = FidoNative::fido_cbor_info_uv_modality(info);
    return result;
}

std::int32_t FidoDeviceSession::SetPin(const SecurePin& newPin, const SecurePin* currentPin) {
    ThrowIfDisposed();
    // libfido2 reads the new PIN with strlen: an absent one never reaches it.
    if (newPin.IsEmpty()) {
        return NativeCode::PinPolicyViolation;
    }
    // Both buffers are declared before the guard, so the guard is destroyed first and wipes both
    // on every exit, a throw from Pin or from the native call included.
    PinnedPinBuffer pinnedNew;
    PinnedPinBuffer pinnedCurrent;
    struct WipeBoth {
        PinnedPinBuffer& current;
        PinnedPinBuffer& fresh;
        ~WipeBoth() {
            current.Release();
            fresh.Release();
        }
    } wipe{pinnedCurrent, pinnedNew};

    // The timeout is set before the PINs are materialised, so a throw here leaves no plaintext
    // copy behind.
    ApplyIoTimeout(kPinIoTimeoutMs);
    pinnedNew = PinnedPinBuffer::Pin(&newPin);
    pinnedCurrent = PinnedPinBuffer::Pin(currentPin);
    const int status = FidoNative::fido_dev_set_pin(device_.load(), pinnedNew.Address(), pinnedCurrent.Address());
    const std::int32_t result = FidoTimeoutNormalizer::NormalizePinAuthTimeout(status);
    // Every non-OK result, not only the codes IsUnsafeTeardownCode lists, delays the next open by
    // kUnsafeReopenDelayMs.
    if (result != FIDO_OK) {
        DelayReopen(kUnsafeReopenDelayMs);
    }
    return result;
}

std::int32_t FidoDeviceSession::GetRetryCount(std::int32_t& retries) {
    ThrowIfDisposed();
    // Zeroed first so a throw from the call leaves 0; afterwards retries takes whatever libfido2
    // left in value, 0 if it wrote nothing.
    retries = 0;
    int value = 0;
    const int status = FidoNative::fido_dev_get_retry_count(device_.load(), &value);
    retries = value;
    return NoteOp(status);
}

// Runs one device request that cancelling the token aborts. A request the key
// completed stands even when cancellation came meanwhile (it changed the key);
// a failed one under cancellation is 0x2D. onSuccess reads the answer while
// the registration is still in place.
template <typename Request, typename OnSuccess>
std::int32_t FidoDeviceSession::Cancellable(std::stop_token token, Request request, OnSuccess onSuccess,
                                            bool cancelAgainOnStop) {
    // The stop callback runs on whichever thread requests stop, calling fido_dev_cancel while
    // request() blocks on this thread.
    auto cancel = [this]() noexcept { CancelPendingSafe(); };
    Registration<decltype(cancel)> registration;
    // A token that can never stop, such as a default-constructed one, is not registered.
    if (token.stop_possible()) {
        registration.emplace(token, cancel);
    }
    try {
        const int status = request();
        if (status != FIDO_OK) {
            if (token.stop_requested()) {
                // Sends one more cancel after the request has returned, for callers that ask for
                // it.
                if (cancelAgainOnStop) {
                    CancelPendingSafe();
                }
                return NativeCode::KeepaliveCancel;
            }
            return status;
        }
        onSuccess();
        return FIDO_OK;
    } catch (...) {
        // Cancels so the key is not left waiting, then rethrows; the registration's destructor
        // then waits for any callback still running.
        CancelPendingSafe();
        throw;
    }
}

// Passes true, so a failed reset under cancellation sends a second cancel.
std::int32_t FidoDeviceSession::Reset(std::int32_t ioTimeoutMs, std::stop_token token) {
    ThrowIfDisposed();
    ApplyIoTimeout(ioTimeoutMs);
    const std::int32_t status = Cancellable(
        token, [&] { return FidoNative::fido_dev_reset(device_.load()); }, [] {}, true);
    // 0x2D passes both steps unchanged.
    return NoteOp(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(status));
}

// Does nothing once disposed or without an open device.
void FidoDeviceSession::CancelPending() {
    if (!disposed_.load() && device_.load() != nullptr) {
        CancelPendingSafe();
    }
}

// Polls in slices of at most kTouchPollSliceMs. A 450 ms limit gives slices of roughly 200, 200
// and 50 ms, less the time spent between polls. Every exit cancels the pending touch request, and
// a limit of 0 or less skips the loop and returns ActionTimeout.
std::int32_t FidoDeviceSession::WaitForTouch(std::int32_t timeLimitMs, std::stop_token token) {
    ThrowIfDisposed();
    try {
        const int begin = FidoNative::fido_dev_get_touch_begin(device_.load());
        if (begin != FIDO_OK) {
            return NoteOp(begin);
        }
        const auto start = Clock::now();
        auto elapsedMs = [&] { return duration_cast<milliseconds>(Clock::now() - start).count(); };
        while (elapsedMs() < timeLimitMs) {
            if (token.stop_requested()) {
                CancelPendingSafe();
                return NativeCode::KeepaliveCancel;
            }
            // Recomputed from the clock each round, so the last slice is cut to fit and a
            // non-positive remainder ends the loop.
            const auto slice = std::min<std::int64_t>(timeLimitMs - elapsedMs(), kTouchPollSliceMs);
            if (slice <= 0) {
                break;
            }
            int touched = 0;
            const int status =
                FidoNative::fido_dev_get_touch_status(device_.load(), &touched, static_cast<int>(slice));
            if (status != FIDO_OK) {
                CancelPendingSafe();
                return NoteOp(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(status));
            }
            if (touched == 1) {
                CancelPendingSafe();
                // A detected touch delays the next open by only kTouchReopenDelayMs.
                DelayReopen(kTouchReopenDelayMs);
                return FIDO_OK;
            }
        }
        CancelPendingSafe();
        return NativeCode::ActionTimeout;
    } catch (...) {
        CancelPendingSafe();
        throw;
    }
}

std::int32_t FidoDeviceSession::MakeCredential(const MakeCredentialRequest& request,
                                               std::optional<MakeCredentialResult>& result, std::stop_token token) {
    ThrowIfDisposed();
    // Cleared first, so a caller sees no result on any failure or throw.
    result.reset();
    fido_cred_t* cred = FidoNative::fido_cred_new();
    if (cred == nullptr) {
        return NativeCode::Internal;
    }
    struct Free {
        fido_cred_t*& cred;
        ~Free() {
            try {
                FidoNative::fido_cred_free(&cred);
            } catch (...) {
            }
        }
    } release{cred};

    // The setters run in a chain. The first failing status is returned unchanged, with no NoteOp
    // and no device call.
    int status = FidoNative::fido_cred_set_type(cred, COSE_ES256);
    if (status == FIDO_OK) {
        status = FidoNative::fido_cred_set_clientdata_hash(cred, request.ClientDataHash.data(),
                                                           request.ClientDataHash.size());
    }
    if (status == FIDO_OK) {
        status = FidoNative::fido_cred_set_rp(cred, request.RpId.c_str(), request.RpName.c_str());
    }
    if (status == FIDO_OK) {
        // UserName serves as both name and display name, with no icon.
        status = FidoNative::fido_cred_set_user_bytes(cred, request.UserId.data(), request.UserId.size(),
                                                      request.UserName.c_str(), request.UserName.c_str(), nullptr);
    }
    if (status == FIDO_OK) {
        // A non-resident request omits the rk option instead of sending false.
        status = FidoNative::fido_cred_set_rk(cred, request.ResidentKey ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
    }
    if (status == FIDO_OK) {
        status = FidoNative::fido_cred_set_extensions(cred, request.HmacSecret ? FIDO_EXT_HMAC_SECRET : 0);
    }
    // A CredProtect of 0 means the protection level is not set.
    if (status == FIDO_OK && request.CredProtect != 0) {
        status = FidoNative::fido_cred_set_prot(cred, request.CredProtect);
    }
    if (status != FIDO_OK) {
        return status;
    }

    ApplyIoTimeout(request.TimeoutMs);
    status = Cancellable(
        token, [&] { return FidoNative::fido_dev_make_cred(device_.load(), cred, nullptr); },
        [&] {
            result = MakeCredentialResult{
                ReadBytes(FidoNative::fido_cred_id_ptr(cred), FidoNative::fido_cred_id_len(cred)),
                ReadBytes(FidoNative::fido_cred_pubkey_ptr(cred), FidoNative::fido_cred_pubkey_len(cred)),
                ReadBytes(FidoNative::fido_cred_authdata_raw_ptr(cred), FidoNative::fido_cred_authdata_raw_len(cred)),
            };
        },
        false);
    // Only failures pass through NoteOp.
    return status == FIDO_OK ? FIDO_OK : NoteOp(status);
}

std::int32_t FidoDeviceSession::GetAssertion(const AssertionRequest& request, std::vector<AssertionResult>& results,
                                             std::stop_token token) {
    ThrowIfDisposed();
    // Cleared first, so a caller sees an empty list on any failure.
    results.clear();
    fido_assert_t* assertion = FidoNative::fido_assert_new();
    if (assertion == nullptr) {
        return NativeCode::Internal;
    }
    struct Free {
        fido_assert_t*& assertion;
        ~Free() {
            try {
                FidoNative::fido_assert_free(&assertion);
            } catch (...) {
            }
        }
    } release{assertion};

    int status = FidoNative::fido_assert_set_clientdata_hash(assertion, request.ClientDataHash.data(),
                                                             request.ClientDataHash.size());
    if (status == FIDO_OK) {
        status = FidoNative::fido_assert_set_rp(assertion, request.RpId.c_str());
    }
    if (status == FIDO_OK) {
        // When UserPresence is off, up is sent as false rather than omitted.
        status = FidoNative::fido_assert_set_up(assertion, request.UserPresence ? FIDO_OPT_TRUE : FIDO_OPT_FALSE);
    }
    if (status != FIDO_OK) {
        return status;
    }

    ApplyIoTimeout(request.TimeoutMs);
    status = Cancellable(
        token, [&] { return FidoNative::fido_dev_get_assert(device_.load(), assertion, nullptr); },
        [&] {
            // The list is built locally and moved in at the end, so a throw partway leaves results
            // empty.
            std::vector<AssertionResult> list;
            const std::size_t count = FidoNative::fido_assert_count(assertion);
            for (std::size_t i = 0; i < count; ++i) {
                list.push_back(AssertionResult{
                    ReadBytes(FidoNative::fido_assert_id_ptr(assertion, i),
                              FidoNative::fido_assert_id_len(assertion, i)),
                    ReadBytes(FidoNative::fido_assert_user_id_ptr(assertion, i),
                              FidoNative::fido_assert_user_id_len(assertion, i)),
                    ReadBytes(FidoNative::fido_assert_sig_ptr(assertion, i),
                              FidoNative::fido_assert_sig_len(assertion, i)),
                    FidoNative::AssertionAuthDataRaw(assertion, i),
                });
            }
            results = std::move(list);
        },
        false);
    return status == FIDO_OK ? FIDO_OK : NoteOp(status);
}

// The exchange makes teardown run once even when several callers race.
void FidoDeviceSession::Dispose() {
    if (disposed_.exchange(true)) {
        return;
    }
    // Cancels first, so a device call blocked on another thread can return before the handle is
    // closed.
    CancelPendingSafe();
    // Swapping in null makes Query, CancelPending and CancelPendingSafe see no device from here
    // on.
    fido_dev_t* device = device_.exchange(nullptr);
    if (device != nullptr) {
        try {
            FidoNative::fido_dev_close(device);
        } catch (...) {
        }
        // Close and free are guarded separately, so the free runs even when the close throws.
        try {
            FidoNative::fido_dev_free(&device);
        } catch (...) {
        }
    }
    // The slot is released last, so the next session cannot open before this handle is closed and
    // freed.
    ReleaseGate();
}

}  // namespace tavix
