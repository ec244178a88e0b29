// The card over a real device session on the simulated keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "abstractions/CoreSettings.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/EcCrypto.h"
#include "services/TavixCard.h"
#include "services/TavixMarker.h"
#include "support/SimFido.h"

namespace tavix {
namespace {

using test::ExpectReset;

// The simulator registers a device under this path in SetUp, and every session and sim call uses
// it.
constexpr const char* kPath = "/dev/hidraw-card";

class CardSimTest : public ::testing::Test {
protected:
    // Sleeping becomes a no-op so waits return at once. The default settings supply the two rp
    // ids. A fresh maker key per test signs markers, and its public key is the only trusted key
    // given to Inspect.
    void SetUp() override {
        FidoDeviceSession::SetSleeperForTesting([](std::chrono::milliseconds) {});
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        CoreSettings::Install(CoreSettings::Defaults());
        factoryRp = CoreSettings::Current().FactoryRpId;
        markerRp = CoreSettings::Current().MarkerRpId;
        maker = EcCrypto::GenerateP256KeyPair();
        makerPublic = EcCrypto::PublicKeyUncompressed(maker.get());
        ASSERT_EQ(sim.add_device(kPath), 0);
    }

    // Adds a credential and returns its id.
    Bytes AddCredential(const std::string& rpId, const Bytes& userId, int credProtect = 1, int hmac = 0) {
        const Bytes id = EcCrypto::RandomBytes(16);
        EXPECT_EQ(sim.add_credential(kPath, rpId.c_str(), id.data(), id.size(), userId.data(), userId.size(), nullptr,
                                     credProtect, hmac),
                  0);
        return id;
    }

    // The marker of the newest A (credentials list newest first).
    Bytes MarkerForNewestA() {
        // Index 0 is the newest A. Its 65-byte point minus the leading byte gives X‖Y, and the
        // marker is the maker's P1363 signature over TavixMarker::Message of that point and the
        // factory rp.
        std::uint8_t uncompressed[65];
        EXPECT_EQ(sim.credential_pubkey(kPath, factoryRp.c_str(), 0, uncompressed), 0);
        const Bytes xy(uncompressed + 1, uncompressed + 65);
        return EcCrypto::SignP1363Sha256(maker.get(), TavixMarker::Message(xy, factoryRp));
    }

    // (A's id, marker) of a valid key.
    std::pair<Bytes, Bytes> SeedValid() {
        // A is made with credProtect 1 and hmac-secret on; M's user id is the marker itself.
        const Bytes idA = AddCredential(factoryRp, EcCrypto::RandomBytes(32), 1, 1);
        const Bytes marker = MarkerForNewestA();
        AddCredential(markerRp, marker);
        return {idA, marker};
    }

    TavixCardStatus Inspect(bool allowTouch) {
        FidoDeviceSession session(kPath, -1);
        // A new session is opened for each call, and the card's progress keys are collected for
        // NeedsTouch.
        TavixCard card(session, [this](const std::string& key) { progress.push_back(key); });
        return card.Inspect({makerPublic}, allowTouch);
    }

    Bytes Provision() {
        FidoDeviceSession session(kPath, -1);
        TavixCard card(session);
        return card.Provision(maker.get());
    }

    SimFido sim;
    std::string factoryRp;
    std::string markerRp;
    EvpPkeyPtr maker;
    Bytes makerPublic;
    std::vector<std::string> progress;
};

TEST_F(CardSimTest, ValidKey) {
    const auto [idA, marker] = SeedValid();
    // One A and one M, with a marker that is valid, and the final flag false because no touch was
    // used.
    EXPECT_EQ(Inspect(false), (TavixCardStatus{idA, marker, 1, 1, true, false}));
}

TEST_F(CardSimTest, BlankKey) { EXPECT_TRUE(Inspect(false).IsBlank()); }

TEST_F(CardSimTest, AOnly) {
    const Bytes idA = AddCredential(factoryRp, Bytes(32, 1));
    // With no M, both the marker and its validity are empty.
    EXPECT_EQ(Inspect(false), (TavixCardStatus{idA, std::nullopt, 1, 0, std::nullopt, false}));
}

TEST_F(CardSimTest, MOnly) {
    AddCredential(markerRp, Bytes(64, 2));
    EXPECT_EQ(Inspect(false), (TavixCardStatus{std::nullopt, Bytes(64, 2), 0, 1, std::nullopt, false}));
}

TEST_F(CardSimTest, SecondAPairsWithM) {
    // The key lists the newest credential first: the pairing A is read second.
    const Bytes pairing = AddCredential(factoryRp, Bytes(32, 1));
    const Bytes marker = MarkerForNewestA();
    AddCredential(factoryRp, Bytes(32, 2));
    AddCredential(markerRp, marker);
    // The newer, unpaired A only raises the A count to 2.
    EXPECT_EQ(Inspect(false), (TavixCardStatus{pairing, marker, 2, 1, true, false}));
}

TEST_F(CardSimTest, BadMarker) {
    const Bytes idA = AddCredential(factoryRp, Bytes(32, 1));
    Bytes marker = MarkerForNewestA();
    // Flipping one bit still reports A and the marker but marks it invalid.
    marker[5] ^= 0x01;
    AddCredential(markerRp, marker);
    EXPECT_EQ(Inspect(false), (TavixCardStatus{idA, marker, 1, 1, false, false}));
}

// Without allowTouch the silent-assertion failure throws TavixTouchRequiredException before any
// progress is reported. With a touch allowed, the read succeeds, the final flag turns true, and
// two progress keys are reported in order.
TEST_F(CardSimTest, NeedsTouch) {
    const auto [idA, marker] = SeedValid();
    ASSERT_EQ(sim.set_silent_assert_error(kPath, 0x2B), 0);
    EXPECT_THROW(Inspect(false), TavixTouchRequiredException);
    EXPECT_TRUE(progress.empty());

    ASSERT_EQ(sim.set_silent_assert_error(kPath, 0x2C), 0);
    EXPECT_EQ(Inspect(true), (TavixCardStatus{idA, marker, 1, 1, true, true}));
    EXPECT_EQ(progress, (std::vector<std::string>{"Tavix.Progress.ReadMarker", "Tavix.Progress.ReadKey"}));
}

TEST_F(CardSimTest, NeedsTouchThatNeverComes) {
    SeedValid();
    ASSERT_EQ(sim.set_silent_assert_error(kPath, 0x2B), 0);
    // The touch never arrives, so the read fails as ReadFailed with a nonzero native code, and the
    // card is not reported as modified.
    ASSERT_EQ(sim.set_touch(kPath, 0), 0);
    try {
        Inspect(true);
        FAIL() << "no exception";
    } catch (const TavixResetException& e) {
        EXPECT_EQ(e.Error(), TavixResetError::ReadFailed);
        EXPECT_FALSE(e.CardModified());
        EXPECT_NE(e.NativeCode(), 0);
    }
}

TEST_F(CardSimTest, RecoverPublicKeyA) {
    SeedValid();
    std::uint8_t uncompressed[65];
    ASSERT_EQ(sim.credential_pubkey(kPath, factoryRp.c_str(), 0, uncompressed), 0);
    FidoDeviceSession session(kPath, -1);
    // The recovered key is A's X‖Y without the 0x04 prefix.
    EXPECT_EQ(TavixCard(session).RecoverPublicKeyA(false), Bytes(uncompressed + 1, uncompressed + 65));
}

// A blank key ends with exactly one A and one M. A has credProtect 1 and hmac-secret on, and its
// id is the one Provision returns. A later Inspect validates the new marker against the maker key.
TEST_F(CardSimTest, ProvisionBlankKey) {
    const Bytes idA = Provision();
    EXPECT_EQ(sim.credential_count(kPath, factoryRp.c_str()), 1u);
    EXPECT_EQ(sim.credential_count(kPath, markerRp.c_str()), 1u);
    int credProtect = -1;
    int hmac = -1;
    std::uint8_t id[64];
    std::size_t idLength = 0;
    ASSERT_EQ(sim.credential_info(kPath, factoryRp.c_str(), 0, id, sizeof id, &idLength, &credProtect, &hmac), 0);
    EXPECT_EQ(Bytes(id, id + idLength), idA);
    EXPECT_EQ(credProtect, 1);
    EXPECT_EQ(hmac, 1);
    const TavixCardStatus status = Inspect(false);
    EXPECT_EQ(status.CredentialIdA, idA);
    EXPECT_EQ(status.MarkerValid, std::optional<bool>(true));
}

TEST_F(CardSimTest, ProvisionRefusesMOnlyKey) {
    AddCredential(markerRp, Bytes(64, 2));
    // An existing M means the card is not blank: provisioning fails with code 0 and writes no A.
    ExpectReset([&] { Provision(); }, TavixResetError::RewriteFailed, "卡上已經有 TAVIX 憑證，不是空白卡。", true, 0);
    EXPECT_EQ(sim.credential_count(kPath, factoryRp.c_str()), 0u);
}

TEST_F(CardSimTest, ProvisionOnKeyThatStoresNothing) {
    // The post-write check finds zero credentials for each rp and fails.
    ASSERT_EQ(sim.set_drop_writes(kPath, 1), 0);
    ExpectReset([&] { Provision(); }, TavixResetError::RewriteFailed, "寫入後每個 rp 應只有 1 張憑證（A 0、M 0）。",
                true, 0);
}

TEST_F(CardSimTest, ProvisionWithWrongCredProtect) {
    // The simulator reports credProtect 2, which the post-write check rejects because it requires
    // 1.
    ASSERT_EQ(sim.set_created_extensions(kPath, 2, -1), 0);
    ExpectReset([&] { Provision(); }, TavixResetError::RewriteFailed,
                "factory.tavix.example：credProtect = 2，應為 1。", true, 0);
}

TEST_F(CardSimTest, ProvisionWithoutHmacSecret) {
    // The simulator reports hmac-secret as off, which the post-write check rejects.
    ASSERT_EQ(sim.set_created_extensions(kPath, -1, 0), 0);
    ExpectReset([&] { Provision(); }, TavixResetError::RewriteFailed, "factory.tavix.example：卡沒有啟用 hmac-secret。",
                true, 0);
}

}  // namespace
}  // namespace tavix
