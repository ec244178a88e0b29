#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abstractions/Bytes.h"
#include "services/FormatError.h"

namespace tavix {

// Result of decoding a typed code.
enum class RescueCodeParse : std::int32_t {
    Ok = 0,
    Malformed = 1,
    ChecksumMismatch = 2,
    WrongKind = 3,
    UnsupportedVersion = 4,
};

// The value's name ("ChecksumMismatch"); "Unknown" for a value outside the enumeration.
std::string_view ToString(RescueCodeParse value);

// The two short codes exchanged with the maker during a rescue:
//   version (1) | kind | payload | check (2 bytes)
// written in Crockford base32 with a dash after every 5 characters. The request
// code carries the key's compressed factory public key and its product code; the
// rescue code carries the maker's 64-byte marker signature. The check only
// catches typing mistakes.
//
// Every operation that needs the check tag has an overload that takes it and
// one that reads CoreSettings::Current().RescueCheckTag.
class TavixRescueCode {
public:
    static constexpr std::uint8_t Version = 1;
    static constexpr std::uint8_t RequestKind = 0x51;
    static constexpr std::uint8_t RescueKind = 0x52;
    static constexpr std::size_t CheckLength = 2;
    static constexpr std::size_t RequestPayloadLength = 34;
    static constexpr std::size_t RescuePayloadLength = 64;
    static constexpr std::size_t RequestCodeLength = 2 + RequestPayloadLength + CheckLength;  // 38
    static constexpr std::size_t RescueCodeLength = 2 + RescuePayloadLength + CheckLength;    // 68
    static constexpr std::string_view Alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

    // The request code for a key (X || Y, 64 bytes) and its product code.
    // Throws ArgumentError (parameter "publicKeyXy") for another length.
    static std::string EncodeRequest(ByteSpan publicKeyXy, std::uint8_t productCode);
    static std::string EncodeRequest(ByteSpan publicKeyXy, std::uint8_t productCode, ByteSpan checkTag);

    // major * 10 + minor from a product string ending in "v<d>.<d>" (trailing
    // white space allowed, case-sensitive); 0 when it does not or is absent.
    static std::uint8_t ProductCode(std::optional<std::string_view> productString);

    // The text form of version | kind | payload | check.
    static std::string Encode(std::uint8_t kind, ByteSpan payload);
    static std::string Encode(std::uint8_t kind, ByteSpan payload, ByteSpan checkTag);

    // Decodes what a person typed. Never throws; payload is the code's payload on
    // Ok and empty otherwise.
    static RescueCodeParse Decode(std::string_view text, std::uint8_t expectedKind,
                                  std::size_t expectedLength, Bytes& payload);
    static RescueCodeParse Decode(std::string_view text, std::uint8_t expectedKind,
                                  std::size_t expectedLength, Bytes& payload, ByteSpan checkTag);

    // The last two bytes equal the check of the bytes before them.
    static bool ChecksumOk(ByteSpan codeBytes);
    static bool ChecksumOk(ByteSpan codeBytes, ByteSpan checkTag);

    // First two bytes of SHA-256(checkTag || bytes).
    static Bytes Checksum(ByteSpan bytes);
    static Bytes Checksum(ByteSpan bytes, ByteSpan checkTag);

    // Plain base32 (no dashes), most significant bit first, the last character
    // padded with zero bits.
    static std::string ToBase32(ByteSpan bytes);

    // Tolerant reading: dashes and white space (Unicode) are skipped anywhere,
    // letters in either case, I/L read as 1 and O as 0. None for an empty or
    // blank text, any other character, invalid UTF-8, or left-over bits that do
    // not form zero padding.
    static std::optional<Bytes> FromBase32(std::string_view text);

    // Inserts a dash after every 5 characters (none at the end).
    static std::string Group(std::string_view base32);
};

}  // namespace tavix
