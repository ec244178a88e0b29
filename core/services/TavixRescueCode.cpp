/*
 * Builds and reads the two typed rescue codes. Encode lays out version, kind and payload, appends
 * the first two bytes of SHA-256(checkTag || those bytes), writes the result in the class's
 * 32-character alphabet and groups it with dashes. Decode runs the reverse path through FromBase32
 * and ChecksumOk and sorts each bad entry into one RescueCodeParse value. No state is kept between
 * calls.
 */
#include "services/TavixRescueCode.h"

#include <openssl/evp.h>

#include <memory>
#include <regex>

#include "abstractions/CoreSettings.h"
#include "abstractions/Utf8.h"

namespace tavix {

std::string_view ToString(RescueCodeParse value) {
    switch (value) {
        case RescueCodeParse::Ok: return "Ok";
        case RescueCodeParse::Malformed: return "Malformed";
        case RescueCodeParse::ChecksumMismatch: return "ChecksumMismatch";
        case RescueCodeParse::WrongKind: return "WrongKind";
        case RescueCodeParse::UnsupportedVersion: return "UnsupportedVersion";
    }
    return "Unknown";
}

namespace {

// Read afresh on every call, so the tag-less overloads follow whatever settings are current at
// that moment.
ByteSpan SettingsTag() {
    return CoreSettings::Current().RescueCheckTag;
}

// Value of a base32 character, or -1 outside the alphabet. Case-insensitive;
// the look-alikes I and L read as 1, O as 0.
int Base32Value(char32_t c) {
    if (c >= U'a' && c <= U'z') {
        c = c - U'a' + U'A';
    }
    if (c == U'I' || c == U'L') return 1;
    if (c == U'O') return 0;
    // Non-ASCII code points are refused here because the narrowing cast below would otherwise fold
    // them onto an ASCII byte and accept them.
    if (c >= 0x80) return -1;
    const auto at = TavixRescueCode::Alphabet.find(static_cast<char>(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string TavixRescueCode::EncodeRequest(ByteSpan publicKeyXy, std::uint8_t productCode) {
    return EncodeRequest(publicKeyXy, productCode, SettingsTag());
}

std::string TavixRescueCode::EncodeRequest(ByteSpan publicKeyXy, std::uint8_t productCode,
                                           ByteSpan checkTag) {
    if (publicKeyXy.size() != 64) {
        throw ArgumentError("公鑰必須是 64 bytes（x‖y）", "publicKeyXy");
    }
    Bytes payload;
    payload.reserve(RequestPayloadLength);
    // SEC1 compressed form: prefix 0x03 when Y is odd, 0x02 when even, then X; with the product
    // byte the payload is 1 + 32 + 1 = 34 bytes, RequestPayloadLength.
    payload.push_back((publicKeyXy[63] & 1) != 0 ? 0x03 : 0x02);
    payload.insert(payload.end(), publicKeyXy.begin(), publicKeyXy.begin() + 32);
    payload.push_back(productCode);
    // 38 bytes make 304 bits, so 61 characters (the last holding 4 data bits and one zero pad bit)
    // plus 12 dashes, 73 characters in all.
    return Encode(RequestKind, payload, checkTag);
}

std::uint8_t TavixRescueCode::ProductCode(std::optional<std::string_view> productString) {
    if (!productString) {
        return 0;
    }
    static const std::regex pattern(R"(v(\d)\.(\d)\s*$)");

    // A match is "v<d>.<d>" right before the trailing white space, so only that
    // tail is handed to the matcher: its work (and recursion) stays small
    // whatever the length of the input.
    static constexpr std::string_view regexSpace = " \t\n\v\f\r";  // \s of the pattern
    const std::string_view text = *productString;
    std::size_t end = text.size();
    while (end > 0 && regexSpace.find(text[end - 1]) != std::string_view::npos) {
        --end;
    }
    // Four characters hold exactly "v<d>.<d>". Example: "Key v1.2\n" trims to end 8, tail "v1.2",
    // code 12; a longer version such as "v10.2" leaves the tail "10.2" with no "v" and gives 0.
    const std::size_t begin = end > 4 ? end - 4 : 0;
    const std::string tail(text.substr(begin, end - begin));

    std::smatch match;
    if (!std::regex_search(tail, match, pattern)) {
        return 0;
    }
    const int major = match[1].str()[0] - '0';
    const int minor = match[2].str()[0] - '0';
    return static_cast<std::uint8_t>(major * 10 + minor);
}

std::string TavixRescueCode::Encode(std::uint8_t kind, ByteSpan payload) {
    return Encode(kind, payload, SettingsTag());
}

std::string TavixRescueCode::Encode(std::uint8_t kind, ByteSpan payload, ByteSpan checkTag) {
    Bytes code;
    code.reserve(2 + payload.size() + CheckLength);
    code.push_back(Version);
    code.push_back(kind);
    code.insert(code.end(), payload.begin(), payload.end());
    // The check covers version and kind as well as the payload, so a changed version or kind byte
    // also fails ChecksumOk.
    const Bytes check = Checksum(code, checkTag);
    code.insert(code.end(), check.begin(), check.end());
    return Group(ToBase32(code));
}

RescueCodeParse TavixRescueCode::Decode(std::string_view text, std::uint8_t expectedKind,
                                        std::size_t expectedLength, Bytes& payload) {
    return Decode(text, expectedKind, expectedLength, payload, SettingsTag());
}

RescueCodeParse TavixRescueCode::Decode(std::string_view text, std::uint8_t expectedKind,
                                        std::size_t expectedLength, Bytes& payload,
                                        ByteSpan checkTag) {
    payload.clear();
    const std::optional<Bytes> bytes = FromBase32(text);

    // The length test comes before any indexing, and an expectedLength of at least 2 + CheckLength
    // keeps header and check in range. The checksum is tested before version and kind, so a typing
    // mistake reports ChecksumMismatch rather than a misleading kind or version.
    if (bytes && bytes->size() == expectedLength && expectedLength >= 2 + CheckLength) {
        if (!ChecksumOk(*bytes, checkTag)) return RescueCodeParse::ChecksumMismatch;
        if ((*bytes)[0] != Version) return RescueCodeParse::UnsupportedVersion;
        if ((*bytes)[1] != expectedKind) return RescueCodeParse::WrongKind;
        payload.assign(bytes->begin() + 2, bytes->end() - CheckLength);
        return RescueCodeParse::Ok;
    }

    // A well-formed code of the other kind (a request code typed where the
    // rescue code belongs, or the reverse) is told apart from garbage.
    const bool expectsRequest = expectedKind == RequestKind;
    // Any expectedKind other than RequestKind is paired with the request code as its counterpart.
    const std::uint8_t otherKind = expectsRequest ? RescueKind : RequestKind;
    const std::size_t otherLength = expectsRequest ? RescueCodeLength : RequestCodeLength;
    if (bytes && bytes->size() == otherLength && (*bytes)[1] == otherKind &&
        ChecksumOk(*bytes, checkTag)) {
        return RescueCodeParse::WrongKind;
    }
    return RescueCodeParse::Malformed;
}

bool TavixRescueCode::ChecksumOk(ByteSpan codeBytes) {
    return ChecksumOk(codeBytes, SettingsTag());
}

bool TavixRescueCode::ChecksumOk(ByteSpan codeBytes, ByteSpan checkTag) {
    if (codeBytes.size() < CheckLength) {
        return false;
    }
    const std::size_t body = codeBytes.size() - CheckLength;
    const Bytes check = Checksum(codeBytes.first(body), checkTag);
    return check[0] == codeBytes[body] && check[1] == codeBytes[body + 1];
}

Bytes TavixRescueCode::Checksum(ByteSpan bytes) {
    return Checksum(bytes, SettingsTag());
}

Bytes TavixRescueCode::Checksum(ByteSpan bytes, ByteSpan checkTag) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), checkTag.data(), checkTag.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 of the rescue code check failed");
    }
    // Only the first CheckLength bytes of the 32-byte digest are kept, enough to catch typing
    // mistakes.
    return Bytes(digest, digest + CheckLength);
}

std::string TavixRescueCode::ToBase32(ByteSpan bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const std::uint8_t byte : bytes) {
        // Between bytes at most 4 bits wait, plus 8 new ones, so 12 bits (0xFFF) hold all that is
        // pending. Trace: version 0x01 then kind 0x51 give bits 00000 00101 01000, so every
        // request code starts "058", and every rescue code (kind 0x52) starts "059".
        buffer = ((buffer << 8) | byte) & 0xFFF;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(Alphabet[(buffer >> bits) & 31]);
        }
    }
    // Leftover bits move to the top of a final character with zero low bits; FromBase32 demands
    // those zeros back.
    if (bits > 0) {
        out.push_back(Alphabet[(buffer << (5 - bits)) & 31]);
    }
    return out;
}

std::optional<Bytes> TavixRescueCode::FromBase32(std::string_view text) {
    Bytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    bool sawCharacter = false;  // anything but white space

    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::Next(text, pos);
        if (utf8::IsWhiteSpace(c)) {
            continue;
        }
        sawCharacter = true;
        // A dash counts for sawCharacter, so a text of only dashes yields an empty byte vector
        // rather than none; Decode then rejects it by length.
        if (c == U'-') {
            continue;
        }
        const int value = Base32Value(c);
        if (value < 0) {
            return std::nullopt;
        }
        buffer = ((buffer << 5) | static_cast<std::uint32_t>(value)) & 0xFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }

    // Five or more leftover bits would be a whole character with no byte behind it, and a set pad
    // bit means ToBase32 could not have written the text; both are refused. For a 61-character
    // request code, 305 bits give 38 bytes and one pad bit that must be 0.
    if (!sawCharacter || bits >= 5 || (buffer & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

std::string TavixRescueCode::Group(std::string_view base32) {
    std::string out;
    out.reserve(base32.size() + base32.size() / 5);
    for (std::size_t i = 0; i < base32.size(); ++i) {
        // Dashes go before positions 5, 10, … and never first or last, so 61 characters get 12
        // dashes.
        if (i > 0 && i % 5 == 0) {
            out.push_back('-');
        }
        out.push_back(base32[i]);
    }
    return out;
}

}  // namespace tavix
