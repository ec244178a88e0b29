/*
 * Writes compact JSON text into one growing buffer. A stack of open containers tracks the writer's
 * position: every value call passes through BeforeValue, which places array commas, checks that an
 * object value follows a key and allows only one root value, while Key writes object commas and
 * marks the member as awaiting its value. Close checks the kind of container and that no key is
 * left without a value. Text hands the buffer out only once a root was written and every container
 * is closed. Strings go through AppendJsonString, which copies plain ASCII runs whole and escapes
 * the rest after decoding with utf8::Next.
 */
#include "interface/JsonWriter.h"

#include <charconv>

#include "abstractions/Utf8.h"

namespace tavix {

namespace {

void AppendUnicodeEscape(std::string& out, std::uint32_t unit) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += "\\u";
    out.push_back(hex[(unit >> 12) & 0xF]);
    out.push_back(hex[(unit >> 8) & 0xF]);
    out.push_back(hex[(unit >> 4) & 0xF]);
    out.push_back(hex[unit & 0xF]);
}

bool NeedsUnicodeEscape(char32_t c) {
    switch (c) {
        case U'"': case U'&': case U'\'': case U'+': case U'<': case U'>': case U'`':
            return true;
        default:
            return c < 0x20 || c >= 0x7F;
    }
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
    // Twenty-four characters hold any 64-bit value: the longest, the smallest int64, is 20
    // characters with its sign. So to_chars always succeeds here and result.ptr marks the end of
    // the digits.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        // Runs of ASCII that stand as they are are copied whole.
        std::size_t plain = pos;
        // Tested byte by byte, so a byte of 0x80 or above counts as needing an escape and ends the
        // run at the lead byte of any multi-byte sequence, which is then decoded whole below.
        while (plain < utf8.size() && utf8[plain] != '\\' &&
               !NeedsUnicodeEscape(static_cast<unsigned char>(utf8[plain]))) {
            ++plain;
        }
        out.append(utf8.data() + pos, plain - pos);
        pos = plain;
        if (pos == utf8.size()) {
            break;
        }
        // Decodes one whole character starting at pos and moves pos past it, so each loop turn
        // either copies a run or consumes at least one character.
        const char32_t c = utf8::Next(utf8, pos);
        switch (c) {
            case U'\n': out += "\\n"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\b': out += "\\b"; continue;
            case U'\f': out += "\\f"; continue;
            case U'\\': out += "\\\\"; continue;
            default: break;
        }
        if (!NeedsUnicodeEscape(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c <= 0xFFFF) {
            AppendUnicodeEscape(out, c);
        } else {
            const std::uint32_t v = c - 0x10000;
            AppendUnicodeEscape(out, 0xD800 + (v >> 10));
            AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out.push_back('"');
}

std::string JsonString(std::string_view utf8) {
    std::string out;
    AppendJsonString(out, utf8);
    return out;
}

// At top level, the first value starts the root and any later value throws. Inside an object the
// pending key is consumed, because Key has already written the comma. Inside an array, a comma
// goes before every element except the first.
void JsonWriter::BeforeValue() {
    if (open_.empty()) {
        if (rootStarted_) {
            throw JsonWriterError("JSON document already has a root value");
        }
        rootStarted_ = true;
        return;
    }
    Container& top = open_.back();
    if (top.isObject) {
        if (!top.awaitingValue) {
            throw JsonWriterError("JSON object member written without a key");
        }
        top.awaitingValue = false;
    } else {
        if (!top.empty) {
            out_.push_back(',');
        }
        top.empty = false;
    }
}

// The new container counts as a value of its parent, so BeforeValue runs before the bracket is
// written and before the container is pushed.
void JsonWriter::Open(char bracket, bool isObject) {
    BeforeValue();
    out_.push_back(bracket);
    open_.push_back(Container{isObject});
}

// Throws on a kind mismatch, such as EndArray while an object is innermost, and on closing an
// object whose last key has no value, so a dangling {"a": is never emitted.
void JsonWriter::Close(char bracket, bool isObject) {
    if (open_.empty() || open_.back().isObject != isObject) {
        throw JsonWriterError(isObject ? "no JSON object to close" : "no JSON array to close");
    }
    if (open_.back().awaitingValue) {
        throw JsonWriterError("JSON object closed after a key without a value");
    }
    open_.pop_back();
    out_.push_back(bracket);
}

JsonWriter& JsonWriter::BeginObject() {
    Open('{', true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    Close('}', true);
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Open('[', false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    Close(']', false);
    return *this;
}

// Allowed only directly inside an object and not while a key still waits for its value. Keys are
// escaped exactly like string values.
JsonWriter& JsonWriter::Key(std::string_view name) {
    if (open_.empty() || !open_.back().isObject || open_.back().awaitingValue) {
        throw JsonWriterError("JSON key written outside an object member position");
    }
    Container& top = open_.back();
    if (!top.empty) {
        out_.push_back(',');
    }
    top.empty = false;
    top.awaitingValue = true;
    AppendJsonString(out_, name);
    out_.push_back(':');
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    AppendJsonString(out_, utf8);
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    AppendInteger(out_, value);
    return *this;
}

JsonWriter& JsonWriter::UInt(std::uint64_t value) {
    BeforeValue();
    AppendInteger(out_, value);
    return *this;
}

// An absent value is written as null, never left out, so every member appears in the document.
JsonWriter& JsonWriter::StringOrNull(const std::optional<std::string_view>& utf8) {
    return utf8 ? String(*utf8) : Null();
}

JsonWriter& JsonWriter::IntOrNull(const std::optional<std::int64_t>& value) {
    return value ? Int(*value) : Null();
}

// An empty writer throws because no root was written, and so does one with a container still open,
// such as after BeginObject alone.
const std::string& JsonWriter::Text() const {
    if (!rootStarted_ || !open_.empty()) {
        throw JsonWriterError("JSON document is incomplete");
    }
    return out_;
}

}  // namespace tavix
