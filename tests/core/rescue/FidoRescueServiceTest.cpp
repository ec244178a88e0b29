// The rescue service end to end on the simulated keys: outcomes, registry
// statuses and what the listings make of a rescued key.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "RescueTestSupport.h"
#include "native/FidoDeviceEnumerator.h"
#include "services/FidoDeviceService.h"
#include "services/FidoRescueService.h"
#include "services/TavixCard.h"
#include "services/TavixKeyRegistry.h"

namespace tavix {
namespace {

// Each test starts with every remembered key status forgotten, since Prune with an empty set keeps
// no path.
class RescueServiceTest : public test::RescueSimTest {
protected:
    void SetUp() override {
        test::RescueSimTest::SetUp();
        TavixKeyRegistry::Prune({});
    }

    // Builds a fresh service on each call with explicit trusted keys. Begin and Complete each
    // build their own, so whatever Complete relies on outlives any single service instance.
    FidoRescueService Service(std::vector<Bytes> trusted) {
        return FidoRescueService(NullLogger("FidoRescueService"), std::make_shared<MacFidoDeviceSessionFactory>(),
                                 std::make_shared<MacFidoDeviceEnumeratorAdapter>(), std::move(trusted));
    }
    FidoRescueService Service() { return Service(Trusted()); }

    // Begins on the simulated key, with zero vendor and product ids.
    TavixRescueOutcome Begin(const std::string& productName = kProduct) {
        return Service().BeginAsync({kPath, productName, 0, 0}).get();
    }
    TavixRescueOutcome Complete(const std::string& code) { return Service().CompleteAsync(kPath, code).get(); }

    // Returns the paths the device listing shows under a reset policy that uses the same trusted
    // keys.
    std::vector<std::string> ListedPaths() {
        FidoDeviceService devices(NullLogger("FidoDeviceService"), std::make_shared<MacFidoDeviceSessionFactory>(),
                                  std::make_shared<MacFidoDeviceEnumeratorAdapter>(),
                                  TavixResetPolicy{true, Trusted(), nullptr});
        std::vector<std::string> paths;
        for (const FidoDeviceInfo& info : devices.EnumerateDevicesAsync().get()) {
            paths.push_back(info.Path);
        }
        return paths;
    }

    // Expected failure: no state and no request code, and a detail formatted from the error name
    // and the native code, such as TouchTimeout with 0x2F.
    static TavixRescueOutcome Failure(TavixRescueError error, bool modified, std::int32_t code) {
        return {std::nullopt, std::nullopt, error, modified, TavixErrorDetail::Format(std::string(ToString(error)), code)};
    }
};

TEST_F(RescueServiceTest, RescuedKeyPassesMarkerCheckAndIsListed) {
    const Bytes a = SeedA();
    const TavixRescueOutcome begun = Begin();
    EXPECT_EQ(begun.State, TavixRescueState::AwaitingCode);
    EXPECT_TRUE(begun.IsSuccess());
    EXPECT_FALSE(begun.CardModified);
    // The request code carries A's public bytes and product code 12.
    EXPECT_EQ(DecodeRequest(begun.RequestCode.value_or("")), std::make_pair(a, std::uint8_t{12}));
    // Hidden from the listings while it waits for its code.
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
    EXPECT_TRUE(ListedPaths().empty());

    // Completion writes the marker, so CardModified is true, with no error and no detail.
    EXPECT_EQ(Complete(Answer(*begun.RequestCode)),
              (TavixRescueOutcome{TavixRescueState::Completed, std::nullopt, std::nullopt, true, std::nullopt}));
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::Verified);
    {
        // The session is scoped so the key is closed again before the listing runs.
        FidoDeviceSession session(kPath, -1);
        EXPECT_EQ(TavixCard(session).Inspect(Trusted(), false).MarkerValid, std::optional<bool>(true));
    }
    // Forgotten statuses make the listing read the marker itself.
    TavixKeyRegistry::Prune({});
    // The listing finds the valid marker and records Verified again.
    EXPECT_EQ(ListedPaths(), std::vector<std::string>{kPath});
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::Verified);
}

// Without a seeded A, Begin resets the key, so CardModified is already true.
TEST_F(RescueServiceTest, BlankKeyIsRescuedAfterReset) {
    const TavixRescueOutcome begun = Begin();
    EXPECT_EQ(begun.State, TavixRescueState::AwaitingCode);
    EXPECT_TRUE(begun.CardModified);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
    EXPECT_TRUE(Complete(Answer(begun.RequestCode.value_or(""))).IsSuccess());
    TavixKeyRegistry::Prune({});
    EXPECT_EQ(ListedPaths(), std::vector<std::string>{kPath});
}

// A key that already has a valid marker is left unchanged and recorded Verified.
TEST_F(RescueServiceTest, KeyWithValidMarkerIsVerified) {
    SeedValid();
    EXPECT_EQ(Begin(), (TavixRescueOutcome{TavixRescueState::AlreadyTavixKey, std::nullopt, std::nullopt, false,
                                           std::nullopt}));
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::Verified);
}

TEST_F(RescueServiceTest, ProductStringWithoutVersionGivesProductCodeZero) {
    SeedA();
    EXPECT_EQ(DecodeRequest(Begin("Pelmo").RequestCode.value_or("")).second, 0);
}

// Only the case that erased the key records NotTavixKey; failures before any change leave no
// status.
TEST_F(RescueServiceTest, BeginFailuresMarkTheKeyOnlyWhenItWasChanged) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        TavixRescueOutcome expected;
        std::optional<TavixKeyStatus> status;
    } cases[] = {
        {"tampered",
         [this] {
             // A marker for A signed by an untrusted key gives Tampered.
             const EvpPkeyPtr stranger = EcCrypto::GenerateP256KeyPair();
             AddCredential(markerRp, MarkerFor(SeedA(), stranger.get()));
         },
         Failure(TavixRescueError::Tampered, false, 0), std::nullopt},
        {"reset not touched", [this] { sim.inject("fido_dev_reset", 0x2F, 1); },
         Failure(TavixRescueError::TouchTimeout, false, 0x2F), std::nullopt},
        {"erased, new A refused", [this] { sim.inject("fido_dev_make_cred", 0x28, 1); },
         Failure(TavixRescueError::CreateKeyFailed, true, 0x28), TavixKeyStatus::NotTavixKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh key with no statuses.
        FreshKey();
        TavixKeyRegistry::Prune({});
        c.arrange();
        const TavixRescueOutcome outcome = Begin();
        EXPECT_EQ(outcome, c.expected) << ToString(outcome);
        EXPECT_EQ(TavixKeyRegistry::Get(kPath), c.status);
    }
}

// Codes are checked before the device is opened, and the NotTavixKey status set beforehand is
// kept.
TEST_F(RescueServiceTest, MalformedCodeIsRefusedWithoutOpeningTheKey) {
    const Bytes a = SeedA();
    TavixKeyRegistry::Set(kPath, TavixKeyStatus::NotTavixKey);
    // Handing back a request code instead of an answer gives CodeIsRequest; garbage and empty text
    // give InvalidCode.
    const struct {
        std::string code;
        TavixRescueError error;
    } cases[] = {
        {TavixRescueCode::EncodeRequest(a, 12), TavixRescueError::CodeIsRequest},
        {"NOT-A-CODE", TavixRescueError::InvalidCode},
        {"", TavixRescueError::InvalidCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Complete(c.code), Failure(c.error, false, 0));
    }
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
}

// A valid code for another key gives WrongCode and writes nothing.
TEST_F(RescueServiceTest, CodeForAnotherKeyLeavesKeyAwaiting) {
    SeedA();
    const TavixRescueOutcome begun = Begin();
    EXPECT_EQ(Complete(RescueCodeFor(OtherKey())), Failure(TavixRescueError::WrongCode, false, 0));
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
    // The right code still works afterwards.
    EXPECT_TRUE(Complete(Answer(begun.RequestCode.value_or(""))).IsSuccess());
}

// With the key gone, Complete fails as ReadFailed before writing, with no state and a detail that
// starts with the error name.
TEST_F(RescueServiceTest, KeyPulledOutBeforeComplete) {
    SeedA();
    const TavixRescueOutcome begun = Begin();
    sim.unplug(kPath);
    const TavixRescueOutcome outcome = Complete(Answer(begun.RequestCode.value_or("")));
    EXPECT_EQ(outcome.Error, TavixRescueError::ReadFailed);
    EXPECT_FALSE(outcome.CardModified);
    EXPECT_FALSE(outcome.State.has_value());
    EXPECT_EQ(outcome.Detail.value_or("").rfind("ReadFailed — ", 0), 0u) << ToString(outcome);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
}

// Unplugged during the marker write: WriteFailed, with CardModified true because writing had
// begun; the status stays NotTavixKey.
TEST_F(RescueServiceTest, KeyPulledOutWhileMarkerIsWritten) {
    SeedA();
    const TavixRescueOutcome begun = Begin();
    sim.unplug_on("fido_dev_make_cred");
    const TavixRescueOutcome outcome = Complete(Answer(begun.RequestCode.value_or("")));
    EXPECT_EQ(outcome.Error, TavixRescueError::WriteFailed);
    EXPECT_TRUE(outcome.CardModified);
    EXPECT_EQ(outcome.Detail.value_or("").rfind("WriteFailed — ", 0), 0u) << ToString(outcome);
    EXPECT_EQ(TavixKeyRegistry::Get(kPath), TavixKeyStatus::NotTavixKey);
}

// An empty trusted list fails before any status is recorded.
TEST_F(RescueServiceTest, NoTrustedKeys) {
    SeedA();
    EXPECT_EQ(Service({}).BeginAsync({kPath, kProduct, 0, 0}).get(), Failure(TavixRescueError::NoTrustedKeys, false, 0));
    EXPECT_FALSE(TavixKeyRegistry::Get(kPath).has_value());
}

// A 65-byte entry with prefix 0x04 but an invalid point makes verification throw CryptoError;
// Begin reports it as ReadFailed, puts the exception type in the detail and leaves no device open.
TEST_F(RescueServiceTest, UnexpectedFailureIsReadFailedWithTypeName) {
    SeedValid();
    Bytes offCurve(65, 0x01);
    offCurve[0] = 0x04;
    const TavixRescueOutcome outcome = Service({offCurve}).BeginAsync({kPath, kProduct, 0, 0}).get();
    EXPECT_EQ(outcome, (TavixRescueOutcome{std::nullopt, std::nullopt, TavixRescueError::ReadFailed, false,
                                           "ReadFailed — CryptoError"}));
    EXPECT_EQ(sim.open_now(), 0u);
}

TEST_F(RescueServiceTest, CancelledWhileWaitingForTouch) {
    sim.set_touch(kPath, 0, 0);
    std::stop_source source;
    FidoRescueService service = Service();
    auto pending = service.BeginAsync({kPath, kProduct, 0, 0}, nullptr, source.get_token());
    // Polls until the touch wait has begun, so the stop request lands during the wait.
    while (sim.call_count("fido_dev_get_touch_begin") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    source.request_stop();
    // Cancelling during the wait yields a Cancelled outcome rather than an exception; nothing was
    // reset and no status was recorded.
    const TavixRescueOutcome outcome = pending.get();
    EXPECT_EQ(outcome.Error, TavixRescueError::Cancelled);
    EXPECT_FALSE(outcome.CardModified);
    EXPECT_EQ(sim.call_count("fido_dev_reset"), 0u);
    EXPECT_FALSE(TavixKeyRegistry::Get(kPath).has_value());
    EXPECT_EQ(sim.open_now(), 0u);
}

// A token that is already stopped makes the future throw OperationCanceledException instead of
// returning an outcome, and no device is opened.
TEST_F(RescueServiceTest, AlreadyCancelledTokenOpensNothing) {
    std::stop_source source;
    source.request_stop();
    auto pending = Service().BeginAsync({kPath, kProduct, 0, 0}, nullptr, source.get_token());
    EXPECT_THROW(pending.get(), OperationCanceledException);
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);
}

// Candidates are the keys the policy allows, including one marked NotTavixKey; product strings are
// trimmed of surrounding whitespace, ids pass through unchanged, and no device is opened.
TEST_F(RescueServiceTest, CandidatesAreAllowedKeysWhateverTheirStatus) {
    ASSERT_EQ(sim.add_device("/dev/hidraw-other", "Some Other Key", "Other", 1, 2), 0);
    ASSERT_EQ(sim.add_device("/dev/hidraw-rescue1", "  tavix.example Pelmo v1.0 \t", "Tavix", 0x1050, -2), 0);
    TavixKeyRegistry::Set(kPath, TavixKeyStatus::NotTavixKey);
    EXPECT_EQ(Service().GetCandidatesAsync().get(),
              (std::vector<RescueCandidate>{{kPath, kProduct, 0x1050, 0x0407},
                                            {"/dev/hidraw-rescue1", "tavix.example Pelmo v1.0", 0x1050, -2}}));
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);
}

}  // namespace
}  // namespace tavix
