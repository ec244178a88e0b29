// The guided reset with its retry handles, and the rescue, through the C functions.
#include <string>
#include <vector>

#include "InterfaceFixture.h"
#include "services/TavixRescueCode.h"

namespace tavix::test {
namespace {

// The one key path every reset test plugs in and resets.
constexpr const char* kKey = "/dev/hidraw-reset";

// "發生未知錯誤，請查看下方技術詳情。" and libfido2's text for status 5.
const std::string kUnknownHandle =
    "{\"Ok\":false,\"ErrorCode\":\"Unknown\",\"UserMessage\":\"\\u767C\\u751F\\u672A\\u77E5\\u932F\\u8AA4\\uFF0C"
    "\\u8ACB\\u67E5\\u770B\\u4E0B\\u65B9\\u6280\\u8853\\u8A73\\u60C5\\u3002\",\"TechnicalDetail\":"
    "\"FIDO_ERR_TIMEOUT\",\"Retries\":null,\"TavixError\":\"RewriteFailed\",\"MarkerRewritten\":false,"
    "\"RetryHandle\":null}";

// Adds helpers that parse the reset and retry documents into JSON so single fields can be checked.
class ResetExportsTest : public InterfaceTest {
protected:
    // A marked key that will be touched, and whose writes are lost while
    // dropWrites is on.
    void AddResettableKey(bool dropWrites) {
        AddMarkedKey(kKey);
        Sim().set_touch(kKey, 1, 0);
        // With drop_writes on, writes the key accepts are lost, which the tests below see as a
        // retryable rewrite failure.
        Sim().set_drop_writes(kKey, dropWrites ? 1 : 0);
    }

    json Reset() { return Parse(Api().Take(Api().reset_double_touch(kKey))); }
    json Retry(std::int32_t handle) { return Parse(Api().Take(Api().reset_retry(handle))); }
};

TEST_F(ResetExportsTest, FailedRewriteIsRetriedThroughItsHandle) {
    Start(true);
    AddResettableKey(true);

    const json failed = Reset();
    EXPECT_EQ(failed["Ok"], false);
    EXPECT_EQ(failed["TavixError"], "RewriteFailedRetryable");
    EXPECT_EQ(failed["MarkerRewritten"], false);
    // Handles start at 1; 0 is never issued, as the unknown-handle test below shows.
    EXPECT_EQ(failed["RetryHandle"], 1);

    // Still failing: the same handle comes back.
    const json again = Retry(1);
    // While writes are still dropped, the retry fails the same way and keeps handle 1 instead of
    // issuing a new one.
    EXPECT_EQ(again["TavixError"], "RewriteFailedRetryable");
    EXPECT_EQ(again["RetryHandle"], 1);

    Sim().set_drop_writes(kKey, 0);
    // Once writes stick, the retry completes the rewrite: Ok, MarkerRewritten true and no handle
    // left.
    const json rewritten = Retry(1);
    EXPECT_EQ(rewritten["Ok"], true) << rewritten;
    EXPECT_EQ(rewritten["ErrorCode"], "Ok");
    EXPECT_TRUE(rewritten["TavixError"].is_null());
    EXPECT_EQ(rewritten["MarkerRewritten"], true);
    EXPECT_TRUE(rewritten["RetryHandle"].is_null());

    // The handle is gone; the key carries a new valid marker.
    std::string document;
    // The consumed handle is now unknown: the fixed document with TavixError RewriteFailed, and
    // nothing on stderr.
    EXPECT_EQ(CapturingStderr([&] { document = Api().Take(Api().reset_retry(1)); }), "");
    EXPECT_EQ(document, kUnknownHandle);
    // The rewritten marker checks out against the maker key that Start(true) made trusted.
    EXPECT_EQ(Api().Take(Api().tavix_check(kKey)), "{\"Status\":\"Verified\"}");
}

TEST_F(ResetExportsTest, ReleasedHandleFreesTheKeyAndIsNeverGivenOutAgain) {
    Start(true);
    // Two keys, so the listing after the release can show that it is the reset key which drops
    // out.
    AddResettableKey(true);
    AddMarkedKey("/dev/hidraw-other");

    EXPECT_EQ(Reset()["RetryHandle"], 1);
    EXPECT_EQ(CapturingStderr([] {
                  // Releasing twice is quiet; the second call finds no handle.
                  Api().reset_release(1);
                  Api().reset_release(1);
              }),
              "");
    // A released handle answers like any unknown one, not with the retryable error.
    EXPECT_EQ(Retry(1)["TavixError"], "RewriteFailed");

    // The device gate is free again, and the blank key is no longer listed.
    const json devices = Parse(Api().Take(Api().enumerate_devices()));
    // The reset key, now without its marker, is no longer listed; only the other key remains.
    ASSERT_EQ(devices.size(), 1u) << devices;
    EXPECT_EQ(devices[0]["Path"], "/dev/hidraw-other");

    // A new pending rewrite gets the next handle.
    Sim().replug(kKey);
    AddFactoryCredential(kKey);
    AddMarkerCredential(kKey);
    EXPECT_EQ(Reset()["RetryHandle"], 2);
    Api().reset_release(2);
}

TEST_F(ResetExportsTest, UnknownHandlesAreAnsweredQuietly) {
    Start(true);
    // 0, -1, a never-issued 1 and a large number all get the same fixed document, and releasing
    // them prints nothing.
    for (const std::int32_t handle : {0, -1, 1, 12345}) {
        SCOPED_TRACE(handle);
        std::string document;
        EXPECT_EQ(CapturingStderr([&] {
                      document = Api().Take(Api().reset_retry(handle));
                      Api().reset_release(handle);
                  }),
                  "");
        EXPECT_EQ(document, kUnknownHandle);
    }
}

TEST_F(ResetExportsTest, PlainResetWithoutBrandRules) {
    Start(false);
    AddKey(kKey);
    Sim().set_touch(kKey, 1, 0);
    // Without brand rules the reset succeeds with no marker step: MarkerRewritten false and no
    // handle.
    EXPECT_EQ(Api().Take(Api().reset_double_touch(kKey)),
              "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,\"Retries\":null,"
              "\"TavixError\":null,\"MarkerRewritten\":false,\"RetryHandle\":null}");
}

TEST_F(ResetExportsTest, BrandResetRefusesKeyWithoutMarker) {
    Start(true);
    AddKey(kKey);
    AddFactoryCredential(kKey);
    Sim().set_touch(kKey, 1, 0);
    // With brand rules a key holding only A and no marker is refused as NotVerified, and no handle
    // is issued.
    const json refused = Parse(Api().Take(Api().reset_double_touch(kKey)));
    EXPECT_EQ(refused["Ok"], false);
    EXPECT_EQ(refused["TavixError"], "NotVerified");
    EXPECT_TRUE(refused["RetryHandle"].is_null());
}

class RescueExportsTest : public InterfaceTest {
protected:
    // The maker's answer to a request: its marker over the key's A.
    std::string RescueCodeFor(const char* path) {
        // The maker's signature over the key's newest A, encoded as a rescue-kind code with the
        // rescue check tag.
        return TavixRescueCode::Encode(TavixRescueCode::RescueKind, MarkerFor(path), Rp().RescueCheckTag);
    }
    // The compressed key and product code that a request code carries.
    static Bytes RequestPayload(const std::string& requestCode) {
        Bytes payload;
        // Decoding succeeds only for a code of the request kind and exactly RequestCodeLength
        // long; the test then reads its payload.
        EXPECT_EQ(TavixRescueCode::Decode(requestCode, TavixRescueCode::RequestKind,
                                          TavixRescueCode::RequestCodeLength, payload, Rp().RescueCheckTag),
                  RescueCodeParse::Ok);
        return payload;
    }
};

TEST_F(RescueExportsTest, CandidatesListAllowedKeysWhateverTheirStatus) {
    Start(true);
    EXPECT_EQ(Api().Take(Api().rescue_candidates()), "[]");
    // The product string carries surrounding spaces and a tab, and vendor 0x8000 as int16 is
    // -32768; the listing below trims the name and shows the signed ids, with 0x0407 as 1031.
    AddKey("/dev/hidraw-lost", "  tavix.example Pelmo v1.1\t", static_cast<std::int16_t>(0x8000));
    AddKey("/dev/hidraw-other", "Other Key");
    // "Other Key" is not one of the maker's products and is left out, while the lost key is listed
    // although it holds no credentials at all.
    EXPECT_EQ(Api().Take(Api().rescue_candidates()),
              "[{\"Path\":\"/dev/hidraw-lost\",\"ProductName\":\"tavix.example Pelmo v1.1\",\"VendorId\":-32768,"
              "\"ProductId\":1031}]");
}

TEST_F(RescueExportsTest, BeginAndCompleteGiveTheKeyAMarker) {
    Start(true);
    const char* path = "/dev/hidraw-lost";
    AddKey(path);
    AddFactoryCredential(path);

    // rescue_begin on a key with A but no marker waits for a code and has not yet written to the
    // key.
    const json begun = Parse(Api().Take(Api().rescue_begin(path, kModel)));
    EXPECT_EQ(begun["Ok"], true) << begun;
    EXPECT_EQ(begun["State"], "AwaitingCode");
    EXPECT_EQ(begun["CardModified"], false);
    const std::string request = begun["RequestCode"];
    EXPECT_EQ(request.size(), 73u);
    const Bytes payload = RequestPayload(request);
    // 34 bytes: bytes 1 to 32 equal A's X coordinate, read from the uncompressed point after its
    // leading byte, and the last byte is the product code, 12 for v1.2.
    ASSERT_EQ(payload.size(), 34u);
    std::uint8_t a[65];
    ASSERT_EQ(Sim().credential_pubkey(path, Rp().FactoryRpId.c_str(), 0, a), 0);
    EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 33), Bytes(a + 1, a + 33));
    EXPECT_EQ(payload[33], 12);  // v1.2
    // Hidden from the listings while it waits for its code.
    EXPECT_EQ(Api().Take(Api().enumerate_manifest()), "[]");

    // A request code typed as the rescue code is refused before the key is read.
    EXPECT_EQ(Api().Take(Api().rescue_complete(path, request.c_str())),
              "{\"Ok\":false,\"State\":null,\"RequestCode\":null,\"Error\":\"CodeIsRequest\",\"CardModified\":false,"
              "\"Detail\":\"CodeIsRequest\"}");

    // The rescue code is the maker's signature over A, so completing writes M; the key then checks
    // as Verified and is listed again.
    EXPECT_EQ(Api().Take(Api().rescue_complete(path, RescueCodeFor(path).c_str())),
              "{\"Ok\":true,\"State\":\"Completed\",\"RequestCode\":null,\"Error\":null,\"CardModified\":true,"
              "\"Detail\":null}");
    EXPECT_EQ(Api().Take(Api().tavix_check(path)), "{\"Status\":\"Verified\"}");
    EXPECT_EQ(Parse(Api().Take(Api().enumerate_manifest())).size(), 1u);
}

TEST_F(RescueExportsTest, NullProductNameAndCodeReadAsEmpty) {
    Start(true);
    const char* path = "/dev/hidraw-lost";
    AddKey(path);
    AddFactoryCredential(path);

    // A NULL product name gives product code 0 in the request, and a NULL rescue code is refused
    // as InvalidCode.
    const json begun = Parse(Api().Take(Api().rescue_begin(path, nullptr)));
    const Bytes payload = RequestPayload(begun["RequestCode"].get<std::string>());
    ASSERT_EQ(payload.size(), 34u);
    EXPECT_EQ(payload[33], 0);
    EXPECT_EQ(Parse(Api().Take(Api().rescue_complete(path, nullptr)))["Error"], "InvalidCode");
}

}  // namespace
}  // namespace tavix::test
