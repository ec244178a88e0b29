/*
 * Checks TavixRescueCode, which packs a version byte, a kind byte and a payload into dash-grouped
 * base-32 text ending in a two-byte check, and parses such text back. The check is computed over
 * the code bytes with a tag. Encode, EncodeRequest and Decode take that tag from the installed
 * CoreSettings unless one is passed, so the fixture installs kTag before each test. The tests
 * cover the base-32 alphabet and its tolerance of typing variants, the request and rescue code
 * layouts, the order in which Decode reports errors, and reading the product code from a product
 * string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "abstractions/CoreSettings.h"
#include "services/TavixRescueCode.h"

namespace tavix {
namespace {

using Code = TavixRescueCode;

// Returns first, first+1, and so on; the uint8 cast wraps past 0xFF, and kTag is 00..0F.
Bytes Sequence(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

const Bytes kTag = Sequence(0, 16);

// X = 01..20, Y = 21..40 (Y's last byte even).
Bytes TestKey() { return Sequence(1, 64); }

Bytes TestSignature() { return Sequence(0x90, 64); }

std::string Strip(std::string text, char c) {
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

// The cast to unsigned char keeps tolower defined for bytes above 0x7F, such as UTF-8 bytes.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The code bytes of a code whose version, kind and payload are chosen freely,
// with a correct check.
Bytes CodeBytes(std::uint8_t version, std::uint8_t kind, const Bytes& payload) {
    // The check covers version, kind and payload with kTag, so codes with a bad version or an
    // unknown kind still pass the check and reach Decode's later tests.
    Bytes code{version, kind};
    code.insert(code.end(), payload.begin(), payload.end());
    const Bytes check = Code::Checksum(code, kTag);
    code.insert(code.end(), check.begin(), check.end());
    return code;
}

class RescueCodeTest : public ::testing::Test {
protected:
    // Calls that take no tag argument then use kTag.
    void SetUp() override {
        CoreSettings settings = CoreSettings::Defaults();
        settings.RescueCheckTag = kTag;
        CoreSettings::Install(settings);
    }
};

TEST(RescueCodeBase32, KnownVectorsAndInverse) {
    // Each character holds five bits, most significant first, and the last character is
    // zero-padded. For example 0x66 = 01100110 gives 01100 → C (12), then 110 plus two zero bits →
    // R (24). Empty bytes are not decoded back because FromBase32 rejects empty text.
    const struct { Bytes bytes; const char* text; } cases[] = {
        {{}, ""},
        {{0x66}, "CR"},
        {{0x66, 0x6F}, "CSQG"},
        {{0x66, 0x6F, 0x6F}, "CSQPY"},
        {{0x66, 0x6F, 0x6F, 0x62, 0x61}, "CSQPYRK1"},
        {{0x66, 0x6F, 0x6F, 0x62, 0x61, 0x72}, "CSQPYRK1E8"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZZZZZ"},
        {{0x00, 0xFF}, "03ZG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Code::ToBase32(c.bytes), c.text);
        if (!c.bytes.empty()) {
            EXPECT_EQ(Code::FromBase32(c.text), c.bytes);
        }
    }
}

TEST(RescueCodeBase32, RejectsWhatIsNotACode) {
    const char* cases[] = {
        "",             // nothing
        " \t\r\n",      // blank
        "CU",           // U is outside the alphabet
        "C*",           // punctuation
        "CS",           // 10 bits: the 2 left-over bits are not zero
        "CSQ",          // 15 bits: 7 bits left over
        "\xEF\xBC\xA3R",  // full-width C
        "C\xFFR",       // invalid UTF-8
        "C\xE3",        // truncated UTF-8 at the end
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Code::FromBase32(text), std::nullopt);
    }
    // Only dashes is not blank: zero bytes.
    EXPECT_EQ(Code::FromBase32("--"), Bytes{});
}

TEST_F(RescueCodeTest, RequestCodeMatchesIndependentComputation) {
    // Computed separately: 01 51 02 X 0C, check = SHA-256(tag || those)[0..2].
    EXPECT_EQ(Code::EncodeRequest(TestKey(), 12, kTag),
              "058G4-0820C-20A1G-7104G-M2RC1-M70Y4-0H289-H858P-2WC1J-6GV3G-EHW7S-01G41-C");
    // Without a tag argument EncodeRequest uses the installed tag, which the fixture set to kTag.
    EXPECT_EQ(Code::EncodeRequest(TestKey(), 12), Code::EncodeRequest(TestKey(), 12, kTag));
}

TEST_F(RescueCodeTest, ChecksumIsTagThenBytes) {
    // SHA-256(00..0F || "abc") starts f9 b2.
    const Bytes abc{'a', 'b', 'c'};
    EXPECT_EQ(Code::Checksum(abc, kTag), (Bytes{0xF9, 0xB2}));
    EXPECT_TRUE(Code::ChecksumOk(Bytes{'a', 'b', 'c', 0xF9, 0xB2}, kTag));
    EXPECT_FALSE(Code::ChecksumOk(Bytes{'a', 'b', 'c', 0xF9, 0xB3}, kTag));
    // A single byte is shorter than the two-byte check and fails.
    EXPECT_FALSE(Code::ChecksumOk(Bytes{0xF9}, kTag));
}

TEST_F(RescueCodeTest, RequestCodeRoundTripAndLayout) {
    // A Y ending in 0x40 or 0x41 covers both prefixes of the compressed point: 02 for even Y and
    // 03 for odd Y.
    for (const std::uint8_t lastY : {0x40, 0x41}) {
        Bytes key = TestKey();
        key[63] = lastY;
        const std::string text = Code::EncodeRequest(key, 12);
        SCOPED_TRACE(text);

        // 38 code bytes are 304 bits, which fill 61 characters with one padding bit. Thirteen
        // groups of five joined by 12 dashes give 73 characters, with a dash at every sixth
        // position.
        ASSERT_EQ(text.size(), 73u);
        for (std::size_t i = 0; i < text.size(); ++i) {
            EXPECT_EQ(text[i] == '-', (i + 1) % 6 == 0) << "position " << i + 1;
        }

        Bytes payload;
        ASSERT_EQ(Code::Decode(text, Code::RequestKind, Code::RequestCodeLength, payload),
                  RescueCodeParse::Ok);
        ASSERT_EQ(payload.size(), Code::RequestPayloadLength);
        EXPECT_EQ(payload[0], (lastY & 1) ? 0x03 : 0x02);
        // The payload is the 33-byte compressed point (prefix, then X) followed by the product
        // code.
        EXPECT_TRUE(std::equal(key.begin(), key.begin() + 32, payload.begin() + 1));
        EXPECT_EQ(payload[33], 12);
    }
}

TEST_F(RescueCodeTest, RescueCodeRoundTrip) {
    // 68 code bytes (version, kind, 64-byte signature, check) are 544 bits, which fill 109
    // characters with one padding bit. Adding 21 dashes makes 130, and the last group has four
    // characters, so the text never ends in a dash.
    const std::string text = Code::Encode(Code::RescueKind, TestSignature());
    EXPECT_EQ(text.size(), 130u);
    EXPECT_EQ(text.back() != '-', true);

    Bytes payload;
    EXPECT_EQ(Code::Decode(text, Code::RescueKind, Code::RescueCodeLength, payload),
              RescueCodeParse::Ok);
    EXPECT_EQ(payload, TestSignature());
}

TEST_F(RescueCodeTest, TypingVariantsDecodeToTheSameCode) {
    // A code with 0s and 1s in it, so the look-alike letters can be tried.
    const std::string code = Code::EncodeRequest(Bytes(64, 0x08), 1);
    // These asserts guard the variant list: without a 0 or a 1 in the code, the look-alike
    // replacements would change nothing.
    ASSERT_NE(code.find('0'), std::string::npos);
    ASSERT_NE(code.find('1'), std::string::npos);

    auto replaceAll = [](std::string text, char from, const std::string& to) {
        std::string out;
        for (char c : text) {
            if (c == from) out += to; else out.push_back(c);
        }
        return out;
    };
    std::string spaced;
    for (char c : Strip(code, '-')) {
        spaced.push_back(c);
        spaced += "  ";
    }

    const std::string variants[] = {
        Strip(code, '-'),
        Lower(code),
        replaceAll(code, '-', " "),
        replaceAll(code, '-', "\r\n"),
        replaceAll(code, '-', "\t-\n"),
        replaceAll(code, '-', "\xE3\x80\x80"),  // ideographic space
        replaceAll(code, '-', "\xC2\xA0"),       // no-break space
        replaceAll(code, '-', "--"),
        spaced,
        "  " + code + "\n",
        replaceAll(code, '0', "O"),
        replaceAll(code, '0', "o"),
        replaceAll(code, '1', "I"),
        replaceAll(code, '1', "i"),
        replaceAll(code, '1', "L"),
        replaceAll(code, '1', "l"),
    };
    Bytes expected;
    ASSERT_EQ(Code::Decode(code, Code::RequestKind, Code::RequestCodeLength, expected),
              RescueCodeParse::Ok);
    for (const std::string& variant : variants) {
        SCOPED_TRACE(variant);
        Bytes payload;
        EXPECT_EQ(Code::Decode(variant, Code::RequestKind, Code::RequestCodeLength, payload),
                  RescueCodeParse::Ok);
        EXPECT_EQ(payload, expected);
    }
}

TEST_F(RescueCodeTest, ParseErrors) {
    const std::string rescue = Code::Encode(Code::RescueKind, TestSignature());
    const std::string request = Code::EncodeRequest(TestKey(), 12);
    // Changing the first character alters the version bits, yet the expected result is
    // ChecksumMismatch, so the check is tested before the version.
    std::string wrongCheck = rescue;
    wrongCheck[0] = wrongCheck[0] == '0' ? '2' : '0';
    std::string wrongPadding = rescue;
    // Setting the low bit of the last character's value sets its one padding bit, which makes the
    // text Malformed.
    wrongPadding.back() = Code::Alphabet[Code::Alphabet.find(rescue.back()) | 1];

    // A valid 38-byte request code typed as rescue is WrongKind. The same length with a bad check,
    // or with kind 0x53, is Malformed. At the right 68-byte length, kind 0x53 is WrongKind.
    const struct {
        const char* name;
        std::string text;
        std::uint8_t kind;
        std::size_t length;
        RescueCodeParse expected;
    } cases[] = {
        {"empty", "", Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"blank", "  \n ", Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"only dashes", "-----", Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"truncated", rescue.substr(0, rescue.size() - 2), Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"one character short", rescue.substr(0, rescue.size() - 1), Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"one extra character", rescue + "0", Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"eight extra characters", rescue + "00000000", Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"bad character U", "U" + rescue.substr(1), Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"invalid UTF-8", "\xC3" + rescue.substr(1), Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"embedded NUL", std::string("0\0", 2) + rescue.substr(1), Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"padding bit set", wrongPadding, Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"bad check", wrongCheck, Code::RescueKind, 68, RescueCodeParse::ChecksumMismatch},
        {"version 2", Code::ToBase32(CodeBytes(2, Code::RescueKind, TestSignature())), Code::RescueKind, 68,
         RescueCodeParse::UnsupportedVersion},
        {"version 0", Code::ToBase32(CodeBytes(0, Code::RequestKind, Bytes(34, 7))), Code::RequestKind, 38,
         RescueCodeParse::UnsupportedVersion},
        {"request typed as rescue", request, Code::RescueKind, 68, RescueCodeParse::WrongKind},
        {"rescue typed as request", rescue, Code::RequestKind, 38, RescueCodeParse::WrongKind},
        {"unknown kind, right length", Code::ToBase32(CodeBytes(1, 0x53, TestSignature())), Code::RescueKind, 68,
         RescueCodeParse::WrongKind},
        {"request with bad check typed as rescue", request.substr(0, 72) + (request.back() == 'C' ? "8" : "C"),
         Code::RescueKind, 68, RescueCodeParse::Malformed},
        {"request of another kind byte typed as rescue",
         Code::ToBase32(CodeBytes(1, 0x53, Bytes(34, 7))), Code::RescueKind, 68, RescueCodeParse::Malformed},
    };
    // The payload starts non-empty and must be empty after every failure, so Decode clears it on
    // error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload{0xAA};
        EXPECT_EQ(Code::Decode(c.text, c.kind, c.length, payload), c.expected);
        EXPECT_TRUE(payload.empty());
    }
}

TEST_F(RescueCodeTest, EveryMistypedCharacterIsCaught) {
    const std::string code = Code::Encode(Code::RescueKind, TestSignature());
    // Every single substitution in a data character must give ChecksumMismatch. Only in the last
    // character, whose low bit is padding, can an odd alphabet value give Malformed instead.
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '-') continue;
        for (const char typed : Code::Alphabet) {
            if (typed == code[i]) continue;
            std::string text = code;
            text[i] = typed;
            Bytes payload;
            const RescueCodeParse result =
                Code::Decode(text, Code::RescueKind, Code::RescueCodeLength, payload);
            // The last character carries one padding bit.
            const bool paddingSet = i == code.size() - 1 && (Code::Alphabet.find(typed) & 1) != 0;
            EXPECT_EQ(result, paddingSet ? RescueCodeParse::Malformed : RescueCodeParse::ChecksumMismatch)
                << "position " << i << " typed " << typed;
        }
    }
}

TEST_F(RescueCodeTest, CheckDependsOnTheConfiguredTag) {
    const std::string code = Code::Encode(Code::RescueKind, TestSignature());

    CoreSettings other = CoreSettings::Defaults();
    other.RescueCheckTag = Sequence(0x10, 16);
    CoreSettings::Install(other);

    // Decode without a tag reads the installed settings at call time, so after another tag is
    // installed the same text fails its check. Passing kTag explicitly still decodes it.
    Bytes payload;
    EXPECT_EQ(Code::Decode(code, Code::RescueKind, Code::RescueCodeLength, payload),
              RescueCodeParse::ChecksumMismatch);
    EXPECT_EQ(Code::Decode(code, Code::RescueKind, Code::RescueCodeLength, payload, kTag),
              RescueCodeParse::Ok);
}

TEST_F(RescueCodeTest, EncodeRequestRejectsOtherKeyLengths) {
    // Only a 64-byte X || Y is accepted; 33 and 65 are the compressed and prefixed uncompressed
    // lengths.
    for (const std::size_t length : {0u, 33u, 63u, 65u}) {
        try {
            Code::EncodeRequest(Bytes(length, 1), 10);
            FAIL() << "length " << length << " accepted";
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "公鑰必須是 64 bytes（x‖y）");
            EXPECT_EQ(e.ParamName(), "publicKeyXy");
        }
    }
}

TEST(RescueCodeProductCode, ReadsTheModelVersion) {
    // ProductCode reads a trailing lowercase v, one digit, a dot and one digit, ignoring trailing
    // whitespace, and returns ten times the first digit plus the second, so v1.2 gives 12. Keyv2.3
    // shows that no space is needed before the v. Text after the version, an uppercase V, two
    // digits or a comma give 0, as do empty and missing strings.
    const struct {
        std::optional<std::string> product;
        int expected;
    } cases[] = {
        {"Tavix Key v1.2", 12},
        {"Tavix Key v1.0", 10},
        {"Tavix Key v1.0 ", 10},
        {"Tavix Key v1.0\t\r\n", 10},
        {"Tavix Key v1.0" + std::string(100000, ' '), 10},
        {"v9.9", 99},
        {"Keyv2.3", 23},
        {"Tavix Key V1.0", 0},
        {"Tavix Key", 0},
        {"Tavix Key v1.0 rev", 0},
        {"Tavix Key v12.3", 0},
        {"Tavix Key v1.23", 0},
        {"Tavix Key v1,2", 0},
        {"", 0},
        {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // substr keeps the trace short for the 100000-space case.
        SCOPED_TRACE(c.product.value_or("<none>").substr(0, 20));
        const std::optional<std::string_view> view =
            c.product ? std::optional<std::string_view>(*c.product) : std::nullopt;
        EXPECT_EQ(TavixRescueCode::ProductCode(view), c.expected);
    }
}

TEST(RescueCodeParseNames, EveryValueHasItsName) {
    EXPECT_EQ(ToString(RescueCodeParse::Ok), "Ok");
    EXPECT_EQ(ToString(RescueCodeParse::Malformed), "Malformed");
    EXPECT_EQ(ToString(RescueCodeParse::ChecksumMismatch), "ChecksumMismatch");
    EXPECT_EQ(ToString(RescueCodeParse::WrongKind), "WrongKind");
    EXPECT_EQ(ToString(RescueCodeParse::UnsupportedVersion), "UnsupportedVersion");
    // A value outside the enum maps to "Unknown".
    EXPECT_EQ(ToString(static_cast<RescueCodeParse>(9)), "Unknown");
}

}  // namespace
}  // namespace tavix
