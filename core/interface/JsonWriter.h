#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

// The writer was used out of order (a value without a key, unbalanced
// containers, a second root value, or the text asked for before the end).
class JsonWriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends a UTF-8 text as a JSON string, quotation marks included. The result
// is 7-bit ASCII: \n \r \t \b \f and \\ are written short; the quotation mark,
// other control characters, & ' + < > ` and DEL, and every non-ASCII character
// are written \uXXXX (upper-case hex, UTF-16 code units, so characters beyond
// U+FFFF as a surrogate pair). Ill-formed UTF-8 becomes U+FFFD. The solidus is
// written as it is.
void AppendJsonString(std::string& out, std::string_view utf8);
std::string JsonString(std::string_view utf8);

// Writes one compact JSON document (no white space between tokens). Object
// members come out in the order they are written, and absent values are
// written as null, never left out.
//
//   JsonWriter w;
//   w.BeginObject().Key("Ok").Bool(true).Key("Detail").StringOrNull(std::nullopt).EndObject();
//   w.Text();  // {"Ok":true,"Detail":null}
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();

    // The next member's key; only directly inside an object.
    JsonWriter& Key(std::string_view name);

    JsonWriter& String(std::string_view utf8);
    JsonWriter& Null();
    JsonWriter& Bool(bool value);
    JsonWriter& Int(std::int64_t value);
    JsonWriter& UInt(std::uint64_t value);
    JsonWriter& StringOrNull(const std::optional<std::string_view>& utf8);
    JsonWriter& IntOrNull(const std::optional<std::int64_t>& value);

    // The finished document; throws JsonWriterError while it is incomplete.
    const std::string& Text() const;

private:
    struct Container {
        bool isObject;
        bool empty = true;
        bool awaitingValue = false;  // objects: a key was written
    };

    void BeforeValue();
    void Open(char bracket, bool isObject);
    void Close(char bracket, bool isObject);

    std::string out_;
    std::vector<Container> open_;
    bool rootStarted_ = false;
};

}  // namespace tavix
