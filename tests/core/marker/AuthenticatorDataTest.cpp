/*
 * Checks that AuthenticatorData::Parse splits a buffer into the 37-byte fixed header, optional
 * attested credential data and an optional CBOR extensions map. The flag bits 0x40 and 0x80 decide
 * which optional parts are present. Inputs are built from small builders (Fixed, Attested,
 * CoseKey) joined by Cat, so each test changes one piece. Well-formed cases read back the header
 * fields, the credential id and the credProtect and hmac-secret outputs. A parameterized suite
 * feeds malformed buffers and requires a FormatError with an exact message. The last tests call
 * the nested CborReader directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MarkerTestSupport.h"
#include "services/AuthenticatorData.h"

namespace tavix {
namespace {

using test::FromHex;

// Joins the parts in argument order into one buffer; an empty list yields an empty buffer.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// rpIdHash (0xAA...), flags, signCount 00 00 01 02.
Bytes Fixed(std::uint8_t flags) {
    // Hash at offsets 0..31, flags at 32 and counter at 33..36, so the result is 37 bytes and the
    // counter reads big-endian as 0x0102 = 258.
    Bytes out(32, 0xAA);
    out.push_back(flags);
    out.insert(out.end(), {0x00, 0x00, 0x01, 0x02});
    return out;
}

// AAGUID, credential id length and id.
Bytes Attested(const Bytes& credentialId) {
    Bytes out(16, 0x11);
    // The id length goes out as two big-endian bytes, high byte first; an 8-byte id gives 00 08
    // and an empty id gives 00 00.
    out.push_back(static_cast<std::uint8_t>(credentialId.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(credentialId.size()));
    out.insert(out.end(), credentialId.begin(), credentialId.end());
    return out;
}

// An ES256 COSE key: {1: 2, 3: -7, -1: 1, -2: x, -3: y}.
Bytes CoseKey() {
    // Each 58 20 head announces a 32-byte byte string, so the key is 10 + 32 + 3 + 32 = 77 bytes,
    // which Parse must skip whole to reach anything after it.
    return Cat({FromHex("a5 01 02 03 26 20 01 21 58 20"), Bytes(32, 0x01), FromHex("22 58 20"), Bytes(32, 0x02)});
}

// 0x6b is the CBOR head of an 11-byte text string, so these are the complete encoded map keys, not
// just the names.
const std::string kCredProtectKey = "6b 63726564 50726f74656374";  // "credProtect"
const std::string kHmacSecretKey = "6b 686d6163 2d736563726574";   // "hmac-secret"

// 37 bytes is the smallest accepted input; flag 0x01 sets neither 0x40 nor 0x80, so no credential
// id or extension output is reported.
TEST(AuthenticatorDataTest, FixedPartOnly) {
    const Bytes input = Fixed(0x01);
    ASSERT_EQ(input.size(), 37u);
    const AuthenticatorData data = AuthenticatorData::Parse(input);
    EXPECT_EQ(data.RpIdHash()[0], 0xAA);
    EXPECT_EQ(data.RpIdHash()[31], 0xAA);
    EXPECT_EQ(data.Flags(), 0x01);
    EXPECT_EQ(data.SignCount(), 258u);
    EXPECT_FALSE(data.CredentialId().has_value());
    EXPECT_FALSE(data.CredProtect().has_value());
    EXPECT_FALSE(data.HmacSecret().has_value());
}

// Flag 0x41 adds bit 0x40, so Parse reads the AAGUID, id and COSE key after the header; without
// bit 0x80 the buffer must end right after the key.
TEST(AuthenticatorDataTest, AttestedCredentialWithoutExtensions) {
    const Bytes credentialId = FromHex("0102030405060708");
    const AuthenticatorData data = AuthenticatorData::Parse(Cat({Fixed(0x41), Attested(credentialId), CoseKey()}));
    ASSERT_TRUE(data.CredentialId().has_value());
    EXPECT_EQ(*data.CredentialId(), credentialId);
    EXPECT_FALSE(data.CredProtect().has_value());
    EXPECT_FALSE(data.HmacSecret().has_value());
}

// A zero length still yields a present but empty id, and the COSE key after it must still be
// consumed or the trailing-data check would fail.
TEST(AuthenticatorDataTest, EmptyCredentialIdStillSkipsPublicKey) {
    const AuthenticatorData data = AuthenticatorData::Parse(Cat({Fixed(0x41), Attested({}), CoseKey()}));
    ASSERT_TRUE(data.CredentialId().has_value());
    EXPECT_TRUE(data.CredentialId()->empty());
}

// Flag 0xC1 sets both bits, so the extension map follows the COSE key; a2 is a two-entry map whose
// values are the integer 2 and the simple value true (f5).
TEST(AuthenticatorDataTest, CredProtectAndHmacSecretOutputs) {
    const Bytes ext = FromHex("a2 " + kCredProtectKey + " 02 " + kHmacSecretKey + " f5");
    const AuthenticatorData data = AuthenticatorData::Parse(Cat({Fixed(0xC1), Attested({0x09}), CoseKey(), ext}));
    EXPECT_EQ(data.CredProtect(), std::optional<std::uint64_t>(2));
    EXPECT_EQ(data.HmacSecret(), std::optional<bool>(true));
}

// With 0x80 but no 0x40, the extension map comes straight after the header; f4 (false) must come
// back as a present false, not as absent.
TEST(AuthenticatorDataTest, ExtensionsWithoutAttestedData) {
    const AuthenticatorData data =
        AuthenticatorData::Parse(Cat({Fixed(0x81), FromHex("a1 " + kHmacSecretKey + " f4")}));
    EXPECT_FALSE(data.CredentialId().has_value());
    EXPECT_EQ(data.HmacSecret(), std::optional<bool>(false));
}

// A non-simple value such as the integer 1 is skipped without error, while a simple value that is
// not a bool throws (see HmacSecretNull and HmacSecretFloat).
TEST(AuthenticatorDataTest, HmacSecretThatIsNotASimpleValueIsSkipped) {
    const AuthenticatorData data =
        AuthenticatorData::Parse(Cat({Fixed(0x81), FromHex("a1 " + kHmacSecretKey + " 01")}));
    EXPECT_FALSE(data.HmacSecret().has_value());
}

// Entries are applied in order, so the later credProtect overwrites the earlier one, and an
// unrecognised key has its value skipped by its CBOR length.
TEST(AuthenticatorDataTest, RepeatedKeyKeepsLastValueAndUnknownKeysAreSkipped) {
    // {"credProtect": 1, "largeBlobKey": h'0102', "credProtect": 3}
    const Bytes ext = FromHex("a3 " + kCredProtectKey + " 01 6c 6c61726765426c6f624b6579 42 0102 " +
                              kCredProtectKey + " 03");
    const AuthenticatorData data = AuthenticatorData::Parse(Cat({Fixed(0x81), ext}));
    EXPECT_EQ(data.CredProtect(), std::optional<std::uint64_t>(3));
}

// 1b takes an 8-byte argument; 0x7FFFFFFFFFFFFFFF is accepted, while 0x8000000000000000 fails in
// CredProtectTooLarge.
TEST(AuthenticatorDataTest, LargestCredProtectIsAccepted) {
    const AuthenticatorData data =
        AuthenticatorData::Parse(Cat({Fixed(0x81), FromHex("a1 " + kCredProtectKey + " 1b 7fffffffffffffff")}));
    EXPECT_EQ(data.CredProtect(), std::optional<std::uint64_t>(0x7FFFFFFFFFFFFFFFull));
}

// f9, fa and fb carry 2, 4 and 8 bytes of float payload and d8 18 is a tag with a one-byte number;
// each must be stepped over exactly or the parse would leave trailing data.
TEST(AuthenticatorDataTest, SkipsFloatsTagsAndNestedItemsInsidePublicKey) {
    // {1: 2.0 (half), 2: 24(h'010203'), 3: {4: {5: [6, -7, "x", 3.5 (single), 1.0 (double)]}}, 8: null}
    const Bytes key = FromHex(
        "a4 01 f9 4000 02 d8 18 43 010203 03 a1 04 a1 05 85 06 26 61 78 fa 40600000 fb 3ff0000000000000 08 f6");
    const AuthenticatorData data = AuthenticatorData::Parse(Cat({Fixed(0x41), Attested({0x01}), key}));
    EXPECT_EQ(*data.CredentialId(), Bytes{0x01});
}

// One malformed input: name labels the generated test, input is the whole buffer and message is
// the exact text the FormatError must carry.
struct MalformedCase {
    const char* name;
    Bytes input;
    const char* message;
};

// Makes GoogleTest print only the case name when it reports a parameter.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class AuthenticatorDataMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// A Parse that returns counts as failure; an exception of another type escapes and fails the test
// as well.
TEST_P(AuthenticatorDataMalformedTest, RaisesFormatError) {
    const MalformedCase& c = GetParam();
    try {
        (void)AuthenticatorData::Parse(c.input);
        FAIL() << "parsed";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

// Each 0x81 opens a one-element array holding the next, ending in the integer 0; Deep(2) is 81 81
// 00, that is [[0]].
Bytes Deep(int levels) {
    Bytes key(static_cast<std::size_t>(levels), 0x81);  // [[[...]]]
    key.push_back(0x00);
    return key;
}

// Short fixed or attested parts fail with one message and CBOR items cut short with another.
// AttestedDataWithoutFlag fails only as leftover bytes, because flag 0x01 makes Parse stop after
// the header. Text and byte-string lengths and the map count at 2^31 or more fail as too large.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuthenticatorDataMalformedTest,
    ::testing::Values(
        MalformedCase{"Only36Bytes", Bytes(36, 0), "authenticatorData 太短"},
        MalformedCase{"Empty", Bytes{}, "authenticatorData 太短"},
        MalformedCase{"ShortAaguid", Cat({Fixed(0x41), Bytes(10, 0)}), "authenticatorData 太短"},
        MalformedCase{"ShortCredentialId", Cat({Fixed(0x41), Bytes(16, 0), FromHex("0005 010203")}),
                      "authenticatorData 太短"},
        MalformedCase{"MissingPublicKey", Cat({Fixed(0x41), Attested({0x01})}), "CBOR 資料不完整"},
        MalformedCase{"IndefiniteMapPublicKey", Cat({Fixed(0x41), Attested({0x01}), FromHex("bf 01 02 ff")}),
                      "不支援不定長度的 CBOR"},
        MalformedCase{"ReservedAdditionalInfo", Cat({Fixed(0x41), Attested({0x01}), FromHex("1c")}),
                      "不支援不定長度的 CBOR"},
        MalformedCase{"ByteAfterPublicKey", Cat({Fixed(0x41), Attested({0x01}), CoseKey(), FromHex("00")}),
                      "authenticatorData 後面有多餘資料"},
        MalformedCase{"AttestedDataWithoutFlag", Cat({Fixed(0x01), Attested({0x01}), CoseKey()}),
                      "authenticatorData 後面有多餘資料"},
        MalformedCase{"ExtensionFlagWithoutData", Fixed(0x81), "CBOR 資料不完整"},
        MalformedCase{"ExtensionsNotAMap", Cat({Fixed(0x81), FromHex("80")}), "預期 CBOR map"},
        MalformedCase{"IntegerExtensionKey", Cat({Fixed(0x81), FromHex("a1 01 02")}), "預期 CBOR text"},
        MalformedCase{"HmacSecretNull", Cat({Fixed(0x81), FromHex("a1 " + kHmacSecretKey + " f6")}),
                      "預期 CBOR bool"},
        MalformedCase{"HmacSecretFloat", Cat({Fixed(0x81), FromHex("a1 " + kHmacSecretKey + " f9 3c00")}),
                      "預期 CBOR bool"},
        MalformedCase{"CredProtectNegative", Cat({Fixed(0x81), FromHex("a1 " + kCredProtectKey + " 20")}),
                      "預期 CBOR 非負整數"},
        MalformedCase{"CredProtectTooLarge",
                      Cat({Fixed(0x81), FromHex("a1 " + kCredProtectKey + " 1b 8000000000000000")}),
                      "預期 CBOR 非負整數"},
        MalformedCase{"CredProtectText", Cat({Fixed(0x81), FromHex("a1 " + kCredProtectKey + " 61 32")}),
                      "預期 CBOR 非負整數"},
        MalformedCase{"MissingValue", Cat({Fixed(0x81), FromHex("a1 " + kCredProtectKey)}), "CBOR 資料不完整"},
        MalformedCase{"MapCountBeyondData", Cat({Fixed(0x81), FromHex("b9 ffff")}), "CBOR 資料不完整"},
        MalformedCase{"ArrayCountBeyondData", Cat({Fixed(0x41), Attested({0x01}), FromHex("9b ffffffffffffffff 00")}),
                      "CBOR 資料不完整"},
        MalformedCase{"TruncatedHeadArgument", Cat({Fixed(0x81), FromHex("a1 78")}), "authenticatorData 太短"},
        MalformedCase{"TruncatedTextKey", Cat({Fixed(0x81), FromHex("a1 6b 6372")}), "authenticatorData 太短"},
        MalformedCase{"TextLengthAboveInt32", Cat({Fixed(0x81), FromHex("a1 7a 80000000")}), "CBOR 長度過大"},
        MalformedCase{"ByteStringLengthHuge",
                      Cat({Fixed(0x41), Attested({0x01}), FromHex("5b ffffffffffffffff")}), "CBOR 長度過大"},
        MalformedCase{"MapCountAboveInt32", Cat({Fixed(0x81), FromHex("ba 80000000")}), "CBOR 長度過大"},
        MalformedCase{"NestingTooDeep", Cat({Fixed(0x41), Attested({0x01}), Deep(AuthenticatorData::MaxCborDepth + 1)}),
                      "CBOR 巢狀層數過深"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Paired with NestingTooDeep: exactly MaxCborDepth nested arrays still parse, so the limit is
// inclusive.
TEST(AuthenticatorDataTest, NestingUpToTheCapIsAccepted) {
    const AuthenticatorData data =
        AuthenticatorData::Parse(Cat({Fixed(0x41), Attested({0x01}), Deep(AuthenticatorData::MaxCborDepth)}));
    EXPECT_TRUE(data.CredentialId().has_value());
}

// 63 heads a 3-byte text; the invalid byte ff becomes the three-byte encoding of U+FFFD, and the
// reader still ends past all input bytes.
TEST(CborReaderTest, ReadTextReplacesIllFormedUtf8) {
    const Bytes input = FromHex("63 61 ff 62");
    AuthenticatorData::CborReader reader(input);
    EXPECT_EQ(reader.ReadText(), "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(reader.AtEnd());
}

// 0xf5 has major type 7 in its top three bits; peeking leaves the position at 0, and once ReadBool
// consumes the byte, peeking at the end throws.
TEST(CborReaderTest, PeekDoesNotMoveAndFailsAtEnd) {
    const Bytes input = FromHex("f5");
    AuthenticatorData::CborReader reader(input);
    EXPECT_EQ(reader.PeekMajor(), 7);
    EXPECT_EQ(reader.Position(), 0u);
    EXPECT_TRUE(reader.ReadBool());
    try {
        (void)reader.PeekMajor();
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "CBOR 資料不完整");
    }
}

// Additional info 0..23 is the value itself, and 24, 25, 26 and 27 take 1, 2, 4 and 8 big-endian
// argument bytes; 19 0100 is 256 and 1b 0000000100000000 is 2^32.
TEST(CborReaderTest, HeadArgumentWidths) {
    const Bytes input = FromHex("17 18 18 19 0100 1a 00010000 1b 0000000100000000");
    AuthenticatorData::CborReader reader(input);
    EXPECT_EQ(reader.ReadUInt(), 23u);
    EXPECT_EQ(reader.ReadUInt(), 24u);
    EXPECT_EQ(reader.ReadUInt(), 256u);
    EXPECT_EQ(reader.ReadUInt(), 65536u);
    EXPECT_EQ(reader.ReadUInt(), 0x100000000ull);
    EXPECT_TRUE(reader.AtEnd());
}

// Reading zero bytes yields nothing; a negative count and a count past the one available byte both
// throw, and none of the three calls moves the position.
TEST(CborReaderTest, ReadRawOfZeroAndNegative) {
    const Bytes input = FromHex("01");
    AuthenticatorData::CborReader reader(input);
    EXPECT_TRUE(reader.ReadRaw(0).empty());
    EXPECT_THROW(reader.ReadRaw(-1), FormatError);
    EXPECT_THROW(reader.ReadRaw(2), FormatError);
    EXPECT_EQ(reader.Position(), 0u);
}

}  // namespace
}  // namespace tavix
