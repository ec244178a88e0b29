/*
 * Checks marker verification and message building. The fixture signs an assertion with key A, then
 * has a maker key sign a marker over A's public point and the relying-party id. Each test then
 * changes one input and expects Verify to return true or false, skip an entry, or throw. The
 * two-argument Message prefixes the domain tag from the installed CoreSettings, so the fixture
 * installs its own tag before signing and the settings tests install theirs. Trusted keys come
 * from the settings slots.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MarkerTestSupport.h"
#include "abstractions/CoreSettings.h"
#include "services/TavixMarker.h"

namespace tavix {
namespace {

using test::Concat;

// Relying-party id that the fixture's marker is bound to; the Verify helper uses it unless a test
// passes another.
const std::string kRpId = "factory.tavix.example";

// A key A that signs an assertion, and a maker key that signs A's marker.
class MarkerFixture : public ::testing::Test {
protected:
    // Installs a 16-byte tag of 0x5A before signing, because the two-argument Message reads the
    // installed tag; the marker made here verifies only while that tag stays installed.
    void SetUp() override {
        CoreSettings settings = CoreSettings::Defaults();
        settings.MarkerDomainTag = Bytes(16, 0x5A);
        CoreSettings::Install(settings);

        keyA = EcCrypto::GenerateP256KeyPair();
        maker = EcCrypto::GenerateP256KeyPair();
        authData = EcCrypto::RandomBytes(37);
        clientDataHash = EcCrypto::RandomBytes(32);
        // A signs authData followed by clientDataHash; the P1363 r‖s form is turned into DER
        // because Verify takes the assertion signature as DER.
        signatureDer = EcCrypto::P1363ToDer(EcCrypto::SignP1363Sha256(keyA.get(), Concat(authData, clientDataHash)));
        // The marker is the maker's raw 64-byte r‖s signature over the message built from A's
        // 64-byte x‖y.
        marker = EcCrypto::SignP1363Sha256(maker.get(), TavixMarker::Message(test::PublicXy(keyA.get()), kRpId));
        makerPublic = EcCrypto::PublicKeyUncompressed(maker.get());
    }

    // Verify is never given A's public key, only the assertion signature and the data it covers,
    // so a change to any of these must fail the check.
    bool Verify(const Bytes& m, const std::vector<Bytes>& trusted, const std::string& rpId = kRpId) const {
        return TavixMarker::Verify(m, signatureDer, authData, clientDataHash, trusted, rpId);
    }

    EvpPkeyPtr keyA;
    EvpPkeyPtr maker;
    Bytes authData;
    Bytes clientDataHash;
    Bytes signatureDer;
    Bytes marker;
    Bytes makerPublic;
};

TEST_F(MarkerFixture, ValidMarkerVerifies) { EXPECT_TRUE(Verify(marker, {makerPublic})); }

TEST_F(MarkerFixture, FalseCases) {
    const Bytes other = EcCrypto::PublicKeyUncompressed(EcCrypto::GenerateP256KeyPair().get());
    // Dropping the last byte leaves 63 bytes, which must not verify.
    EXPECT_FALSE(Verify(Bytes(marker.begin(), marker.end() - 1), {makerPublic})) << "63-byte marker";
    EXPECT_FALSE(Verify(marker, {})) << "no trusted key";
    EXPECT_FALSE(Verify(marker, {other})) << "signed by another key";
    EXPECT_FALSE(Verify(marker, {makerPublic}, "other.example")) << "other rp id";
    Bytes tampered = marker;
    // Flips one bit inside the signature bytes.
    tampered[10] ^= 0x01;
    EXPECT_FALSE(Verify(tampered, {makerPublic})) << "tampered marker";
}

TEST_F(MarkerFixture, MalformedSignatureGivesFalse) {
    // Empty input, a two-byte input and a DER signature cut short by one byte all give false
    // rather than an exception.
    for (const Bytes& der : {Bytes{}, Bytes{0x31, 0x00}, Bytes(signatureDer.begin(), signatureDer.end() - 1)}) {
        EXPECT_FALSE(TavixMarker::Verify(marker, der, authData, clientDataHash, {makerPublic}, kRpId));
    }
}

TEST_F(MarkerFixture, OtherAssertionDataGivesFalse) {
    Bytes otherAuthData = authData;
    otherAuthData[0] ^= 0x01;
    EXPECT_FALSE(TavixMarker::Verify(marker, signatureDer, otherAuthData, clientDataHash, {makerPublic}, kRpId));
}

// Entries that are not 65 bytes starting with 0x04 are passed over without error, here a bare
// 64-byte x‖y and a 65-byte entry with prefix 0x02. A valid key later in the list still verifies;
// with only the bad entries the result is false.
TEST_F(MarkerFixture, MalformedTrustedEntriesAreSkipped) {
    const Bytes sixtyFour(makerPublic.begin() + 1, makerPublic.end());
    Bytes compressedPrefix = makerPublic;
    compressedPrefix[0] = 0x02;
    EXPECT_TRUE(Verify(marker, {sixtyFour, compressedPrefix, makerPublic}));
    EXPECT_FALSE(Verify(marker, {sixtyFour, compressedPrefix}));
}

TEST_F(MarkerFixture, TrustedKeyOffTheCurveThrows) {
    Bytes offCurve = makerPublic;
    // Flipping the last byte of y keeps the length and the prefix, so the entry is not skipped;
    // the point then fails to load, and the error escapes even though a good key follows it.
    offCurve[64] ^= 0x01;
    EXPECT_THROW(Verify(marker, {offCurve, makerPublic}), CryptoError);
}

TEST_F(MarkerFixture, MessageUsesConfiguredDomainTag) {
    // Starting from the current settings changes only the tag; the fixture marker was signed over
    // the 0x5A tag, so with 0x33 installed the rebuilt message differs.
    CoreSettings settings = CoreSettings::Current();
    settings.MarkerDomainTag = Bytes(16, 0x33);
    CoreSettings::Install(settings);
    EXPECT_FALSE(Verify(marker, {makerPublic}));
}

// Layout for a 9-byte rp id: tag at bytes 0..15, the rp id at 16..24, a zero byte at 25, then the
// 64 key bytes at 26..89, 90 bytes in all.
TEST(TavixMarkerTest, MessageLayout) {
    const Bytes tag = test::FromHex("00112233445566778899aabbccddeeff");
    Bytes xy(64);
    for (std::size_t i = 0; i < xy.size(); ++i) xy[i] = static_cast<std::uint8_t>(0x80 + i);
    const Bytes message = TavixMarker::Message(tag, xy, "abc.co.jp");
    ASSERT_EQ(message.size(), 90u);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 16), tag);
    EXPECT_EQ(std::string(message.begin() + 16, message.begin() + 25), "abc.co.jp");
    EXPECT_EQ(message[25], 0x00);
    EXPECT_EQ(Bytes(message.begin() + 26, message.end()), xy);
}

TEST(TavixMarkerTest, MessageRejectsKeyOfWrongLength) {
    // Any key length but 64 throws ArgumentError naming the pubkeyXy parameter; 0, 63 and 65 cover
    // empty, one byte short and one byte over.
    for (std::size_t length : {0u, 63u, 65u}) {
        try {
            (void)TavixMarker::Message(Bytes(16, 0), Bytes(length, 1), "rp");
            FAIL() << length;
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "A 的公鑰必須是 64 bytes(x‖y)");
            EXPECT_EQ(e.ParamName(), "pubkeyXy");
        }
    }
}

// Slots are returned as stored, with no point check, and in slot order: filling slot 1 after slot
// 2 still lists it first. HasProductionKeys becomes true as soon as one slot holds a key.
TEST(TavixMarkerTest, TrustedKeysFollowSettingsSlots) {
    CoreSettings settings = CoreSettings::Defaults();
    CoreSettings::Install(settings);
    EXPECT_TRUE(TavixMarker::TrustedKeys().empty());
    EXPECT_FALSE(TavixMarker::HasProductionKeys());

    const Bytes second(65, 0x04);
    settings.TrustedKey2 = second;
    CoreSettings::Install(settings);
    EXPECT_EQ(TavixMarker::TrustedKeys(), std::vector<Bytes>{second});
    EXPECT_TRUE(TavixMarker::HasProductionKeys());

    const Bytes first(65, 0x05);
    settings.TrustedKey1 = first;
    CoreSettings::Install(settings);
    EXPECT_EQ(TavixMarker::TrustedKeys(), (std::vector<Bytes>{first, second}));
}

}  // namespace
}  // namespace tavix
