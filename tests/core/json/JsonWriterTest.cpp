/*
 * Tests JSON text output: JsonString and AppendJsonString escape a string into a quoted, 7-bit
 * ASCII JSON literal, and JsonWriter builds compact documents through chained calls. The writer
 * needs a Key before each value inside an object, matching Begin and End calls, and one complete
 * root value before Text; any misuse throws JsonWriterError rather than giving broken JSON. Output
 * is compared with exact text and parsed back with nlohmann::json to show that it is valid and
 * decodes to the expected value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "interface/JsonWriter.h"

namespace tavix {
namespace {

bool IsSevenBitAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    }
    return true;
}

TEST(JsonString, EscapesExactly) {
    const struct {
        const char* name;
        std::string input;
        std::string written;  // without the surrounding quotation marks
        std::string decoded;  // what a JSON reader gets back
    } cases[] = {
        {"plain ASCII", "PIN 1234 ok.", "PIN 1234 ok.", "PIN 1234 ok."},
        {"empty", "", "", ""},
        {"quotation mark", "say \"hi\"", "say \\u0022hi\\u0022", "say \"hi\""},
        {"backslash", "a\\b", "a\\\\b", "a\\b"},
        {"short escapes", "\n\r\t\b\f", "\\n\\r\\t\\b\\f", "\n\r\t\b\f"},
        {"NUL", std::string("a\0b", 3), "a\\u0000b", std::string("a\0b", 3)},
        {"other controls", "\x01\x0B\x1B\x1F", "\\u0001\\u000B\\u001B\\u001F", "\x01\x0B\x1B\x1F"},
        {"special set", "&'+<>`", "\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060", "&'+<>`"},
        {"DEL", "\x7F", "\\u007F", "\x7F"},
        {"solidus and other punctuation", "a/b=c?d#e%f~", "a/b=c?d#e%f~", "a/b=c?d#e%f~"},
        {"Latin-1", "caf\xC3\xA9", "caf\\u00E9", "caf\xC3\xA9"},
        {"C1 control", "\xC2\x85", "\\u0085", "\xC2\x85"},
        {"Chinese with full-width colon", "PIN \xE9\x8C\xAF\xE8\xAA\xA4\xEF\xBC\x9A" "3",
         "PIN \\u932F\\u8AA4\\uFF1A3", "PIN \xE9\x8C\xAF\xE8\xAA\xA4\xEF\xBC\x9A" "3"},
        {"em dash between blanks", "ReadFailed \xE2\x80\x94 IOError", "ReadFailed \\u2014 IOError",
         "ReadFailed \xE2\x80\x94 IOError"},
        {"last BMP character", "\xEF\xBF\xBF", "\\uFFFF", "\xEF\xBF\xBF"},
        {"astral as surrogate pair", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF", "\xF4\x8F\xBF\xBF"},
        // Ill-formed UTF-8: one U+FFFD per maximal ill-formed part.
        {"stray continuation byte", "a\x80z", "a\\uFFFDz", "a\xEF\xBF\xBDz"},
        {"invalid lead byte", "\xFF", "\\uFFFD", "\xEF\xBF\xBD"},
        {"truncated at end", "a\xE2\x82", "a\\uFFFD", "a\xEF\xBF\xBD"},
        {"truncated before ASCII", "\xF0\x9F\x98x", "\\uFFFDx", "\xEF\xBF\xBDx"},
        {"overlong", "\xC0\xAF", "\\uFFFD\\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = JsonString(c.input);
        EXPECT_EQ(text, "\"" + c.written + "\"");
        EXPECT_TRUE(IsSevenBitAscii(text));
        // Each U+FFFD reads back as the UTF-8 bytes EF BF BD, so the decoded column differs from
        // the input only for ill-formed input.
        EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), c.decoded);
    }
}

// AppendJsonString adds to the end of the string and keeps what was there before.
TEST(JsonString, AppendsToWhatIsThere) {
    std::string out = "x=";
    AppendJsonString(out, "<");
    EXPECT_EQ(out, "x=\"\\u003C\"");
}

// The writer adds no whitespace, and StringOrNull and IntOrNull with an empty optional write null.
TEST(JsonWriter, SuccessfulBridgeResultShape) {
    JsonWriter w;
    w.BeginObject()
        .Key("Ok").Bool(true)
        .Key("ErrorCode").String("Ok")
        .Key("UserMessage").String("")
        .Key("TechnicalDetail").StringOrNull(std::nullopt)
        .Key("Retries").IntOrNull(std::nullopt)
        .Key("TavixError").StringOrNull(std::nullopt)
        .Key("MarkerRewritten").Bool(false)
        .Key("RetryHandle").IntOrNull(std::nullopt)
        .EndObject();
    EXPECT_EQ(w.Text(),
              R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","TechnicalDetail":null,)"
              R"("Retries":null,"TavixError":null,"MarkerRewritten":false,"RetryHandle":null})");
}

TEST(JsonWriter, KeysKeepWrittenOrder) {
    const std::vector<std::string> keys{"Path", "DisplayName", "VendorId", "Alpha", "IsFido2", "Zeta", "A"};
    JsonWriter w;
    w.BeginObject();
    for (const auto& key : keys) w.Key(key).Null();
    w.EndObject();

    // ordered_json keeps the order in which the keys were read; plain nlohmann::json would sort
    // them and hide the writer's order.
    const auto parsed = nlohmann::ordered_json::parse(w.Text());
    std::vector<std::string> read;
    for (const auto& item : parsed.items()) read.push_back(item.key());
    EXPECT_EQ(read, keys);
}

TEST(JsonWriter, DocumentShapes) {
    const struct {
        const char* name;
        std::function<void(JsonWriter&)> write;
        std::string expected;
    } cases[] = {
        {"empty array", [](JsonWriter& w) { w.BeginArray().EndArray(); }, "[]"},
        {"empty object", [](JsonWriter& w) { w.BeginObject().EndObject(); }, "{}"},
        {"check document",
         [](JsonWriter& w) { w.BeginObject().Key("Status").String("Verified").EndObject(); },
         R"({"Status":"Verified"})"},
        {"root null", [](JsonWriter& w) { w.Null(); }, "null"},
        {"root string", [](JsonWriter& w) { w.String("a\"b"); }, R"("a\u0022b")"},
        {"array of objects",
         [](JsonWriter& w) {
             w.BeginArray();
             for (int i = 0; i < 2; ++i) {
                 // 0x8000 + i converted to int16_t wraps to -32768 and -32767, which shows that
                 // Int writes the signed value of a 16-bit argument.
                 w.BeginObject().Key("Path").String("/dev/hidraw" + std::to_string(i))
                     .Key("VendorId").Int(std::int16_t(0x8000 + i)).EndObject();
             }
             w.EndArray();
         },
         R"([{"Path":"/dev/hidraw0","VendorId":-32768},{"Path":"/dev/hidraw1","VendorId":-32767}])"},
        {"nested containers",
         [](JsonWriter& w) {
             w.BeginObject()
                 .Key("a").BeginArray().Int(1).BeginArray().EndArray().BeginObject().EndObject().Null().EndArray()
                 .Key("o").BeginObject().Key("x").Bool(false).Key("y").BeginObject().EndObject().EndObject()
                 .Key("z").String("")
                 .EndObject();
         },
         R"({"a":[1,[],{},null],"o":{"x":false,"y":{}},"z":""})"},
        {"integers",
         [](JsonWriter& w) {
             // Covers the 16-bit wrap (0xABCD gives -21555, 0xFFFF gives -1), the int64 extremes,
             // the uint64 maximum through UInt, and IntOrNull with a value and without.
             w.BeginArray()
                 .Int(0).Int(-1).Int(std::int16_t(0xABCD)).Int(std::int16_t(0xFFFF))
                 .Int(std::numeric_limits<std::int32_t>::min())
                 .Int(std::numeric_limits<std::int64_t>::min())
                 .Int(std::numeric_limits<std::int64_t>::max())
                 .UInt(std::numeric_limits<std::uint64_t>::max())
                 .IntOrNull(std::optional<std::int32_t>(3)).IntOrNull(std::nullopt)
                 .EndArray();
         },
         "[0,-1,-21555,-1,-2147483648,-9223372036854775808,9223372036854775807,"
         "18446744073709551615,3,null]"},
        {"optional text present",
         [](JsonWriter& w) {
             const std::optional<std::string> detail = "x<y";
             w.BeginObject().Key("Detail").StringOrNull(detail).EndObject();
         },
         R"({"Detail":"x\u003Cy"})"},
        {"keys are escaped",
         [](JsonWriter& w) { w.BeginObject().Key("a\"\xC3\xA9").Int(1).EndObject(); },
         R"({"a\u0022\u00E9":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonWriter w;
        c.write(w);
        EXPECT_EQ(w.Text(), c.expected);
        // accept checks that the text is valid JSON without building a value.
        EXPECT_TRUE(nlohmann::json::accept(w.Text()));
    }
}

// {"Status":"Verified"} is 1 + 8 + 1 + 10 + 1 = 21 characters, since the writer emits no spaces.
TEST(JsonWriter, CheckDocumentIsTwentyOneCharacters) {
    JsonWriter w;
    w.BeginObject().Key("Status").String("Verified").EndObject();
    EXPECT_EQ(w.Text().size(), 21u);
}

// Each misuse must throw; Text also throws on an empty writer and on a document whose object is
// still open.
TEST(JsonWriter, MisuseThrowsInsteadOfWritingBrokenJson) {
    const struct {
        const char* name;
        std::function<void(JsonWriter&)> misuse;
    } cases[] = {
        {"value in object without key", [](JsonWriter& w) { w.BeginObject().Int(1); }},
        {"two keys in a row", [](JsonWriter& w) { w.BeginObject().Key("a").Key("b"); }},
        {"key in array", [](JsonWriter& w) { w.BeginArray().Key("a"); }},
        {"key at root", [](JsonWriter& w) { w.Key("a"); }},
        {"object closed as array", [](JsonWriter& w) { w.BeginObject().EndArray(); }},
        {"array closed as object", [](JsonWriter& w) { w.BeginArray().EndObject(); }},
        {"object closed after a bare key", [](JsonWriter& w) { w.BeginObject().Key("a").EndObject(); }},
        {"close with nothing open", [](JsonWriter& w) { w.EndObject(); }},
        {"second root value", [](JsonWriter& w) { w.BeginArray().EndArray().Null(); }},
        {"text of an empty writer", [](JsonWriter& w) { (void)w.Text(); }},
        {"text of an open document", [](JsonWriter& w) { w.BeginObject().Key("a").Int(1); (void)w.Text(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonWriter w;
        EXPECT_THROW(c.misuse(w), JsonWriterError);
    }
}

}  // namespace
}  // namespace tavix
