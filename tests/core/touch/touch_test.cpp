/*
 * Checks how FidoPresenceService verifies a touch against a simulated FIDO key, with brand rules
 * on or off. The fixture loads the native layer from the simulator and makes waits between steps
 * return at once. It then registers one key at kPath. Each test sets simulator behaviour, builds a
 * service through Service(enforced) and checks three things: the UnlockOutcome, how often each
 * native function was called, and the status left in TavixKeyRegistry.
 */
#include <gtest/gtest.h>

#include <thread>

#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/FidoPresenceService.h"
#include "services/TavixKeyRegistry.h"
#include "support/SimFido.h"
#include "support/TavixKeySeeder.h"

using namespace tavix;

namespace {

constexpr const char* kPath = "/dev/hidraw0";

class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The native layer is loaded from SIMFIDO_DIR, so the call counts, injected errors and
        // blocks used below act on the simulator's functions.
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        // A sleeper that returns at once keeps the wait loops from spending real time between
        // steps.
        FidoDeviceSession::SetSleeperForTesting([](std::chrono::milliseconds) {});
        ASSERT_EQ(sim.add_device(kPath, "tavix.example Pelmo v1.0", "Tavix", 1, 2), 0);
    }

    // The settings are installed before the service is constructed, so the brand-rule choice is
    // already in place when the service is built and used.
    FidoPresenceService Service(bool enforced) {
        seeder.InstallSettings(enforced);
        return FidoPresenceService(NullLogger("touch"), std::make_shared<MacFidoDeviceSessionFactory>(),
                                   TavixResetPolicy::Default());
    }

    // sim is declared before seeder because members are built in declaration order, and seeder is
    // constructed from sim.
    SimFido sim;
    test::TavixKeySeeder seeder{sim};
};

TEST_F(TouchTest, PlainTouchWithoutBrandRules) {
    FidoPresenceService service = Service(false);
    const UnlockOutcome ok = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_TRUE(ok.IsSuccess());
    EXPECT_FALSE(ok.NotTavixKey);
    // With brand rules off the service reads no marker, so no assertion call is made and no
    // registry status is stored.
    EXPECT_EQ(sim.call_count("fido_dev_get_assert"), 0u);
    EXPECT_FALSE(TavixKeyRegistry::Get(kPath));

    // The key stops reporting a touch, so the 300 ms wait runs out and the call ends in
    // ActionTimeout.
    sim.set_touch(kPath, 0);
    const UnlockOutcome late = service.VerifyTouchAsync(kPath, 300).get();
    EXPECT_FALSE(late.IsSuccess());
    EXPECT_EQ(late.Result.Error, FidoNativeError::ActionTimeout);
    EXPECT_EQ(late.Result.UserMessage, "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。");
    EXPECT_FALSE(TavixKeyRegistry::Get(kPath));
}

TEST_F(TouchTest, SilentlyReadValidKeyStillNeedsOneTouch) {
    FidoPresenceService service = Service(true);
    seeder.SeedValid(kPath);
    const UnlockOutcome ok = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_TRUE(ok.IsSuccess());
    EXPECT_EQ(sim.call_count("fido_dev_get_touch_begin"), 1u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::Verified);
}

TEST_F(TouchTest, KeyReadWithATouchIsNotAskedForAnother) {
    FidoPresenceService service = Service(true);
    seeder.SeedValid(kPath);
    // With the silent read failing under this injected error, the marker is read with a touch, and
    // that touch is accepted: no separate touch wait begins.
    sim.set_silent_assert_error(kPath, 0x2C);
    const UnlockOutcome ok = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_TRUE(ok.IsSuccess());
    EXPECT_EQ(sim.call_count("fido_dev_get_touch_begin"), 0u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::Verified);
}

TEST_F(TouchTest, KeyWithoutValidMarkerIsRefusedAndRemembered) {
    FidoPresenceService service = Service(true);
    seeder.SeedForged(kPath);
    const UnlockOutcome refused = service.VerifyTouchAsync(kPath, 30000).get();
    // The device exchange itself succeeded; the outcome fails only because the marker is not
    // valid.
    EXPECT_TRUE(refused.Result.IsSuccess);
    EXPECT_TRUE(refused.NotTavixKey);
    EXPECT_FALSE(refused.IsSuccess());
    EXPECT_EQ(sim.call_count("fido_dev_get_touch_begin"), 0u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
}

TEST_F(TouchTest, BlankKeyIsRefused) {
    FidoPresenceService service = Service(true);
    const UnlockOutcome refused = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_TRUE(refused.NotTavixKey);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
}

TEST_F(TouchTest, MarkerReadFailureIsAFailedResultWithoutStatus) {
    FidoPresenceService service = Service(true);
    seeder.SeedValid(kPath);
    // With the marker read failing, the outcome is an ordinary failure: it carries no NotTavixKey
    // refusal and leaves no registry entry.
    sim.inject("fido_dev_get_assert", FIDO_ERR_INTERNAL, -1);
    const UnlockOutcome failed = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_FALSE(failed.Result.IsSuccess);
    EXPECT_FALSE(failed.NotTavixKey);
    EXPECT_FALSE(TavixKeyRegistry::Get(kPath));
}

TEST_F(TouchTest, CancellationDuringTheTouchWaitIsACancelledResult) {
    FidoPresenceService service = Service(false);
    sim.set_touch(kPath, 0);
    std::stop_source source;
    auto pending = service.VerifyTouchAsync(kPath, 30000, source.get_token());
    while (sim.call_count("fido_dev_get_touch_status") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The stop is requested only after the first touch-status poll, so the cancellation lands
    // during the touch wait and the key is closed afterwards.
    source.request_stop();
    const UnlockOutcome cancelled = pending.get();
    EXPECT_EQ(cancelled.Result.Error, FidoNativeError::Cancelled);
    EXPECT_EQ(sim.open_now(), 0u);
}

TEST_F(TouchTest, CancellationBeforeOpeningPassesOut) {
    FidoPresenceService service = Service(true);
    std::stop_source source;
    // With the stop already requested, both entry points throw instead of returning an outcome,
    // and the key is never opened.
    source.request_stop();
    EXPECT_THROW(service.VerifyTouchAsync(kPath, 30000, source.get_token()).get(), OperationCanceledException);
    EXPECT_THROW(service.DoVerify(kPath, 30000, source.get_token()), OperationCanceledException);
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);
}

TEST_F(TouchTest, CancellationDuringTheMarkerReadPassesOut) {
    FidoPresenceService service = Service(true);
    seeder.SeedValid(kPath);
    // The assertion call blocks until released, and the loop after the call waits for that block,
    // so the stop arrives during the marker read.
    sim.block_in("fido_dev_get_assert", -1);
    std::stop_source source;
    auto pending = service.VerifyTouchAsync(kPath, 30000, source.get_token());
    while (sim.blocked_now() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    source.request_stop();
    EXPECT_THROW(pending.get(), OperationCanceledException);
    EXPECT_EQ(sim.open_now(), 0u);
    EXPECT_FALSE(TavixKeyRegistry::Get(kPath));
}

TEST_F(TouchTest, OpenFailureIsAFailedResult) {
    FidoPresenceService service = Service(false);
    // No key is registered at this path, so opening fails and the result is a plain failure.
    const UnlockOutcome failed = service.VerifyTouchAsync("/dev/none", 1000).get();
    EXPECT_FALSE(failed.Result.IsSuccess);
    EXPECT_FALSE(failed.NotTavixKey);
}

}  // namespace
