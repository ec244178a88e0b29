/*
 * Tests FidoResetService against the simulated key: the key check, a brand-key reset that erases
 * the key and rewrites A and its marker M, the timing of the reset window, error mapping, the
 * pending rewrite handle that a failed rewrite leaves behind, and the plain reset used when brand
 * rules are off. Every service in a test opens the key through one HookedSessionFactory, so a test
 * can count opens and break a write at a chosen index, while the checks read the key straight from
 * the simulator.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ResetTestSupport.h"
#include "services/FidoPinService.h"
#include "services/FidoResetService.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using test::HookedSessionFactory;
using test::SimKeyFixture;

// Services built by Service() share the factory declared last, so open counts and operation
// indices run on across the reset, its retries and later checks within one test.
class ResetServiceTest : public SimKeyFixture {
protected:
    // Each call builds a new service over the shared factory; a clock factory, when given,
    // replaces the time source that the reset window is judged by.
    FidoResetService Service(TavixResetPolicy policy = TavixResetPolicy::Default(),
                             FidoResetService::ResetClockFactory clock = nullptr) {
        return FidoResetService(NullLogger("reset"), factory, std::move(policy), std::move(clock));
    }

    // The receiver captures the vector by reference, so the vector must outlive the reset; keys
    // are appended in the order reported.
    ProgressReporter Recorder(std::vector<std::string>& into) {
        return [&into](const std::string& key) { into.push_back(key); };
    }

    // A reset whose first write of A fails: the key is left blank and the
    // rewrite is kept for a retry.
    ResetOutcome ResetWithFailedWrite(std::vector<std::string>* progress = nullptr) {
        SeedTavixKey();
        *factory->hook = [this](const std::string& op, int index) {
            // Index 0 of MakeCredential is the first write after the erase, the write of A.
            if (op == "MakeCredential" && index == 0) sim->inject("fido_dev_make_cred", 0x28, 1);
        };
        ResetOutcome outcome =
            Service().ResetDeviceDoubleTouchAsync(kPath, progress ? Recorder(*progress) : nullptr).get();
        *factory->hook = nullptr;
        EXPECT_EQ(outcome.Error, std::optional(TavixResetError::RewriteFailedRetryable));
        EXPECT_NE(outcome.Pending, nullptr);
        return outcome;
    }

    std::shared_ptr<HookedSessionFactory> factory = std::make_shared<HookedSessionFactory>();
};

// ---- key check ----

TEST_F(ResetServiceTest, KeyCheckStatuses) {
    // trusted and resetKey go to Configure; opensKey says whether the check may open a session.
    struct Case {
        const char* name;
        bool trusted;
        bool resetKey;
        std::function<void(ResetServiceTest&)> prepare;
        TavixKeyCheck expected;
        bool opensKey;
    };
    const std::vector<Case> cases = {
        {"brand rules off", false, true, [](ResetServiceTest& t) { t.SeedTavixKey(); }, TavixKeyCheck::NotRequired,
         false},
        {"no reset key", true, false, [](ResetServiceTest& t) { t.SeedTavixKey(); }, TavixKeyCheck::ResetUnavailable,
         false},
        {"valid marker", true, true, [](ResetServiceTest& t) { t.SeedTavixKey(); }, TavixKeyCheck::Verified, true},
        {"blank key", true, true, [](ResetServiceTest&) {}, TavixKeyCheck::NotTavixKey, true},
        {"A only", true, true, [](ResetServiceTest& t) { t.SeedAOnly(); }, TavixKeyCheck::NotTavixKey, true},
        {"needs touch", true, true,
         [](ResetServiceTest& t) {
             t.SeedTavixKey();
             t.sim->set_silent_assert_error(kPath, 0x2B);
         },
         TavixKeyCheck::Unknown, true},
        {"read fails", true, true,
         [](ResetServiceTest& t) {
             t.SeedTavixKey();
             t.sim->inject("fido_dev_get_assert", -2, 1);
         },
         TavixKeyCheck::Unknown, true},
        {"open fails", true, true, [](ResetServiceTest& t) { t.sim->unplug_on("fido_dev_open"); },
         TavixKeyCheck::Unknown, true},
    };
    // Each case starts from an empty simulator: reset_all drops the previous case's credentials
    // and faults, so the device is added again and the settings reinstalled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->reset_all();
        ASSERT_EQ(sim->add_device(kPath, kProduct, "Tavix"), 0);
        Configure(c.trusted, c.resetKey);
        c.prepare(*this);
        // The factory outlives the loop, so opens are compared as a difference; the first two
        // cases are decided from settings alone and must open nothing.
        const int opensBefore = factory->opens;
        EXPECT_EQ(Service().CheckTavixKeyAsync(kPath).get(), c.expected) << ToString(c.expected);
        EXPECT_EQ(factory->opens - opensBefore, c.opensKey ? 1 : 0);
        EXPECT_EQ(sim->open_now(), 0u);
        // A check only reports; it leaves no registry entry for the path.
        EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::nullopt);
    }
}

TEST_F(ResetServiceTest, KeyCheckRefusesResetKeyThatIsNotTrusted) {
    SeedTavixKey();
    TavixResetPolicy policy = TavixResetPolicy::Default();
    // The loaded key is a fresh pair unrelated to the configured maker key, so the check answers
    // ResetUnavailable without opening the key.
    policy.LoadResetKey = [] { return EcCrypto::GenerateP256KeyPair(); };
    EXPECT_EQ(Service(policy).CheckTavixKeyAsync(kPath).get(), TavixKeyCheck::ResetUnavailable);
    EXPECT_EQ(factory->opens, 0);

    // The reset itself refuses it before touching the key.
    const ResetOutcome outcome = Service(policy).ResetDeviceDoubleTouchAsync(kPath).get();
    // Refused before any read: no GetAssertion reaches the simulator and the seeded marker stays
    // valid.
    EXPECT_EQ(outcome.Error, std::optional(TavixResetError::ResetKeyUnavailable));
    EXPECT_FALSE(outcome.CardModified);
    EXPECT_EQ(sim->call_count("fido_dev_get_assert"), 0u);
    EXPECT_TRUE(HasValidMarker());
}

// ---- brand-key reset ----

TEST_F(ResetServiceTest, ResetRewritesMarkerAndReportsProgressInOrder) {
    SeedTavixKey();
    const Bytes oldA = PublicXyA();
    std::vector<std::string> progress;
    const ResetOutcome outcome = Service().ResetDeviceDoubleTouchAsync(kPath, Recorder(progress)).get();
    EXPECT_TRUE(outcome.Result.IsSuccess);
    EXPECT_EQ(outcome.Error, std::nullopt);
    EXPECT_TRUE(outcome.MarkerRewritten);
    EXPECT_TRUE(outcome.CardModified);
    EXPECT_EQ(outcome.Pending, nullptr);
    EXPECT_TRUE(HasValidMarker());
    // The rewritten A is a new credential, so its public key differs from the factory's.
    EXPECT_NE(PublicXyA(), oldA);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::Verified));
    // The two touches come first, then the writes of A and of M; reads are not reported.
    const std::vector<std::string> expected = {"Reset.Progress.TouchFirst", "Reset.Progress.TouchSecond",
                                               "Tavix.Progress.WriteKey", "Tavix.Progress.WriteMarker"};
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(sim->open_now(), 0u);
}

TEST_F(ResetServiceTest, ResetWindowIsMeasuredFromOpening) {
    // The clock always reads 12000, so the window counts as expired when the reset reaches it,
    // although the simulator's own time since plug-in was never raised.
    SeedTavixKey();
    const ResetOutcome outcome =
        Service(TavixResetPolicy::Default(), [] { return [] { return std::int64_t{12000}; }; })
            .ResetDeviceDoubleTouchAsync(kPath)
            .get();
    EXPECT_EQ(outcome.Error, std::optional(TavixResetError::ResetWindowExpired));
    // The refusal carries the native error for status 0x30 and names itself in TechnicalDetail.
    EXPECT_EQ(outcome.Result.Error, FidoErrorMapper::ToNativeError(0x30));
    EXPECT_EQ(outcome.Result.TechnicalDetail, std::optional<std::string>("ResetWindowExpired"));
    EXPECT_FALSE(outcome.CardModified);
    // fido_dev_reset is never called, so the card stays unmodified and the marker valid.
    EXPECT_EQ(sim->call_count("fido_dev_reset"), 0u);
    EXPECT_TRUE(HasValidMarker());
}

TEST_F(ResetServiceTest, FailureCodesAndDetail) {
    SeedTavixKey();
    // A status injected on the first read makes the reset fail before any touch; the detail and
    // the native error both carry that status.
    sim->inject("fido_dev_get_assert", 0x7F, 1);
    const ResetOutcome read = Service().ResetDeviceDoubleTouchAsync(kPath).get();
    EXPECT_EQ(read.Error, std::optional(TavixResetError::ReadFailed));
    EXPECT_EQ(read.Result.TechnicalDetail, TavixErrorDetail::Format("ReadFailed", 0x7F));
    EXPECT_EQ(read.Result.Error, FidoErrorMapper::ToNativeError(0x7F));

    // Busy gate or open failure: ReadFailed with the open's status.
    sim->unplug_on("fido_dev_open");
    const ResetOutcome open = Service().ResetDeviceDoubleTouchAsync(kPath).get();
    EXPECT_EQ(open.Error, std::optional(TavixResetError::ReadFailed));
    EXPECT_FALSE(open.CardModified);
    ASSERT_TRUE(open.Result.TechnicalDetail.has_value());
    // rfind with position 0 can only match at the start, so this checks that the detail begins
    // with the error name.
    EXPECT_EQ(open.Result.TechnicalDetail->rfind("ReadFailed — ", 0), 0u);
}

// ---- pending rewrite ----

TEST_F(ResetServiceTest, PendingRewriteHoldsTheGateUntilReleased) {
    std::vector<std::string> firstProgress;
    ResetOutcome outcome = ResetWithFailedWrite(&firstProgress);
    // The pending rewrite keeps the reset's session open after the outcome is returned, holding
    // the device gate.
    EXPECT_EQ(sim->open_now(), 1u);

    // The key check gives up after its 3000 ms gate wait.
    EXPECT_EQ(Service().CheckTavixKeyAsync(kPath).get(), TavixKeyCheck::Unknown);

    // An operation that waits without limit stays at the gate.
    FidoPinService pins(NullLogger("pin"), factory);
    // This runs through the same factory and gate, so it cannot start while the rewrite holds the
    // session.
    auto retries = pins.GetRetryCountAsync(kPath);
    EXPECT_EQ(retries.wait_for(300ms), std::future_status::timeout);

    // A retry with a cancelled token does not run and keeps the rewrite.
    std::stop_source cancelled;
    cancelled.request_stop();
    auto skipped = outcome.Pending->RetryAsync(nullptr, cancelled.get_token());
    // The throw comes through the future, and the PIN call still waiting shows the gate was kept.
    EXPECT_THROW(skipped.get(), OperationCanceledException);
    EXPECT_EQ(retries.wait_for(0ms), std::future_status::timeout);

    // Released from this thread (the session was opened on a worker): the
    // key is remembered as not a Tavix key, the waiting operation runs.
    outcome.Pending->Dispose();
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::NotTavixKey));
    const FidoResultOf<std::int32_t> count = retries.get();
    EXPECT_TRUE(count.IsSuccess) << count.UserMessage;

    // Releasing again, and dropping the last reference, change nothing.
    outcome.Pending->Dispose();
    auto afterRelease = outcome.Pending->RetryAsync(nullptr);
    // A retry after Dispose fails through its future with ObjectDisposedException.
    EXPECT_THROW(afterRelease.get(), ObjectDisposedException);
    outcome.Pending.reset();
    EXPECT_EQ(sim->open_now(), 0u);
    EXPECT_EQ(sim->freed_open_count(), 0u);
    // The key stays blank: releasing the handle writes no A.
    EXPECT_EQ(CountA(), 0u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::NotTavixKey));
}

TEST_F(ResetServiceTest, DroppingThePendingRewriteReleasesIt) {
    ResetOutcome outcome = ResetWithFailedWrite();
    // The handle is moved into another thread and the test's last reference dropped there without
    // Dispose; that alone must release the session and mark the key NotTavixKey.
    std::thread([pending = std::move(outcome.Pending)]() mutable { pending.reset(); }).join();
    EXPECT_EQ(sim->open_now(), 0u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::NotTavixKey));
    // A new check can open the key again and reads it as blank.
    EXPECT_EQ(Service().CheckTavixKeyAsync(kPath).get(), TavixKeyCheck::NotTavixKey);
}

TEST_F(ResetServiceTest, RetryThatFailsAgainKeepsTheSameHandle) {
    std::vector<std::string> first;
    ResetOutcome outcome = ResetWithFailedWrite(&first);
    const std::vector<std::string> expectedFirst = {"Reset.Progress.TouchFirst", "Reset.Progress.TouchSecond",
                                                    "Tavix.Progress.WriteKey"};
    EXPECT_EQ(first, expectedFirst);

    // Fails the retry's write of A again.
    sim->inject("fido_dev_make_cred", 0x28, 1);
    std::vector<std::string> second;
    const ResetOutcome again = outcome.Pending->RetryAsync(Recorder(second)).get();
    EXPECT_EQ(again.Error, std::optional(TavixResetError::RewriteFailedRetryable));
    EXPECT_TRUE(again.CardModified);
    // Same handle: the shared pointers compare equal, so the caller keeps retrying through one
    // object.
    EXPECT_EQ(again.Pending, outcome.Pending);
    // The retry reports no touch step; its progress starts at the write of A.
    EXPECT_EQ(second, std::vector<std::string>{"Tavix.Progress.WriteKey"});
    // While the rewrite is still pending, no registry entry is made.
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::nullopt);

    // Progress of the next retry goes to its own receiver only.
    std::vector<std::string> third;
    const ResetOutcome done = again.Pending->RetryAsync(Recorder(third)).get();
    EXPECT_TRUE(done.Result.IsSuccess);
    EXPECT_TRUE(done.MarkerRewritten);
    EXPECT_EQ(third, (std::vector<std::string>{"Tavix.Progress.WriteKey", "Tavix.Progress.WriteMarker"}));
    // Earlier receivers got nothing more, so a retry reports only to its own.
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_TRUE(HasValidMarker());
    EXPECT_EQ(Service().CheckTavixKeyAsync(kPath).get(), TavixKeyCheck::Verified);
}

TEST_F(ResetServiceTest, RetryThatLeavesTheKeyNotBlankEndsTheHandle) {
    ResetOutcome outcome = ResetWithFailedWrite();
    *factory->hook = [this](const std::string& op, int index) {
        // The retry's write of M (the third write of this test).
        if (op == "MakeCredential" && index == 2) sim->inject("fido_dev_make_cred", 0x28, 1);
    };
    // Indices run on from the first reset: 0 was its failed write of A, 1 is the retry's A, 2 the
    // retry's M.
    const ResetOutcome retried = outcome.Pending->RetryAsync(nullptr).get();
    // With A written and M missing the key is no longer blank, so the error is not retryable and
    // the handle ends, releasing the session.
    EXPECT_EQ(retried.Error, std::optional(TavixResetError::RewriteFailed));
    EXPECT_TRUE(retried.CardModified);
    EXPECT_EQ(retried.Pending, nullptr);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::NotTavixKey));
    EXPECT_EQ(sim->open_now(), 0u);
    auto later = outcome.Pending->RetryAsync(nullptr);
    EXPECT_THROW(later.get(), ObjectDisposedException);
}

TEST_F(ResetServiceTest, ReleaseWaitsForRunningRetry) {
    ResetOutcome outcome = ResetWithFailedWrite();
    sim->block_in("fido_dev_make_cred", 200);  // the key waits a while for the touch
    auto retry = outcome.Pending->RetryAsync(nullptr);
    // Waits up to about five seconds, one millisecond at a time, until the retry's write is inside
    // the simulator.
    for (int i = 0; i < 5000 && sim->blocked_now() == 0; ++i) std::this_thread::sleep_for(1ms);
    // Lifts the block just before Dispose, so the release is requested while the retry may still
    // be running.
    sim->block_in("fido_dev_make_cred", 0);
    // Dispose is expected to wait for the running retry rather than cut it short or override its
    // result.
    outcome.Pending->Dispose();
    // The retry finished first: its outcome stands and the key is verified.
    const ResetOutcome done = retry.get();
    EXPECT_TRUE(done.Result.IsSuccess) << done.Result.UserMessage;
    EXPECT_TRUE(HasValidMarker());
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::Verified));
}

// ---- plain reset (brand rules off) ----

class PlainResetTest : public ResetServiceTest {
protected:
    // Brand rules off and no reset key, with a seeded key, so a reset only erases and leaves
    // markers alone.
    void SetUp() override {
        ResetServiceTest::SetUp();
        Configure(false, false);
        SeedTavixKey();
    }
};

TEST_F(PlainResetTest, Outcomes) {
    struct Case {
        const char* name;
        // prepare runs from the hook on any call of hookOp, with the test's simulator and this
        // case's stop source.
        std::function<void(SimFido&, std::stop_source&)> prepare;
        const char* hookOp;
        std::int32_t code;  // 0: success
        // erased: no A is left afterwards.
        bool erased;
    };
    const std::vector<Case> cases = {
        {"success", nullptr, nullptr, 0, true},
        {"first touch not given", [](SimFido& s, std::stop_source&) { s.inject("fido_dev_get_touch_status", -2, 1); },
         "WaitForTouch", 0x3A, false},
        {"reset refused", [](SimFido& s, std::stop_source&) { s.set_ms_since_plug(kPath, 10001); }, "Reset", 0x30,
         false},
        {"cancelled during touch", [](SimFido&, std::stop_source& stop) { stop.request_stop(); }, "WaitForTouch", 0x2D,
         false},
        // Done is done: a cancellation that comes while the key completes the
        // reset does not turn it into a failure.
        {"cancelled as reset completes", [](SimFido&, std::stop_source& stop) { stop.request_stop(); }, "Reset", 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A success erased the key in an earlier case, so it is seeded again to give each case
        // something to erase.
        if (CountA() == 0) SeedTavixKey();
        std::stop_source stop;
        *factory->hook = [&](const std::string& op, int) {
            if (c.hookOp != nullptr && op == c.hookOp) c.prepare(*sim, stop);
        };
        std::vector<std::string> progress;
        const ResetOutcome outcome =
            Service().ResetDeviceDoubleTouchAsync(kPath, Recorder(progress), stop.get_token()).get();
        *factory->hook = nullptr;
        // Undoes the "reset refused" case's 10001 ms, so no later case starts with it.
        sim->set_ms_since_plug(kPath, 0);

        EXPECT_EQ(outcome.Result.IsSuccess, c.code == 0) << outcome.Result.UserMessage;
        // A plain reset sets no TavixResetError and reports no card change, even when the erase
        // went through.
        EXPECT_EQ(outcome.Error, std::nullopt);
        EXPECT_FALSE(outcome.MarkerRewritten);
        EXPECT_FALSE(outcome.CardModified);
        EXPECT_EQ(outcome.Pending, nullptr);
        EXPECT_EQ(CountA() == 0, c.erased);
        if (c.code != 0) {
            EXPECT_EQ(outcome.Result.Error, FidoErrorMapper::ToNativeError(c.code));
        }
        // For this status the native error is ActionTimeout and the detail begins with the
        // status's formatted name.
        if (c.code == 0x3A) {
            EXPECT_EQ(outcome.Result.Error, FidoNativeError::ActionTimeout);
            ASSERT_TRUE(outcome.Result.TechnicalDetail.has_value());
            EXPECT_EQ(outcome.Result.TechnicalDetail->rfind(CtapStatusNames::Format(0x3A), 0), 0u);
            EXPECT_EQ(outcome.Result.TechnicalDetail->rfind("0x3A", 0), 0u);
        }
        // Every case, failed or not, reports the first touch before anything else.
        EXPECT_EQ(progress.front(), "Reset.Progress.TouchFirst");
        EXPECT_EQ(sim->open_now(), 0u);
    }
    // Markers are never read or written, nor is the registry touched.
    EXPECT_EQ(sim->call_count("fido_dev_get_assert"), 0u);
    EXPECT_EQ(sim->call_count("fido_dev_make_cred"), 0u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::nullopt);
}

TEST_F(PlainResetTest, AlreadyCancelledTokenOpensNothing) {
    std::stop_source stop;
    stop.request_stop();
    // The stop is seen before the key is opened, and the future throws OperationCanceledException.
    auto outcome = Service().ResetDeviceDoubleTouchAsync(kPath, nullptr, stop.get_token());
    EXPECT_THROW(outcome.get(), OperationCanceledException);
    // Checked before the key check below, which uses the same factory.
    EXPECT_EQ(factory->opens, 0);
    auto check = Service().CheckTavixKeyAsync(kPath, stop.get_token());
    EXPECT_THROW(check.get(), OperationCanceledException);
}

}  // namespace
}  // namespace tavix
