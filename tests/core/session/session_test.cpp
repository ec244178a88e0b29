/*
 * Exercises FidoDeviceSession against the simulated libfido2: the per-device gate that lets only
 * one session hold a key, disposal, and the reopen delay kept in the process-wide EarliestReopen
 * deadline. It also covers how statuses from PIN, touch and reset calls are normalised,
 * cancellation through stop tokens, credential and assertion plumbing, CBOR info parsing, and the
 * fallbacks used with the older library variant. The fixture records each sleep the session asks
 * for instead of sleeping, so a test can read the pending deadline through PendingReopenMs and see
 * whether the next open waited. The constructor's second argument is a wait in milliseconds, and
 * -1 waits until the gate is free.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "abstractions/FidoErrors.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "support/SimFido.h"

using namespace tavix;
using namespace std::chrono;

namespace {

constexpr const char* kPath = "/dev/hidraw0";

// Guards the recorded sleeps, since a session opened on another thread may call the sleeper.
std::mutex g_sleepLock;
std::vector<milliseconds> g_sleeps;

void RecordSleep(milliseconds ms) {
    std::lock_guard guard(g_sleepLock);
    g_sleeps.push_back(ms);
}

SecurePin Pin(const char* text) {
    return SecurePin::FromUtf8Bytes(reinterpret_cast<const std::uint8_t*>(text),
                                    static_cast<std::int32_t>(std::strlen(text)));
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        sim.add_device(kPath, "tavix.example Pelmo v1.0", "Tavix", 1, 2);
        // TearDown passes nullptr so the recorder does not stay installed beyond this fixture, and
        // each test starts with an empty record.
        FidoDeviceSession::SetSleeperForTesting(&RecordSleep);
        g_sleeps.clear();
    }
    void TearDown() override { FidoDeviceSession::SetSleeperForTesting(nullptr); }

    // The reopen sleep the next open would take, in ms (0 when none).
    static long PendingReopenMs() {
        const auto reopen = FidoDeviceSession::EarliestReopen();
        const auto now = FidoDeviceSession::Clock::now();
        // A deadline already in the past counts as 0. For example, a deadline 2300 ms ahead gives
        // 2300.
        return reopen > now ? duration_cast<milliseconds>(reopen - now).count() : 0;
    }

    SimFido sim;
};

TEST_F(SessionTest, SecondSessionWaitsAndGivesUpWithCode9) {
    // The first session waits without limit and holds the gate. The second gives up after its 2000
    // ms with native code 9 and a busy message naming the path.
    FidoDeviceSession first(kPath, -1);
    std::promise<int> code;
    std::thread second([&] {
        try {
            FidoDeviceSession busy(kPath, 2000);
            code.set_value(0);
        } catch (const FidoException& e) {
            code.set_value(e.NativeCode());
            EXPECT_NE(std::string(e.what()).find("裝置忙碌中，無法開啟 /dev/hidraw0"), std::string::npos);
        }
    });
    EXPECT_EQ(code.get_future().get(), 9);
    second.join();
    std::int32_t retries = -1;
    EXPECT_EQ(first.GetRetryCount(retries), 0);  // the first session is unaffected
    EXPECT_EQ(retries, 8);
    // An open_max of 1 shows the two handles were never open at the same time.
    EXPECT_EQ(sim.open_max(), 1u);
}

TEST_F(SessionTest, WaitingSessionOpensOnceTheFirstIsDisposed) {
    auto first = std::make_unique<FidoDeviceSession>(kPath, -1);
    std::atomic<bool> opened{false};
    std::thread second([&] {
        FidoDeviceSession next(kPath, -1);
        opened = true;
    });
    // After 100 ms the second session must still be waiting on the gate.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(opened.load());
    first->Dispose();
    first->Dispose();  // a second disposal changes nothing
    second.join();
    EXPECT_TRUE(opened.load());
    EXPECT_EQ(sim.open_max(), 1u);
    // Two closes and two frees, one pair per session, so the repeated Dispose added none, and no
    // handle was freed while still open.
    EXPECT_EQ(sim.call_count("fido_dev_close"), 2u);
    EXPECT_EQ(sim.call_count("fido_dev_free"), 2u);
    EXPECT_EQ(sim.freed_open_count(), 0u);
}

TEST_F(SessionTest, OpenFailureReleasesTheGateAndCarriesTheStatus) {
    try {
        // The constructor throws with a nonzero native status and a message naming the path.
        FidoDeviceSession absent("/dev/absent", -1);
        FAIL();
    } catch (const FidoException& e) {
        EXPECT_NE(e.NativeCode(), 0);
        EXPECT_NE(std::string(e.what()).find("無法開啟裝置 /dev/absent"), std::string::npos);
    }
    FidoDeviceSession next(kPath, 0);  // the gate is free again
    EXPECT_TRUE(next.IsFido2());
}

TEST_F(SessionTest, DisposedSessionRefusesOperationsButAnswersQueries) {
    FidoDeviceSession session(kPath, -1);
    // After Dispose, the queries answer false and CancelPending does nothing, while device
    // operations throw ObjectDisposedException.
    session.Dispose();
    EXPECT_FALSE(session.IsFido2());
    EXPECT_FALSE(session.SupportsPin());
    session.CancelPending();
    std::int32_t retries = 0;
    EXPECT_THROW(session.GetRetryCount(retries), ObjectDisposedException);
    EXPECT_THROW(session.GetCborInfo(), ObjectDisposedException);
}

// One row per injected status. It records whether closing the session afterwards must leave a
// reopen deadline.
struct DelayCase {
    const char* name;
    const char* function;
    int status;
    bool delays;
};

// Prints only the name, so gtest output identifies the row.
std::ostream& operator<<(std::ostream& os, const DelayCase& c) { return os << c.name; }

class ReopenDelay : public SessionTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(ReopenDelay, FollowsUnsafeCodes) {
    {
        FidoDeviceSession session(kPath, -1);
        // The single injected status comes back unchanged from GetRetryCount. The block closes the
        // session before the deadline is read.
        sim.inject(GetParam().function, GetParam().status, 1);
        std::int32_t retries = 0;
        EXPECT_EQ(session.GetRetryCount(retries), GetParam().status);
    }
    // Delaying codes push the shared deadline more than 2 s ahead. The next open then calls the
    // sleeper once, with a wait above 2000 and at most 2500 ms. Other codes leave no deadline and
    // no sleep.
    if (GetParam().delays) {
        EXPECT_GT(PendingReopenMs(), 2000);
    } else {
        EXPECT_EQ(PendingReopenMs(), 0);
    }
    FidoDeviceSession next(kPath, -1);
    std::lock_guard guard(g_sleepLock);
    EXPECT_EQ(g_sleeps.size(), GetParam().delays ? 1u : 0u);
    if (!g_sleeps.empty()) {
        EXPECT_LE(g_sleeps[0].count(), 2500);
        EXPECT_GT(g_sleeps[0].count(), 2000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReopenDelay,
    ::testing::Values(DelayCase{"PinBlocked", "fido_dev_get_retry_count", 0x32, true},
                      DelayCase{"Transport", "fido_dev_get_retry_count", 1, true},
                      DelayCase{"Internal", "fido_dev_get_retry_count", 9, true},
                      DelayCase{"UserActionTimeout", "fido_dev_get_retry_count", 0x2F, false},
                      DelayCase{"NotAllowed", "fido_dev_get_retry_count", 0x30, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, PinChangeFailureDelaysButSuccessDoesNot) {
    // Sets the key's PIN directly so the session has one to change.
    sim.set_pin(kPath, "1234");
    {
        FidoDeviceSession session(kPath, -1);
        const SecurePin current = Pin("1234");
        const SecurePin fresh = Pin("5678");
        EXPECT_EQ(session.SetPin(fresh, &current), 0);
        EXPECT_EQ(session.Path(), kPath);
    }
    // A successful change leaves no deadline.
    EXPECT_EQ(PendingReopenMs(), 0);
    {
        FidoDeviceSession session(kPath, -1);
        const SecurePin wrong = Pin("0000");
        const SecurePin fresh = Pin("9999");
        // A wrong current PIN returns 0x31 unchanged and runs with a 30000 ms handle timeout. Once
        // that session closes, the deadline is more than 2 s ahead.
        EXPECT_EQ(session.SetPin(fresh, &wrong), 0x31);
        EXPECT_EQ(sim.last_timeout_ms(kPath), 30000);
    }
    EXPECT_GT(PendingReopenMs(), 2000);
}

TEST_F(SessionTest, PinTimeoutsAreNormalised) {
    FidoDeviceSession session(kPath, -1);
    sim.inject("fido_dev_set_pin", 2, 1);
    // An injected 2 is reported as 0x3A, while -2 passes through as it is.
    EXPECT_EQ(session.SetPin(Pin("1234"), nullptr), 0x3A);
    sim.inject("fido_dev_set_pin", -2, 1);
    EXPECT_EQ(session.SetPin(Pin("1234"), nullptr), -2);
}

TEST_F(SessionTest, EmptyNewPinNeverReachesLibfido2) {
    FidoDeviceSession session(kPath, -1);
    // An empty holder and a disposed one both return 0x37 before fido_dev_set_pin is reached, as
    // the zero call count confirms.
    EXPECT_EQ(session.SetPin(SecurePin(), nullptr), 0x37);
    SecurePin disposed = Pin("1234");
    disposed.Dispose();
    EXPECT_EQ(session.SetPin(disposed, nullptr), 0x37);
    EXPECT_EQ(sim.call_count("fido_dev_set_pin"), 0u);
}

// Every PIN buffer handed to libfido2 is all zeros when it is released.
std::mutex g_releaseLock;
// Each released buffer's address, paired with whether all its bytes were zero at release, in
// release order.
std::vector<std::pair<const void*, bool>> g_released;

// Release observer: it scans the buffer as it is released and records whether every byte was zero.
// A zero-length buffer counts as zeroed.
void RecordRelease(const std::uint8_t* data, std::size_t size) {
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i) zero = zero && data[i] == 0;
    std::lock_guard guard(g_releaseLock);
    g_released.emplace_back(data, zero);
}

// Returns the verdict of the first record at this address, and fails the test if the address was
// never released.
bool ReleasedZeroed(const void* address) {
    std::lock_guard guard(g_releaseLock);
    for (const auto& [ptr, zero] : g_released) {
        if (ptr == address) return zero;
    }
    ADD_FAILURE() << "buffer never released";
    return false;
}

class PinWipe : public SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(PinWipe, BuffersAreZeroAfterSetPin) {
    // 0: libfido2 succeeds, 1: the key refuses the PIN, 2: the key is pulled out.
    sim.set_pin(kPath, "1234");
    FidoDeviceSession session(kPath, -1);
    // Armed after the session opens, so the one injected failure hits SetPin.
    if (GetParam() == 1) sim.inject("fido_dev_set_pin", 0x31, 1);
    g_released.clear();
    // The list is cleared first and the observer covers only this test's holders and the SetPin
    // call, so every record comes from them.
    SecureBytes::SetReleaseObserverForTesting(&RecordRelease);
    const SecurePin current = Pin("1234");
    const SecurePin fresh = Pin("5678");
    // Unplugging makes the call fail with FIDO_ERR_TX, yet the simulator still records the strings
    // and pointers it was handed.
    if (GetParam() == 2) sim.unplug(kPath);
    const std::int32_t rc = session.SetPin(fresh, &current);
    SecureBytes::SetReleaseObserverForTesting(nullptr);
    EXPECT_EQ(sim.last_set_pin_new(), "5678");
    EXPECT_EQ(sim.last_set_pin_old(), "1234");
    ASSERT_NE(sim.last_set_pin_new_ptr(), nullptr);
    // The exact pointers passed to libfido2 must have been zeroed on release, in all three
    // outcomes.
    EXPECT_TRUE(ReleasedZeroed(sim.last_set_pin_new_ptr()));
    EXPECT_TRUE(ReleasedZeroed(sim.last_set_pin_old_ptr()));
    const std::int32_t expected[] = {0, 0x31, FIDO_ERR_TX};
    EXPECT_EQ(rc, expected[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PinWipe, ::testing::Values(0, 1, 2));

TEST_F(SessionTest, TouchWaitOutcomes) {
    {
        FidoDeviceSession session(kPath, -1);
        // The touch registers after two untouched polls. A successful wait leaves a deadline more
        // than 300 and at most 500 ms ahead.
        sim.set_touch(kPath, 1, 2);
        EXPECT_EQ(session.WaitForTouch(5000, {}), 0);
    }
    EXPECT_GT(PendingReopenMs(), 300);
    EXPECT_LE(PendingReopenMs(), 500);
    // Clears the shared deadline so the timeout cases below start with none.
    FidoDeviceSession::SetEarliestReopen(FidoDeviceSession::Clock::time_point::min());
    {
        FidoDeviceSession session(kPath, -1);
        sim.set_touch(kPath, 0);
        // With no touch, a 300 ms wait and a zero wait both end as 0x3A. Each calls
        // fido_dev_cancel, and neither leaves a deadline.
        EXPECT_EQ(session.WaitForTouch(300, {}), 0x3A);
        EXPECT_EQ(session.WaitForTouch(0, {}), 0x3A);
        EXPECT_GE(sim.call_count("fido_dev_cancel"), 2u);
    }
    EXPECT_EQ(PendingReopenMs(), 0);
}

struct TouchFailureCase {
    int status;
    int expected;
    bool delays;
};

std::ostream& operator<<(std::ostream& os, const TouchFailureCase& c) { return os << "status " << c.status; }

class TouchFailure : public SessionTest, public ::testing::WithParamInterface<TouchFailureCase> {};

TEST_P(TouchFailure, IsNormalised) {
    {
        FidoDeviceSession session(kPath, -1);
        sim.set_touch(kPath, 0);
        // The injected status replaces one fido_dev_get_touch_status reply.
        sim.inject("fido_dev_get_touch_status", GetParam().status, 1);
        EXPECT_EQ(session.WaitForTouch(5000, {}), GetParam().expected);
    }
    EXPECT_EQ(PendingReopenMs() > 0, GetParam().delays);
}

INSTANTIATE_TEST_SUITE_P(Codes, TouchFailure,
                         ::testing::Values(TouchFailureCase{-2, 0x3A, false}, TouchFailureCase{1, 0x3A, false},
                                           TouchFailureCase{4, 0x3A, false}, TouchFailureCase{0x31, 0x31, true},
                                           TouchFailureCase{-1, -1, false}));

TEST_F(SessionTest, TouchWaitPollsInSlicesOfAtMost200Ms) {
    FidoDeviceSession session(kPath, -1);
    // Five untouched polls, then a touch, gives six status calls. None is asked to wait longer
    // than 200 ms, despite the 30000 ms budget.
    sim.set_touch(kPath, 1, 5);
    EXPECT_EQ(session.WaitForTouch(30000, {}), 0);
    EXPECT_EQ(sim.touch_wait_max_ms(), 200);
    EXPECT_EQ(sim.call_count("fido_dev_get_touch_status"), 6u);
}

TEST_F(SessionTest, TouchWaitIsCancelledBetweenPolls) {
    FidoDeviceSession session(kPath, -1);
    sim.set_touch(kPath, 0);
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(100));
        source.request_stop();
    });
    // The stop arrives after 100 ms, during the untouched polls, and the wait returns 0x2D.
    EXPECT_EQ(session.WaitForTouch(30000, source.get_token()), 0x2D);
    canceller.join();
}

TEST_F(SessionTest, ResetCancelledMidCallReturnsCancelled) {
    FidoDeviceSession session(kPath, -1);
    // A -1 block holds fido_dev_reset until it is cancelled. The canceller first waits until the
    // call is inside it.
    sim.block_in("fido_dev_reset", -1);
    std::stop_source source;
    std::thread canceller([&] {
        while (sim.blocked_now() == 0) std::this_thread::sleep_for(milliseconds(5));
        source.request_stop();
    });
    // Cancellation returns 0x2D and sets no deadline. The 10000 ms argument became the handle
    // timeout.
    EXPECT_EQ(session.Reset(10000, source.get_token()), 0x2D);
    canceller.join();
    EXPECT_EQ(sim.last_timeout_ms(kPath), 10000);
    EXPECT_EQ(PendingReopenMs(), 0);
}

TEST_F(SessionTest, ResetOutsideTheWindowIsRefused) {
    FidoDeviceSession session(kPath, -1);
    // At 11000 ms since plug the key is outside the 10000 ms window, so it refuses with 0x30.
    sim.set_ms_since_plug(kPath, 11000);
    EXPECT_EQ(session.Reset(10000, {}), 0x30);
    sim.set_ms_since_plug(kPath, 1000);
    // One injected 3 becomes 0x3A. The injection is then spent, so the next reset succeeds.
    sim.inject("fido_dev_reset", 3, 1);
    EXPECT_EQ(session.Reset(10000, {}), 0x3A);
    EXPECT_EQ(session.Reset(10000, {}), 0);
}

// A resident credential request with hmac-secret. A credProtect of 0 means fido_cred_set_prot is
// never called, as the round trip's zero count shows.
MakeCredentialRequest Request(std::int32_t credProtect) {
    MakeCredentialRequest request;
    request.RpId = "factory.tavix.example";
    request.RpName = "factory.tavix.example";
    request.UserId = {1, 2, 3};
    request.UserName = "user";
    request.ClientDataHash = Bytes(32, 0x11);
    request.ResidentKey = true;
    request.HmacSecret = true;
    request.CredProtect = credProtect;
    request.TimeoutMs = 30000;
    return request;
}

TEST_F(SessionTest, MakeCredentialAndAssertionRoundTrip) {
    FidoDeviceSession session(kPath, -1);
    std::optional<MakeCredentialResult> made;
    // The public key arrives as 64 bytes, X then Y. No PIN pointer reaches either the credential
    // or the assertion.
    ASSERT_EQ(session.MakeCredential(Request(0), made, {}), 0);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->CredentialId.empty());
    EXPECT_EQ(made->PublicKeyXy.size(), 64u);
    EXPECT_GE(made->AuthDataRaw.size(), 37u);
    EXPECT_EQ(sim.call_count("fido_cred_set_prot"), 0u);
    EXPECT_EQ(sim.last_cred_pin_ptr(), nullptr);

    // Fields in order: rp id, client data hash, a flag left false, and the timeout in ms, which
    // becomes the handle timeout checked below.
    AssertionRequest assertion{"factory.tavix.example", Bytes(32, 0x22), false, 5000};
    std::vector<AssertionResult> results;
    ASSERT_EQ(session.GetAssertion(assertion, results, {}), 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].CredentialId, made->CredentialId);
    EXPECT_EQ(results[0].UserId, (Bytes{1, 2, 3}));
    // A leading 0x30 is a DER SEQUENCE, so the signature is DER-encoded. Raw assertion
    // authenticator data is 37 bytes.
    EXPECT_EQ(results[0].SignatureDer[0], 0x30);
    EXPECT_EQ(results[0].AuthDataRaw.size(), 37u);
    EXPECT_EQ(sim.last_timeout_ms(kPath), 5000);
    EXPECT_EQ(sim.last_assert_pin_ptr(), nullptr);
}

TEST_F(SessionTest, FailingSetterStopsBeforeTheKey) {
    FidoDeviceSession session(kPath, -1);
    // The rp setter fails once. Its status is returned, no result is produced, later setters and
    // fido_dev_make_cred never run, and no deadline is set.
    sim.inject("fido_cred_set_rp", FIDO_ERR_INVALID_ARGUMENT, 1);
    std::optional<MakeCredentialResult> made;
    EXPECT_EQ(session.MakeCredential(Request(2), made, {}), FIDO_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(made);
    EXPECT_EQ(sim.call_count("fido_cred_set_user"), 0u);
    EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    EXPECT_EQ(PendingReopenMs(), 0);

    // The retry runs after the injection is spent. A credProtect of 2 makes fido_cred_set_prot run
    // once.
    ASSERT_EQ(session.MakeCredential(Request(2), made, {}), 0);
    EXPECT_EQ(sim.call_count("fido_cred_set_prot"), 1u);
}

TEST_F(SessionTest, CredentialSettersRunInOrderAndAFailureStopsThem) {
    // The credential setters in their expected call order. The loop makes each one fail in turn.
    const char* setters[] = {"fido_cred_set_type", "fido_cred_set_clientdata_hash", "fido_cred_set_rp",
                             "fido_cred_set_user", "fido_cred_set_rk", "fido_cred_set_extensions",
                             "fido_cred_set_prot"};
    FidoDeviceSession session(kPath, -1);
    for (std::size_t failing = 0; failing < std::size(setters); ++failing) {
        // Each pass clears the simulator and adds the device back at the same path, which the
        // already open session keeps using.
        sim.reset_all();
        ASSERT_EQ(sim.add_device(kPath, "k", "m", 1, 1), 0);
        sim.inject(setters[failing], FIDO_ERR_INVALID_ARGUMENT, 1);
        std::optional<MakeCredentialResult> made;
        EXPECT_EQ(session.MakeCredential(Request(2), made, {}), FIDO_ERR_INVALID_ARGUMENT) << setters[failing];
        for (std::size_t i = 0; i < std::size(setters); ++i) {
            // Setters up to and including the failing one ran once, and the rest never ran. For
            // example, failing fido_cred_set_rp at index 2 gives counts of 1, 1, 1 and then zeros.
            EXPECT_EQ(sim.call_count(setters[i]), i <= failing ? 1u : 0u) << setters[failing] << " / " << setters[i];
        }
        EXPECT_EQ(sim.call_count("fido_dev_make_cred"), 0u);
    }
}

TEST_F(SessionTest, FailedAssertionLeavesAnEmptyList) {
    FidoDeviceSession session(kPath, -1);
    // The list starts with one stale entry to show that a failed assertion clears it. 0x2E comes
    // back for an rp with no credentials.
    std::vector<AssertionResult> results{AssertionResult{}};
    AssertionRequest request{"nobody.example", Bytes(32, 0), false, 1000};
    EXPECT_EQ(session.GetAssertion(request, results, {}), 0x2E);
    EXPECT_TRUE(results.empty());
}

TEST_F(SessionTest, CborInfoVersionAndOptionRules) {
    // With U2F_V2 and FIDO_2_1 listed, CtapVersion reads CTAP2.1.
    const char* versions[] = {"U2F_V2", "FIDO_2_1"};
    sim.set_versions(kPath, versions, 2);
    // An empty option name sits in the list, and uv is listed with the value 0.
    const char* names[] = {"rk", "", "uv"};
    const int values[] = {1, 1, 0};
    sim.set_options(kPath, names, values, 3);
    sim.set_pin_limits(kPath, 6, 32);
    sim.set_rk_remaining(kPath, 7);
    sim.set_uv_modality(kPath, 0x4);
    FidoDeviceSession session(kPath, -1);
    const CborInfo info = session.GetCborInfo();
    EXPECT_EQ(info.CtapVersion, "CTAP2.1");
    EXPECT_TRUE(info.OptionUv);  // listed, whatever its value
    EXPECT_FALSE(info.OptionBioEnroll);
    EXPECT_EQ(info.MinPinLength, 6);
    EXPECT_EQ(info.MaxPinLength, 32);
    EXPECT_EQ(info.RkRemaining, 7);
    EXPECT_EQ(info.UvModality, 0x4u);
    // A failing CBOR info call yields CborInfo::Default() rather than an exception.
    sim.set_cbor_info_error(kPath, FIDO_ERR_RX);
    EXPECT_EQ(session.GetCborInfo(), CborInfo::Default());
}

TEST(SessionWithOlderLibfido2, AssertionsAndPinLimitsUseTheFallbacks) {
    // The variant lacks the raw authenticator-data getters and maxpinlen.
    SimFido sim(SIMFIDO_MIN_DIR);
    // Initialises again from the min directory so the session binds to that variant.
    ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_MIN_DIR, false), 0);
    sim.add_device(kPath, "k", "m", 1, 1);
    sim.set_pin_limits(kPath, 4, 40);
    FidoDeviceSession session(kPath, -1);
    // This variant has no maxpinlen, so the limit of 40 set above is not reported and MaxPinLength
    // falls back to 63.
    EXPECT_EQ(session.GetCborInfo().MaxPinLength, 63);
    std::optional<MakeCredentialResult> made;
    ASSERT_EQ(session.MakeCredential(Request(0), made, {}), 0);
    AssertionRequest assertion{"factory.tavix.example", Bytes(32, 0x22), false, 5000};
    std::vector<AssertionResult> results;
    ASSERT_EQ(session.GetAssertion(assertion, results, {}), 0);
    ASSERT_EQ(results.size(), 1u);
    // The unwrapped bytes: rp id hash, flags, counter.
    ASSERT_EQ(results[0].AuthDataRaw.size(), 37u);
    // The rp id hash in the assertion's unwrapped bytes matches the credential's.
    EXPECT_EQ(Bytes(results[0].AuthDataRaw.begin(), results[0].AuthDataRaw.begin() + 32),
              Bytes(made->AuthDataRaw.begin(), made->AuthDataRaw.begin() + 32));
}

}  // namespace
