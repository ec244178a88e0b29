/*
 * Runs one reset of a seeded key per row of kRows, breaking it at a single session step, and
 * checks the outcome, the registry entry, the simulator's content and whether any session stays
 * open. A row applies its fault before the reset when it names no operation, otherwise from a
 * factory hook that fires at the named operation's given index. Rows that offer a retry then undo
 * lasting faults, retry to success and dispose the handle, which must keep the key verified and
 * refuse further retries.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ResetTestSupport.h"
#include "services/FidoResetService.h"

namespace tavix {
namespace {

using test::HookedSessionFactory;
using test::SimKeyFixture;

// What the key holds after the reset, read from the simulator.
enum class KeyAfter {
    OldMarker,  // untouched: the factory's A and M
    NewMarker,  // a new A with a valid marker
    Blank,      // erased, nothing written
    AOnly,      // a new A without marker
};

// Holds references into the test's locals so a row's fault can reach the simulator, the reset's
// stop source and the thread list; the test joins those threads before the locals go away.
struct Breaker {
    SimFido& sim;
    std::stop_source& stop;
    std::vector<std::thread>& threads;

    // Cancels the reset's token once a call of the simulator blocks.
    void CancelWhenBlocked() {
        // The watcher polls once a millisecond for at most 5000 rounds, about five seconds, and
        // then requests the stop whether or not a call blocked, so a row whose block never happens
        // still ends.
        threads.emplace_back([this] {
            for (int i = 0; i < 5000 && sim.blocked_now() == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop.request_stop();
        });
    }
};

struct FaultRow {
    const char* name;
    // The step that breaks: the session operation and its index among the
    // calls of that operation (none: before the reset starts).
    const char* op;
    // Calls are counted per operation name across every session of the test's factory, from 0, as
    // HookedSession numbers them.
    int index;
    std::function<void(Breaker&)> breakKey;
    std::optional<TavixResetError> error;
    // cardModified: the key was already erased; retryOffered: the outcome carries a Pending
    // rewrite; registry: the expected TavixKeyRegistry entry, nullopt meaning none.
    bool cardModified;
    bool retryOffered;
    std::optional<TavixKeyStatus> registry;
    KeyAfter keyAfter;
    // Undoes a lasting fault before the retry.
    std::function<void(SimFido&)> mend = nullptr;
};

// Session calls of a reset of a valid key, in order: GetAssertion 0-1 (M, A
// before the reset), WaitForTouch 0, Reset 0, GetAssertion 2-3 (blank check),
// MakeCredential 0 (A), MakeCredential 1 (M), GetAssertion 4-5 (read back M,
// A).
const FaultRow kRows[] = {
    {"OpenFails", nullptr, 0, [](Breaker& b) { b.sim.unplug_on("fido_dev_open"); }, TavixResetError::ReadFailed,
     false, false, std::nullopt, KeyAfter::OldMarker},
    {"ReadBeforeResetFails", "GetAssertion", 0, [](Breaker& b) { b.sim.inject("fido_dev_get_assert", -2, 1); },
     TavixResetError::ReadFailed, false, false, std::nullopt, KeyAfter::OldMarker},
    {"PulledBeforeFirstTouch", "WaitForTouch", 0, [](Breaker& b) { b.sim.unplug_on("fido_dev_get_touch_begin"); },
     TavixResetError::ResetFailed, false, false, std::nullopt, KeyAfter::OldMarker},
    {"FirstTouchTimedOut", "WaitForTouch", 0, [](Breaker& b) { b.sim.inject("fido_dev_get_touch_status", -2, 1); },
     TavixResetError::TouchTimeout, false, false, std::nullopt, KeyAfter::OldMarker},
    {"ResetDenied", "Reset", 0, [](Breaker& b) { b.sim.set_ms_since_plug(SimKeyFixture::kPath, 10001); },
     TavixResetError::ResetWindowExpired, false, false, std::nullopt, KeyAfter::OldMarker},
    {"ResetTimedOut", "Reset", 0, [](Breaker& b) { b.sim.inject("fido_dev_reset", -2, 1); },
     TavixResetError::TouchTimeout, false, false, std::nullopt, KeyAfter::OldMarker},
    {"ResetCancelled", "Reset", 0,
     [](Breaker& b) {
         // The simulator blocks inside fido_dev_reset and the watcher cancels once the block is
         // seen, so the cancel lands during the erase and the old key must stay as it was.
         b.sim.block_in("fido_dev_reset", -1);
         b.CancelWhenBlocked();
     },
     TavixResetError::Cancelled, false, false, std::nullopt, KeyAfter::OldMarker},
    {"PulledAtReset", "Reset", 0, [](Breaker& b) { b.sim.unplug_on("fido_dev_reset"); },
     TavixResetError::ResetFailed, false, false, std::nullopt, KeyAfter::OldMarker},
    {"CancelledAsResetCompletes", "Reset", 0, [](Breaker& b) { b.stop.request_stop(); },
     TavixResetError::RewriteFailedRetryable, true, true, std::nullopt, KeyAfter::Blank},
    {"ReadBeforeRewriteFails", "GetAssertion", 2, [](Breaker& b) { b.sim.inject("fido_dev_get_assert", -2, 1); },
     TavixResetError::RewriteFailedRetryable, true, true, std::nullopt, KeyAfter::Blank},
    {"PulledAfterReset", "GetAssertion", 2, [](Breaker& b) { b.sim.unplug_on("fido_dev_get_assert"); },
     TavixResetError::RewriteFailed, true, false, TavixKeyStatus::NotTavixKey, KeyAfter::Blank},
    {"WriteAFails", "MakeCredential", 0, [](Breaker& b) { b.sim.inject("fido_dev_make_cred", 0x28, 1); },
     TavixResetError::RewriteFailedRetryable, true, true, std::nullopt, KeyAfter::Blank},
    {"WriteACancelled", "MakeCredential", 0,
     [](Breaker& b) {
         // The same blocked cancel, during the first write of A after the erase: the card is
         // already changed, so the rewrite is kept for a retry, and mend lifts the block first.
         b.sim.block_in("fido_dev_make_cred", -1);
         b.CancelWhenBlocked();
     },
     TavixResetError::RewriteFailedRetryable, true, true, std::nullopt, KeyAfter::Blank,
     [](SimFido& sim) { sim.block_in("fido_dev_make_cred", 0); }},
    {"WritesDropped", "MakeCredential", 0, [](Breaker& b) { b.sim.set_drop_writes(SimKeyFixture::kPath, 1); },
     TavixResetError::RewriteFailedRetryable, true, true, std::nullopt, KeyAfter::Blank,
     [](SimFido& sim) { sim.set_drop_writes(SimKeyFixture::kPath, 0); }},
    {"PulledBeforeWriteA", "MakeCredential", 0, [](Breaker& b) { b.sim.unplug_on("fido_dev_make_cred"); },
     TavixResetError::RewriteFailed, true, false, TavixKeyStatus::NotTavixKey, KeyAfter::Blank},
    {"UnexpectedFailureAfterReset", "MakeCredential", 0,
     [](Breaker&) { throw std::runtime_error("platform failure"); }, TavixResetError::RewriteFailed, true, false,
     TavixKeyStatus::NotTavixKey, KeyAfter::Blank},
    {"WriteMFails", "MakeCredential", 1, [](Breaker& b) { b.sim.inject("fido_dev_make_cred", 0x28, 1); },
     TavixResetError::RewriteFailed, true, false, TavixKeyStatus::NotTavixKey, KeyAfter::AOnly},
    {"PulledBeforeWriteM", "MakeCredential", 1, [](Breaker& b) { b.sim.unplug_on("fido_dev_make_cred"); },
     TavixResetError::RewriteFailed, true, false, TavixKeyStatus::NotTavixKey, KeyAfter::AOnly},
    {"ReadMBackFails", "GetAssertion", 4, [](Breaker& b) { b.sim.inject("fido_dev_get_assert", -2, 1); },
     TavixResetError::RewriteFailed, true, false, TavixKeyStatus::NotTavixKey, KeyAfter::NewMarker},
    {"ReadABackFails", "GetAssertion", 5, [](Breaker& b) { b.sim.inject("fido_dev_get_assert", -2, 1); },
     TavixResetError::RewriteFailed, true, false, TavixKeyStatus::NotTavixKey, KeyAfter::NewMarker},
};

// gtest picks this overload when printing a FaultRow, so failures name the row instead of dumping
// its bytes.
void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class FaultMatrixTest : public SimKeyFixture, public ::testing::WithParamInterface<FaultRow> {
protected:
    // Classifies the simulator's content against the A recorded before the reset, in this order: a
    // valid marker over the old A is OldMarker, over another A NewMarker. After WriteMFails, for
    // instance, one new A and no M gives AOnly. Other content records a failure and returns Blank,
    // so the caller's comparison fails too.
    KeyAfter KeyState(const Bytes& oldA) {
        if (CountA() == 0 && CountM() == 0) return KeyAfter::Blank;
        if (HasValidMarker()) return PublicXyA() == oldA ? KeyAfter::OldMarker : KeyAfter::NewMarker;
        if (CountA() == 1 && CountM() == 0 && PublicXyA() != oldA) return KeyAfter::AOnly;
        ADD_FAILURE() << "unexpected key content: A " << CountA() << ", M " << CountM();
        return KeyAfter::Blank;
    }

    // A result that claims success always leaves a valid marker on the key.
    void ExpectHonest(const ResetOutcome& outcome) {
        if (outcome.Result.IsSuccess || outcome.MarkerRewritten) {
            EXPECT_TRUE(HasValidMarker());
        }
        EXPECT_EQ(outcome.Result.IsSuccess, !outcome.Error.has_value());
    }
};

TEST_P(FaultMatrixTest, FailureAtEveryStep) {
    const FaultRow& row = GetParam();
    SeedTavixKey();
    const Bytes oldA = PublicXyA();

    auto factory = std::make_shared<HookedSessionFactory>();
    std::stop_source stop;
    std::vector<std::thread> threads;
    Breaker breaker{*sim, stop, threads};
    // OpenFails names no operation: its fault must be in place before the service opens the key,
    // before any hooked call runs.
    if (row.op == nullptr) {
        row.breakKey(breaker);
    } else {
        *factory->hook = [&](const std::string& op, int index) {
            // Compares the text of the std::string with the C string; only the call with this name
            // and index triggers the fault.
            if (op == row.op && index == row.index) row.breakKey(breaker);
        };
    }

    FidoResetService service(NullLogger("reset"), factory, TavixResetPolicy::Default());
    ResetOutcome outcome = service.ResetDeviceDoubleTouchAsync(kPath, nullptr, stop.get_token()).get();
    // The watcher uses the stop source and breaker, so it is joined before they leave scope; get()
    // above already waited for the reset, keeping the hook's references valid while it ran.
    for (std::thread& t : threads) t.join();
    *factory->hook = nullptr;

    EXPECT_FALSE(outcome.Result.IsSuccess);
    EXPECT_EQ(outcome.Error, row.error) << (outcome.Error ? ToString(*outcome.Error) : "none");
    EXPECT_EQ(outcome.CardModified, row.cardModified);
    // Every row fails, so none may report the marker rewritten, not even ReadMBackFails, where a
    // valid new marker already sits on the key.
    EXPECT_FALSE(outcome.MarkerRewritten);
    EXPECT_EQ(outcome.Pending != nullptr, row.retryOffered);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), row.registry);
    EXPECT_EQ(KeyState(oldA), row.keyAfter);
    ExpectHonest(outcome);
    if (!row.retryOffered) {
        // Nothing is kept open: the device gate is free again.
        EXPECT_EQ(sim->open_now(), 0u);
        return;
    }

    // The hook was cleared after the first reset, so the retry, whose calls still pass through
    // this factory's sessions, meets no matching fault; mend clears faults kept inside the
    // simulator.
    if (row.mend) row.mend(*sim);
    const ResetOutcome retried = outcome.Pending->RetryAsync(nullptr).get();
    EXPECT_TRUE(retried.Result.IsSuccess) << retried.Result.UserMessage;
    EXPECT_TRUE(retried.MarkerRewritten);
    EXPECT_TRUE(retried.CardModified);
    EXPECT_EQ(retried.Pending, nullptr);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::Verified));
    EXPECT_EQ(KeyState(oldA), KeyAfter::NewMarker);
    ExpectHonest(retried);
    EXPECT_EQ(sim->open_now(), 0u);

    // Released after success: nothing more happens; a retry is refused.
    outcome.Pending->Dispose();
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), std::optional(TavixKeyStatus::Verified));
    // The refusal comes through the returned future and is raised only when it is read.
    auto again = outcome.Pending->RetryAsync(nullptr);
    EXPECT_THROW(again.get(), ObjectDisposedException);
    EXPECT_EQ(sim->freed_open_count(), 0u);
}

// Each instance is named after its row, for example
// Steps/FaultMatrixTest.FailureAtEveryStep/WriteAFails; gtest wants such names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrixTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavix
