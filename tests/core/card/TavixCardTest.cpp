/*
 * Checks the card service against an in-memory fake session. Each test seeds credentials under the
 * factory and marker relying-party ids, then drives a TavixCard through Inspect, Probe,
 * RecoverPublicKeyA, Provision, WriteMarker or CreateKey. It then checks the returned status, the
 * thrown reset error, and the assertion and make-credential requests the fake recorded. Before
 * each test the fixture installs default settings, generates a fresh P-256 signing key whose
 * uncompressed public key is the trusted key list, and collects progress keys from the card's
 * callback. Markers are signatures by that key over a message built from an A credential's public
 * x||y and the factory rp id.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "FakeCardSession.h"
#include "abstractions/CoreSettings.h"
#include "services/TavixCard.h"
#include "services/TavixMarker.h"

namespace tavix {
namespace {

using test::ExpectReset;
using test::FakeCardSession;

// Fixture shared by every card test. State that must outlive one card, such as credentials,
// recorded requests and progress, lives here and in the fake, not in the card.
class CardTest : public ::testing::Test {
protected:
    // Settings are installed before the rp ids are read, so both names come from the defaults. A
    // new key pair each test means markers are signed with that test's key only.
    void SetUp() override {
        CoreSettings::Install(CoreSettings::Defaults());
        factoryRp = CoreSettings::Current().FactoryRpId;
        markerRp = CoreSettings::Current().MarkerRpId;
        maker = EcCrypto::GenerateP256KeyPair();
        makerPublic = EcCrypto::PublicKeyUncompressed(maker.get());
    }

    // Builds a new card over the same fake on every call, so a second Card() in one test sees what
    // the first one wrote. The callback appends each progress key in order, and tests compare the
    // whole vector.
    TavixCard Card() {
        return TavixCard(fake, [this](const std::string& key) { progress.push_back(key); });
    }

    // The signature is in P1363 form, raw r then s, which is 64 bytes for P-256. Tests that want a
    // marker that fails to verify pass other bytes instead.
    Bytes MarkerFor(const FakeCardSession::Credential& a) {
        return EcCrypto::SignP1363Sha256(maker.get(), TavixMarker::Message(FakeCardSession::PublicXy(a), factoryRp));
    }

    // Adds A, and M with A's marker; returns (A's id, marker).
    std::pair<Bytes, Bytes> SeedValid() {
        // The second argument becomes the credential's user id; a random 32 bytes keeps each
        // seeded A distinct.
        const FakeCardSession::Credential a = fake.Add(factoryRp, EcCrypto::RandomBytes(32));
        const Bytes marker = MarkerFor(a);
        // The marker is stored as M's user id, which is where Inspect reads it back from (see the
        // Provision test comparing Marker with m.UserId).
        fake.Add(markerRp, marker);
        return {a.CredentialId, marker};
    }

    std::string factoryRp;
    std::string markerRp;
    EvpPkeyPtr maker;
    Bytes makerPublic;
    // Tests set its error and corruption fields before a call, then read its assertions, makes and
    // credentials lists.
    FakeCardSession fake;
    std::vector<std::string> progress;
};

// ---- Inspect ----

TEST_F(CardTest, InspectValidKey) {
    const auto [idA, marker] = SeedValid();
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    // Field order is A's id, marker, count of A, count of M, marker validity, needed touch. Here
    // there is one of each, verified, and no touch was needed.
    EXPECT_EQ(status, (TavixCardStatus{idA, marker, 1, 1, true, false}));
    EXPECT_TRUE(status.HasA());
    EXPECT_TRUE(status.HasM());
    EXPECT_FALSE(status.IsBlank());
    // M is read first, both silently with fresh client data hashes.
    ASSERT_EQ(fake.assertions.size(), 2u);
    EXPECT_EQ(fake.assertions[0].RpId, markerRp);
    EXPECT_EQ(fake.assertions[1].RpId, factoryRp);
    for (const AssertionRequest& r : fake.assertions) {
        EXPECT_FALSE(r.UserPresence);
        // Silent reads carry a 5000 ms timeout and a 32-byte client data hash.
        EXPECT_EQ(r.TimeoutMs, 5000);
        EXPECT_EQ(r.ClientDataHash.size(), 32u);
    }
    EXPECT_NE(fake.assertions[0].ClientDataHash, fake.assertions[1].ClientDataHash);
    // No progress key is reported when no touch was needed.
    EXPECT_TRUE(progress.empty());
}

TEST_F(CardTest, InspectBlankKey) {
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    EXPECT_TRUE(status.IsBlank());
    // A blank key equals a default-constructed status: no id, no marker, zero counts and validity
    // unset.
    EXPECT_EQ(status, TavixCardStatus{});
}

TEST_F(CardTest, InspectAOnly) {
    const Bytes idA = fake.Add(factoryRp, Bytes(32, 1)).CredentialId;
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    // With no M, MarkerValid stays unset rather than false, because there is no marker to check.
    EXPECT_EQ(status, (TavixCardStatus{idA, std::nullopt, 1, 0, std::nullopt, false}));
}

TEST_F(CardTest, InspectMOnly) {
    fake.Add(markerRp, Bytes(64, 2));
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    EXPECT_FALSE(status.HasA());
    EXPECT_TRUE(status.HasM());
    // With no A there is nothing to verify the marker against, so validity is left unset.
    EXPECT_FALSE(status.MarkerValid.has_value());
    EXPECT_EQ(status.CountA, 0);
    EXPECT_EQ(status.CountM, 1);
}

TEST_F(CardTest, InspectPairsSecondAWithM) {
    const FakeCardSession::Credential first = fake.Add(factoryRp, Bytes(32, 1));
    const FakeCardSession::Credential second = fake.Add(factoryRp, Bytes(32, 2));
    const Bytes marker = MarkerFor(second);
    fake.Add(markerRp, marker);
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    // The marker signs the second A, and Inspect reports that A with CountA 2. Pairing therefore
    // looks past the first A for one the marker verifies against.
    EXPECT_EQ(status, (TavixCardStatus{second.CredentialId, marker, 2, 1, true, false}));
    EXPECT_NE(first.CredentialId, second.CredentialId);
}

TEST_F(CardTest, InspectUnpairedKeepsFirstAAndFirstM) {
    const Bytes firstA = fake.Add(factoryRp, Bytes(32, 1)).CredentialId;
    fake.Add(factoryRp, Bytes(32, 2));
    fake.Add(markerRp, Bytes(64, 3));
    fake.Add(markerRp, Bytes(64, 4));
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    // No A matches any M, so the first A and the first M are reported and MarkerValid is false,
    // not unset, since both kinds exist.
    EXPECT_EQ(status, (TavixCardStatus{firstA, Bytes(64, 3), 2, 2, false, false}));
}

TEST_F(CardTest, InspectWithoutTrustedKeysCannotPair) {
    const auto [idA, marker] = SeedValid();
    // An empty trusted-key list gives false even for a correctly signed marker.
    EXPECT_EQ(Card().Inspect({}, false).MarkerValid, std::optional<bool>(false));
}

TEST_F(CardTest, InspectNeedsTouchButTouchNotAllowed) {
    SeedValid();
    // Every silent read now fails with this status. Because touch is not allowed, the first read,
    // of M, throws.
    fake.silentAssertError = 0x2B;
    EXPECT_THROW(Card().Inspect({makerPublic}, false), TavixTouchRequiredException);
    ASSERT_EQ(fake.assertions.size(), 1u);  // A is not read
    EXPECT_EQ(fake.assertions[0].RpId, markerRp);
    // Repeats the call to inspect the exception's message text.
    try {
        Card().Inspect({makerPublic}, false);
    } catch (const TavixTouchRequiredException& e) {
        EXPECT_STREQ(e.what(), "這張卡不支援免觸碰讀取。");
    }
}

TEST_F(CardTest, InspectNeedsTouchForBothReads) {
    const auto [idA, marker] = SeedValid();
    fake.silentAssertError = 0x2C;
    // With touch allowed, each failed silent read is retried with user presence, giving four
    // assertions. The first pair is for M and the second for A.
    const TavixCardStatus status = Card().Inspect({makerPublic}, true);
    EXPECT_EQ(status, (TavixCardStatus{idA, marker, 1, 1, true, true}));
    // Progress is reported only for the touched retries, marker first.
    EXPECT_EQ(progress, (std::vector<std::string>{"Tavix.Progress.ReadMarker", "Tavix.Progress.ReadKey"}));
    ASSERT_EQ(fake.assertions.size(), 4u);
    EXPECT_TRUE(fake.assertions[1].UserPresence);
    // The touched retry waits 30000 ms and reuses the silent attempt's rp and client data hash.
    EXPECT_EQ(fake.assertions[1].TimeoutMs, 30000);
    EXPECT_EQ(fake.assertions[1].RpId, fake.assertions[0].RpId);
    EXPECT_EQ(fake.assertions[1].ClientDataHash, fake.assertions[0].ClientDataHash);
}

// ---- Probe statuses ----

struct ProbeCase {
    const char* name;
    std::int32_t status;
    // When true, stop is requested on the token before Probe runs.
    bool cancelToken;
    TavixResetError kind;
    const char* message;
};

// gtest calls this to print a case by its name in failure output.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeStatusTest : public CardTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeStatusTest, RaisesWithStatus) {
    const ProbeCase& c = GetParam();
    // A valid key is seeded, so only the status or the stopped token decides the outcome.
    SeedValid();
    fake.assertError = c.status;
    std::stop_source source;
    if (c.cancelToken) source.request_stop();
    bool neededTouch = false;
    Bytes clientDataHash;
    // Every case expects the card-modified flag false and the raw status as the code.
    ExpectReset([&] { Card().Probe(markerRp, "k", true, neededTouch, clientDataHash, source.get_token()); }, c.kind,
                c.message, false, c.status);
}

// Status 0 still gives Cancelled once the token is stopped. The rc text uses at least two
// uppercase hex digits, and -2 shows as its 32-bit two's-complement form, FFFFFFFE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeStatusTest,
    ::testing::Values(ProbeCase{"KeepaliveCancel", 0x2D, false, TavixResetError::Cancelled, "已取消。"},
                      ProbeCase{"TokenCancelledWithSuccess", 0, true, TavixResetError::Cancelled, "已取消。"},
                      ProbeCase{"OtherStatus", 0x27, false, TavixResetError::ReadFailed,
                                "讀取 marker.tavix.example 失敗（rc=0x27）。"},
                      ProbeCase{"NegativeStatus", -2, false, TavixResetError::ReadFailed,
                                "讀取 marker.tavix.example 失敗（rc=0xFFFFFFFE）。"},
                      ProbeCase{"SmallStatus", 0x05, false, TavixResetError::ReadFailed,
                                "讀取 marker.tavix.example 失敗（rc=0x05）。"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST_F(CardTest, ProbeNoCredentialsIsNone) {
    bool neededTouch = false;
    Bytes clientDataHash;
    // No credentials gives an empty result rather than an error.
    EXPECT_FALSE(Card().Probe(factoryRp, "k", false, neededTouch, clientDataHash).has_value());
    // The client data hash used for the read is passed out through the reference argument.
    EXPECT_EQ(clientDataHash, fake.assertions.at(0).ClientDataHash);
}

TEST_F(CardTest, ProbeNeverResetsNeededTouch) {
    SeedValid();
    bool neededTouch = true;
    Bytes clientDataHash;
    // A successful silent read leaves an incoming true unchanged.
    ASSERT_TRUE(Card().Probe(factoryRp, "k", false, neededTouch, clientDataHash).has_value());
    EXPECT_TRUE(neededTouch);
}

// ---- RecoverPublicKeyA ----

TEST_F(CardTest, RecoverPublicKeyAAgreesOverTwoReads) {
    const FakeCardSession::Credential a = fake.Add(factoryRp, Bytes(32, 1));
    // ECDSA signatures admit more than one candidate public key, so two reads are taken and the
    // key they share is returned as 64-byte x||y.
    EXPECT_EQ(Card().RecoverPublicKeyA(false), FakeCardSession::PublicXy(a));
    EXPECT_EQ(fake.assertions.size(), 2u);
}

TEST_F(CardTest, RecoverPublicKeyAFailures) {
    // Exactly one A must be on the card, and the count found appears in the message. Every failure
    // here is ReadFailed with the modified flag false and code 0.
    ExpectReset([&] { Card().RecoverPublicKeyA(false); }, TavixResetError::ReadFailed, "卡上應只有 1 張 A（目前 0）。",
                false, 0);
    fake.Add(factoryRp, Bytes(32, 1));
    fake.Add(factoryRp, Bytes(32, 2));
    ExpectReset([&] { Card().RecoverPublicKeyA(false); }, TavixResetError::ReadFailed, "卡上應只有 1 張 A（目前 2）。",
                false, 0);
    // Drops the second A so the later cases start from a single A.
    fake.credentials.pop_back();
    // Corrupted signatures fail DER parsing before any key recovery.
    fake.corruptSignatures = true;
    ExpectReset([&] { Card().RecoverPublicKeyA(false); }, TavixResetError::ReadFailed,
                "A 的簽章格式錯誤：不是 DER SEQUENCE", false, 0);
    fake.corruptSignatures = false;
    // A different key behind each assertion leaves the two reads with no candidate in common.
    fake.freshKeyPerAssertion = true;
    ExpectReset([&] { Card().RecoverPublicKeyA(false); }, TavixResetError::ReadFailed, "無法確定 A 的公鑰（候選 0 個）。",
                false, 0);
}

TEST_F(CardTest, RecoverPublicKeyAReportsTouch) {
    fake.Add(factoryRp, Bytes(32, 1));
    fake.silentAssertError = 0x2B;
    EXPECT_EQ(Card().RecoverPublicKeyA(true).size(), 64u);
    // Touch is reported once per recovering read, so ReadKey appears twice.
    EXPECT_EQ(progress, (std::vector<std::string>{"Tavix.Progress.ReadKey", "Tavix.Progress.ReadKey"}));
}

// ---- writing ----

TEST_F(CardTest, ProvisionWritesAAndMarkerOnBlankKey) {
    // On a blank key, Provision creates A first, then M, and returns A's id.
    const Bytes idA = Card().Provision(maker.get());
    ASSERT_EQ(fake.makes.size(), 2u);
    const MakeCredentialRequest& a = fake.makes[0];
    const MakeCredentialRequest& m = fake.makes[1];
    EXPECT_EQ(a.RpId, factoryRp);
    EXPECT_EQ(m.RpId, markerRp);
    for (const MakeCredentialRequest* r : {&a, &m}) {
        EXPECT_EQ(r->RpName, "TAVIX");
        EXPECT_EQ(r->UserName, "TAVIX Key");
        EXPECT_EQ(r->ClientDataHash.size(), 32u);
        // Both credentials are resident, use credProtect 1 and wait 30000 ms.
        EXPECT_TRUE(r->ResidentKey);
        EXPECT_EQ(r->CredProtect, 1);
        EXPECT_EQ(r->TimeoutMs, 30000);
    }
    // Only A requests hmac-secret.
    EXPECT_TRUE(a.HmacSecret);
    EXPECT_FALSE(m.HmacSecret);
    // A's user id is 32 bytes; M's is the 64-byte P1363 marker.
    EXPECT_EQ(a.UserId.size(), 32u);
    EXPECT_EQ(m.UserId.size(), 64u);
    EXPECT_EQ(progress, (std::vector<std::string>{"Tavix.Progress.WriteKey", "Tavix.Progress.WriteMarker"}));

    // The key now verifies against the reset key's public key.
    const TavixCardStatus status = Card().Inspect({makerPublic}, false);
    // After provisioning, the key reads back as a verified pair whose marker equals M's user id.
    EXPECT_EQ(status, (TavixCardStatus{idA, m.UserId, 1, 1, true, false}));
}

TEST_F(CardTest, ProvisionRefusesKeyThatIsNotBlank) {
    // A single M is enough for Provision to refuse, and no make request is sent.
    fake.Add(markerRp, Bytes(64, 9));
    ExpectReset([&] { Card().Provision(maker.get()); }, TavixResetError::RewriteFailed,
                "卡上已經有 TAVIX 憑證，不是空白卡。", true, 0);
    EXPECT_TRUE(fake.makes.empty());
}

// One provisioning failure case. setUp configures the fake before the call; the other fields are
// the expected reset kind, message, card-modified flag and code.
struct WriteCase {
    const char* name;
    std::function<void(FakeCardSession&)> setUp;
    TavixResetError kind;
    const char* message;
    bool cardModified;
    std::int32_t code;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ProvisionFailureTest : public CardTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProvisionFailureTest, RaisesWithKindAndFlag) {
    const WriteCase& c = GetParam();
    c.setUp(fake);
    ExpectReset([&] { Card().Provision(maker.get()); }, c.kind, c.message, c.cardModified, c.code);
}

// Failures in creating or checking a credential report the card as modified, with the make status
// as the code (0 when a check failed). WritesDropped shows that read-back counts both kinds, and
// UserIdTruncated keeps 32 of the 64 marker bytes, so the read-back differs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProvisionFailureTest,
    ::testing::Values(
        WriteCase{"MakeCancelled", [](FakeCardSession& f) { f.makeError = 0x2D; }, TavixResetError::Cancelled,
                  "已取消。", true, 0x2D},
        WriteCase{"MakeFailed", [](FakeCardSession& f) { f.makeError = 0x28; }, TavixResetError::RewriteFailed,
                  "建立 factory.tavix.example 憑證失敗（rc=0x28）。", true, 0x28},
        WriteCase{"WrongCredProtect", [](FakeCardSession& f) { f.createdCredProtect = 2; },
                  TavixResetError::RewriteFailed, "factory.tavix.example：credProtect = 2，應為 1。", true, 0},
        WriteCase{"NoHmacSecret", [](FakeCardSession& f) { f.createdHmacSecret = 0; }, TavixResetError::RewriteFailed,
                  "factory.tavix.example：卡沒有啟用 hmac-secret。", true, 0},
        WriteCase{"WritesDropped", [](FakeCardSession& f) { f.dropWrites = true; }, TavixResetError::RewriteFailed,
                  "寫入後每個 rp 應只有 1 張憑證（A 0、M 0）。", true, 0},
        WriteCase{"UserIdTruncated", [](FakeCardSession& f) { f.keepUserIdBytes = 32; },
                  TavixResetError::RewriteFailed, "讀回的標記與寫入的不一致（user.id 被截斷？）。", true, 0},
        // A failed read-back keeps the read's own kind, flag and code.
        WriteCase{"ReadBackFails",
                  [](FakeCardSession& f) { f.afterMake = [&f] { if (f.makes.size() == 2) f.assertError = 0x27; }; },
                  TavixResetError::ReadFailed, "讀取 marker.tavix.example 失敗（rc=0x27）。", false, 0x27}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(CardTest, ProvisionAcceptsCredentialWithoutCredProtectOutput) {
    // Zero means the fake omits the credProtect output; a missing output is accepted, unlike a
    // wrong value.
    fake.createdCredProtect = 0;
    EXPECT_NO_THROW(Card().Provision(maker.get()));
}

TEST_F(CardTest, WriteMarkerRejectsOtherAAndUnverifiedMarker) {
    const FakeCardSession::Credential a = fake.Add(factoryRp, Bytes(32, 1));
    // WriteMarker first checks that the A it reads back has the given id; {1, 2, 3} matches no
    // credential.
    ExpectReset([&] { Card().WriteMarker(Bytes{1, 2, 3}, MarkerFor(a), {makerPublic}); },
                TavixResetError::RewriteFailed, "讀回的 A 不是剛剛建立的那張。", true, 0);
    // Keeps only the first credential, A, discarding anything the first call wrote.
    fake.credentials.resize(1);
    // The id now matches, but 64 bytes of 5 do not verify against the trusted key.
    ExpectReset([&] { Card().WriteMarker(a.CredentialId, Bytes(64, 5), {makerPublic}); },
                TavixResetError::RewriteFailed, "讀回驗證失敗：A 的簽章與標記對不上。", true, 0);
}

TEST_F(CardTest, CreateKeyReturnsCheckedResult) {
    const MakeCredentialResult created = Card().CreateKey();
    EXPECT_EQ(created.PublicKeyXy.size(), 64u);
    // CreateKey leaves exactly one credential in the fake, and its id matches the result.
    EXPECT_EQ(fake.credentials.size(), 1u);
    EXPECT_EQ(fake.credentials[0].CredentialId, created.CredentialId);
}

// ---- CheckCreated ----

struct CheckCase {
    const char* name;
    // Edits a valid result before CheckCreated runs.
    std::function<void(MakeCredentialResult&)> change;
    // Whether the check requires hmac-secret.
    bool expectHmac;
    const char* message;  // nullptr: accepted
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Not derived from CardTest: CheckCreated is static and needs no fake session or settings.
class CheckCreatedTest : public ::testing::TestWithParam<CheckCase> {};

const std::string kRp = "rp.example";

// The fake encodes authenticator data for kRp. A credProtect of 0 omits that extension output, and
// a false hmac leaves out hmac-secret.
MakeCredentialResult Created(int credProtect, bool hmac) {
    const Bytes id{1, 2, 3, 4};
    const Bytes xy(64, 0x42);
    return MakeCredentialResult{id, xy, FakeCardSession::AuthData(kRp, id, xy, credProtect, hmac)};
}

TEST_P(CheckCreatedTest, Checks) {
    const CheckCase& c = GetParam();
    MakeCredentialResult created = Created(1, true);
    c.change(created);
    if (c.message == nullptr) {
        EXPECT_NO_THROW(TavixCard::CheckCreated(created, kRp, c.expectHmac));
    } else {
        ExpectReset([&] { TavixCard::CheckCreated(created, kRp, c.expectHmac); }, TavixResetError::RewriteFailed,
                    c.message, true, 0);
    }
}

// Authenticator data starts with a 37-byte fixed header (32-byte rpIdHash, flags, 4-byte counter),
// so 36 bytes is too short. Flipping byte 0 breaks the rpIdHash. Appending a byte makes the key 65
// bytes. credProtect 3 is rejected while a missing output passes, and hmac-secret is required only
// when expectHmac is true.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckCreatedTest,
    ::testing::Values(
        CheckCase{"Valid", [](MakeCredentialResult&) {}, true, nullptr},
        CheckCase{"MalformedAuthData", [](MakeCredentialResult& r) { r.AuthDataRaw.resize(36); }, true,
                  "rp.example：authenticatorData 格式錯誤（authenticatorData 太短）。"},
        CheckCase{"WrongRpIdHash", [](MakeCredentialResult& r) { r.AuthDataRaw[0] ^= 1; }, true,
                  "rp.example：rpIdHash 不符。"},
        CheckCase{"NoCredentialId", [](MakeCredentialResult& r) { r.CredentialId.clear(); }, true,
                  "rp.example：沒有回傳 credential。"},
        CheckCase{"PubabzGtyDtsWb517", [](MakeCredentialResult& r) { r.PublicKeyXy.push_back(0); }, true,
                  "rp.example：公鑰不是 ES256（65 bytes）。"},
        CheckCase{"CredProtect3", [](MakeCredentialResult& r) { r = Created(3, true); }, true,
                  "rp.example：credProtect = 3，應為 1。"},
        CheckCase{"NoCredProtectOutput", [](MakeCredentialResult& r) { r = Created(0, true); }, true, nullptr},
        CheckCase{"HmacMissing", [](MakeCredentialResult& r) { r = Created(1, false); }, true,
                  "rp.example：卡沒有啟用 hmac-secret。"},
        CheckCase{"HmacNotExpected", [](MakeCredentialResult& r) { r = Created(1, false); }, false, nullptr},
        CheckCase{"NoExtensionsAtAll", [](MakeCredentialResult& r) { r = Created(0, false); }, false, nullptr}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(CheckCreatedFalseHmacTest, HmacSecretFalseIsRejected) {
    MakeCredentialResult created = Created(1, true);
    // The encoding ends with the hmac-secret value, so writing CBOR false over the last byte keeps
    // the extension present but false.
    created.AuthDataRaw.back() = 0xF4;  // "hmac-secret": false
    ExpectReset([&] { TavixCard::CheckCreated(created, kRp, true); }, TavixResetError::RewriteFailed,
                "rp.example：卡沒有啟用 hmac-secret。", true, 0);
}

// ---- small pieces ----

TEST(TavixErrorDetailTest, Format) {
    EXPECT_EQ(TavixErrorDetail::Format("text", 0), "text");
    // Code 0 adds nothing. A nonzero code appends a dash and the status as hex, decimal and name.
    EXPECT_EQ(TavixErrorDetail::Format("text", 0x30), "text — 0x30 (48) CTAP2_ERR_NOT_ALLOWED");
    // Transport time-outs read as the action time-out.
    EXPECT_EQ(TavixErrorDetail::Format("text", -2), "text — 0x3A (58) CTAP2_ERR_ACTION_TIMEOUT");
}

TEST(TavixCardStatusTest, TextualFormAndValueEquality) {
    const TavixCardStatus status{Bytes{0x0A, 0xFF}, std::nullopt, 1, 0, std::nullopt, true};
    // Bytes print as uppercase hex and empty optionals print as null.
    EXPECT_EQ(ToString(status),
              "TavixCardStatus { CredentialIdA = 0AFF, Marker = null, CountA = 1, CountM = 0, MarkerValid = null, "
              "NeededTouch = true }");
    TavixCardStatus copy = status;
    // Equality compares values, so a copy is equal until one byte of its id changes.
    EXPECT_EQ(copy, status);
    copy.CredentialIdA = Bytes{0x0A, 0xFE};
    EXPECT_NE(copy, status);
}

TEST(TavixResetErrorTest, Names) {
    EXPECT_EQ(ToString(TavixResetError::NoTrustedKeys), "NoTrustedKeys");
    EXPECT_EQ(ToString(TavixResetError::RewriteFailedRetryable), "RewriteFailedRetryable");
    EXPECT_EQ(ToString(TavixResetError::RewriteFailed), "RewriteFailed");
    // Any value outside the enum prints as Unknown.
    EXPECT_EQ(ToString(static_cast<TavixResetError>(99)), "Unknown");
}

TEST(PublicKeyUncompressedTest, IsSixtyFiveBytesStartingWith04) {
    const EvpPkeyPtr key = EcCrypto::GenerateP256KeyPair();
    // The output is the 0x04 prefix followed by 32-byte x and y, and it imports back as a P-256
    // key.
    const Bytes out = TavixCard::PublicKeyUncompressed(key.get());
    ASSERT_EQ(out.size(), 65u);
    EXPECT_EQ(out[0], 0x04);
    EXPECT_NO_THROW(EcCrypto::ImportP256PublicKey(out));
}

}  // namespace
}  // namespace tavix
