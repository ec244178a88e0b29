// Listings, PIN, touch and the key check through the C functions.
#include <fido.h>

#include <string>
#include <vector>

#include "InterfaceFixture.h"

namespace tavix::test {
namespace {

// The full success document; tests compare whole strings, so key order, spacing and null spelling
// must match exactly.
const std::string kSuccess =
    "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,\"Retries\":null,"
    "\"TavixError\":null,\"MarkerRewritten\":false,\"RetryHandle\":null}";

// The span includes the terminating NUL, so this proves every byte of the PIN buffer was
// overwritten with zero.
bool AllZero(const char* buffer, std::size_t size) { return std::string(buffer, size) == std::string(size, '\0'); }

using DeviceExportsTest = InterfaceTest;

TEST_F(DeviceExportsTest, ListingsWithoutBrandRulesShowEveryAllowedKey) {
    Start(false);
    // Vendor and product ids pass through as signed 16-bit values: 0xABCD becomes -21555 and
    // 0x8000 becomes -32768.
    AddKey("/dev/hidraw-a", kModel, static_cast<std::int16_t>(0xABCD), static_cast<std::int16_t>(0x8000));
    AddKey("/dev/hidraw-other", "Other Key");
    // The padded model string still lists as TAVIX Key, and 0xFFFF shows as VendorId -1.
    AddKey("/dev/hidraw-b", "  tavix.example Pelmo v1.0 ", static_cast<std::int16_t>(0xFFFF));
    // PIN and limits on key b produce HasPin true with lengths 6 to 32, while key a reports the
    // defaults of 4 to 63.
    Sim().set_pin("/dev/hidraw-b", "123456");
    Sim().set_pin_limits("/dev/hidraw-b", 6, 32);

    // The key with model Other Key is absent from the listing.
    EXPECT_EQ(Api().Take(Api().enumerate_devices()),
              "[{\"Path\":\"/dev/hidraw-a\",\"DisplayName\":\"TAVIX Key\",\"ProductName\":\"TAVIX Key\","
              "\"Manufacturer\":\"Tavix\",\"VendorId\":-21555,\"ProductId\":-32768,\"IsFido2\":true,"
              "\"SupportsCredman\":false,\"SupportsPin\":true,\"SupportsBiometrics\":false,\"HasPin\":false,"
              "\"MaxPinLength\":63,\"MinPinLength\":4,\"TavixPending\":false},"
              "{\"Path\":\"/dev/hidraw-b\",\"DisplayName\":\"TAVIX Key\",\"ProductName\":\"TAVIX Key\","
              "\"Manufacturer\":\"Tavix\",\"VendorId\":-1,\"ProductId\":1031,\"IsFido2\":true,"
              "\"SupportsCredman\":false,\"SupportsPin\":true,\"SupportsBiometrics\":false,\"HasPin\":true,"
              "\"MaxPinLength\":32,\"MinPinLength\":6,\"TavixPending\":false}]");

    // The manifest opens no key: default capabilities, nothing pending.
    const json manifest = Parse(Api().Take(Api().enumerate_manifest()));
    // The manifest lists the same two keys but, without opening them, reports HasPin false and
    // MinPinLength 4 for key b.
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[1]["Path"], "/dev/hidraw-b");
    EXPECT_EQ(manifest[1]["HasPin"], false);
    EXPECT_EQ(manifest[1]["MinPinLength"], 4);
    EXPECT_EQ(manifest[1]["TavixPending"], false);
}

TEST_F(DeviceExportsTest, ListingsWithBrandRulesHideKeysWithoutMarker) {
    Start(true);
    AddMarkedKey("/dev/hidraw-marked");
    AddKey("/dev/hidraw-blank");
    AddKey("/dev/hidraw-a-only");
    // A factory credential without the marker does not make the key count as marked.
    AddFactoryCredential("/dev/hidraw-a-only");

    // Not read yet: every allowed key, pending.
    json manifest = Parse(Api().Take(Api().enumerate_manifest()));
    // Before any key is read, all three keys are listed and every row is pending.
    ASSERT_EQ(manifest.size(), 3u);
    for (const json& row : manifest) EXPECT_EQ(row["TavixPending"], true) << row;

    // Listing devices opens each key and reads its marker, so only the marked key is returned.
    const json devices = Parse(Api().Take(Api().enumerate_devices()));
    ASSERT_EQ(devices.size(), 1u) << devices;
    EXPECT_EQ(devices[0]["Path"], "/dev/hidraw-marked");
    EXPECT_EQ(devices[0]["TavixPending"], false);

    // The manifest now reflects those reads: unmarked keys are dropped and the marked one is no
    // longer pending.
    manifest = Parse(Api().Take(Api().enumerate_manifest()));
    ASSERT_EQ(manifest.size(), 1u) << manifest;
    EXPECT_EQ(manifest[0]["Path"], "/dev/hidraw-marked");
    EXPECT_EQ(manifest[0]["TavixPending"], false);
}

TEST_F(DeviceExportsTest, SetChangeAndRetryCountClearThePinBuffers) {
    Start(false);
    const char* path = "/dev/hidraw-pin";
    AddKey(path);

    // sizeof counts the NUL, so five bytes must be zero.
    char first[] = "1234";
    EXPECT_EQ(Api().Take(Api().set_pin(path, first)), kSuccess);
    EXPECT_TRUE(AllZero(first, sizeof first));
    EXPECT_EQ(Sim().pin(path), "1234");
    EXPECT_EQ(Api().Take(Api().get_retry_count(path)),
              "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,\"Retries\":8,"
              "\"TavixError\":null,\"MarkerRewritten\":false,\"RetryHandle\":null}");

    char wrong[] = "9999";
    char rejected[] = "5678";
    // A wrong current PIN gives PinInvalid with Retries null, even though the key's counter drops
    // from 8 to 7.
    const json refused = Parse(Api().Take(Api().change_pin(path, wrong, rejected)));
    EXPECT_EQ(refused["Ok"], false);
    EXPECT_EQ(refused["ErrorCode"], "PinInvalid");
    EXPECT_TRUE(refused["Retries"].is_null());
    EXPECT_TRUE(AllZero(wrong, sizeof wrong));
    EXPECT_TRUE(AllZero(rejected, sizeof rejected));
    EXPECT_EQ(Parse(Api().Take(Api().get_retry_count(path)))["Retries"], 7);

    char current[] = "1234";
    char next[] = "56789";
    EXPECT_EQ(Api().Take(Api().change_pin(path, current, next)), kSuccess);
    EXPECT_TRUE(AllZero(current, sizeof current));
    EXPECT_TRUE(AllZero(next, sizeof next));
    EXPECT_EQ(Sim().pin(path), "56789");
}

TEST_F(DeviceExportsTest, FailedPinChangeWritesTheChineseMessageEscaped) {
    Start(false);
    AddKey("/dev/hidraw-nopin");
    char current[] = "1234";
    char next[] = "5678";
    EXPECT_EQ(Api().Take(Api().change_pin("/dev/hidraw-nopin", current, next)),
              "{\"Ok\":false,\"ErrorCode\":\"PinNotSet\",\"UserMessage\":\"\\u6B64\\u88DD\\u7F6E\\u5C1A\\u672A"
              "\\u8A2D\\u5B9A PIN\\uFF0C\\u8ACB\\u5148\\u81F3\\u300CPIN \\u7BA1\\u7406\\u300D\\u9801\\u8A2D\\u5B9A"
              "\\u3002\",\"TechnicalDetail\":\"FIDO_ERR_PIN_NOT_SET\",\"Retries\":null,\"TavixError\":null,"
              "\"MarkerRewritten\":false,\"RetryHandle\":null}");
}

TEST_F(DeviceExportsTest, RetryCountOfAFailingKeyHasNoRetries) {
    Start(false);
    AddKey("/dev/hidraw-fail");
    // The injected error makes the retry-count call fail with PinAuthBlocked, so the document has
    // no count.
    Sim().inject("fido_dev_get_retry_count", FIDO_ERR_PIN_AUTH_BLOCKED, 1);
    const json document = Parse(Api().Take(Api().get_retry_count("/dev/hidraw-fail")));
    EXPECT_EQ(document["Ok"], false);
    EXPECT_EQ(document["ErrorCode"], "PinAuthBlocked");
    EXPECT_TRUE(document["Retries"].is_null());
}

TEST_F(DeviceExportsTest, NullPinActsAsEmptyPin) {
    Start(false);
    AddKey("/dev/hidraw-empty");
    char empty[] = "";
    // A null PIN yields exactly the same document as an empty one, and the key's PIN stays unset.
    const std::string fromNull = Api().Take(Api().set_pin("/dev/hidraw-empty", nullptr));
    EXPECT_EQ(Api().Take(Api().set_pin("/dev/hidraw-empty", empty)), fromNull);
    EXPECT_EQ(Parse(fromNull)["Ok"], false);
    EXPECT_EQ(Sim().pin("/dev/hidraw-empty"), "");
}

TEST_F(DeviceExportsTest, TouchWithoutBrandRules) {
    Start(false);
    AddKey("/dev/hidraw-touch");
    Sim().set_touch("/dev/hidraw-touch", 1, 0);
    EXPECT_EQ(Api().Take(Api().verify_touch("/dev/hidraw-touch", 30000)), kSuccess);

    Sim().set_touch("/dev/hidraw-touch", 0, 0);
    // The 50 ms timeout runs out without a touch; with brand rules off, TavixError stays null.
    const json timedOut = Parse(Api().Take(Api().verify_touch("/dev/hidraw-touch", 50)));
    EXPECT_EQ(timedOut["Ok"], false);
    EXPECT_EQ(timedOut["ErrorCode"], "ActionTimeout");
    EXPECT_TRUE(timedOut["TavixError"].is_null());
}

TEST_F(DeviceExportsTest, TouchWithBrandRulesAcceptsMarkedAndRefusesOtherKeys) {
    Start(true);
    AddMarkedKey("/dev/hidraw-marked");
    AddKey("/dev/hidraw-a-only");
    AddFactoryCredential("/dev/hidraw-a-only");
    Sim().set_touch("/dev/hidraw-marked", 1, 0);
    Sim().set_touch("/dev/hidraw-a-only", 1, 0);

    EXPECT_EQ(Api().Take(Api().verify_touch("/dev/hidraw-marked", 30000)), kSuccess);
    // The refusal appears both as ErrorCode and as TavixError.
    EXPECT_EQ(Api().Take(Api().verify_touch("/dev/hidraw-a-only", 30000)),
              "{\"Ok\":false,\"ErrorCode\":\"NotTavixKey\",\"UserMessage\":\"\",\"TechnicalDetail\":null,"
              "\"Retries\":null,\"TavixError\":\"NotTavixKey\",\"MarkerRewritten\":false,\"RetryHandle\":null}");
    // Refused keys leave the listings.
    const json manifest = Parse(Api().Take(Api().enumerate_manifest()));
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_EQ(manifest[0]["Path"], "/dev/hidraw-marked");
}

TEST_F(DeviceExportsTest, KeyCheckWithBrandRules) {
    Start(true);
    AddMarkedKey("/dev/hidraw-marked");
    AddKey("/dev/hidraw-a-only");
    AddFactoryCredential("/dev/hidraw-a-only");

    const std::string verified = Api().Take(Api().tavix_check("/dev/hidraw-marked"));
    EXPECT_EQ(verified, "{\"Status\":\"Verified\"}");
    // 21 is the exact length of {"Status":"Verified"}, so any trailing byte fails.
    EXPECT_EQ(verified.size(), 21u);
    EXPECT_EQ(Api().Take(Api().tavix_check("/dev/hidraw-a-only")), "{\"Status\":\"NotTavixKey\"}");
    // A key that cannot be opened is not known now.
    EXPECT_EQ(Api().Take(Api().tavix_check("/dev/hidraw-gone")), "{\"Status\":\"Unknown\"}");
}

TEST_F(DeviceExportsTest, KeyCheckWithoutBrandRulesIsNotRequired) {
    Start(false);
    AddKey("/dev/hidraw-any");
    // Without brand rules the check answers at once and opens no key.
    EXPECT_EQ(Api().Take(Api().tavix_check("/dev/hidraw-any")), "{\"Status\":\"NotRequired\"}");
    EXPECT_EQ(Sim().call_count("fido_dev_open"), 0u);
}

TEST_F(DeviceExportsTest, InvalidUtf8ReachesTheServiceAsReplacementCharacter) {
    Start(false);
    // The key path ends in the UTF-8 bytes of U+FFFD.
    AddKey("/dev/hidraw-\xEF\xBF\xBD");
    // A lone 0xFF byte in the argument is replaced by U+FFFD, so this reaches the key registered
    // above.
    const json document = Parse(Api().Take(Api().get_retry_count("/dev/hidraw-\xFF")));
    EXPECT_EQ(document["Ok"], true) << document;
    EXPECT_EQ(document["Retries"], 8);
}

TEST_F(DeviceExportsTest, MegabyteArgumentsGiveDocuments) {
    Start(true);
    AddMarkedKey("/dev/hidraw-big");
    const std::string huge(1 << 20, 'x');
    std::string hugeUtf8;
    // 349525 copies of a 3-byte character give 1048575 bytes of valid UTF-8.
    for (int i = 0; i < (1 << 20) / 3; ++i) hugeUtf8 += "\xE9\x8C\xAF";  // 錯

    for (const std::string* path : std::vector<const std::string*>{&huge, &hugeUtf8}) {
        const std::string document = Api().Take(Api().get_retry_count(path->c_str()));
        // Even with a megabyte of non-ASCII input, the document stays pure ASCII.
        EXPECT_TRUE(AllAscii(document));
        EXPECT_EQ(Parse(document)["Ok"], false);
        EXPECT_EQ(Api().Take(Api().tavix_check(path->c_str())), "{\"Status\":\"Unknown\"}");
    }

    // A 1 MiB PIN is refused, its buffer is still wiped, and the key keeps no PIN.
    std::string pin(1 << 20, '7');
    const json tooLong = Parse(Api().Take(Api().set_pin("/dev/hidraw-big", pin.data())));
    EXPECT_EQ(tooLong["Ok"], false);
    EXPECT_EQ(pin, std::string(pin.size(), '\0'));
    EXPECT_EQ(Sim().pin("/dev/hidraw-big"), "");

    const json code = Parse(Api().Take(Api().rescue_complete("/dev/hidraw-big", huge.c_str())));
    EXPECT_EQ(code["Error"], "InvalidCode");
    // The marked key answers AlreadyTavixKey despite the oversized argument.
    const json begin = Parse(Api().Take(Api().rescue_begin("/dev/hidraw-big", hugeUtf8.c_str())));
    EXPECT_EQ(begin["State"], "AlreadyTavixKey");
}

}  // namespace
}  // namespace tavix::test
