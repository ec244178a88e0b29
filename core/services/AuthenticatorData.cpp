/*
 * Parses WebAuthn authenticator data. Parse copies the 32-byte rpIdHash, the flags byte and the
 * big-endian signature counter from the fixed 37-byte prefix. It then hands the rest to a
 * CborReader, which walks the optional attested credential data and extensions map. The reader
 * keeps one position into the span: every Read* consumes a head through ReadHead and bounds-checks
 * payloads through Take, and Skip steps over whole items without interpreting them. Truncated,
 * malformed or trailing input ends in a FormatError.
 */
#include "services/AuthenticatorData.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "abstractions/Utf8.h"

namespace tavix {

namespace {

constexpr const char* kTooShort = "authenticatorData 太短";
constexpr const char* kTrailing = "authenticatorData 後面有多餘資料";
constexpr const char* kIncomplete = "CBOR 資料不完整";
constexpr const char* kIndefinite = "不支援不定長度的 CBOR";
constexpr const char* kLengthTooLarge = "CBOR 長度過大";
constexpr const char* kTooDeep = "CBOR 巢狀層數過深";
constexpr const char* kExpectMap = "預期 CBOR map";
constexpr const char* kExpectText = "預期 CBOR text";
constexpr const char* kExpectUInt = "預期 CBOR 非負整數";
constexpr const char* kExpectBool = "預期 CBOR bool";

constexpr int kMajorUInt = 0;
constexpr int kMajorNegInt = 1;
constexpr int kMajorBytes = 2;
constexpr int kMajorText = 3;
constexpr int kMajorArray = 4;
constexpr int kMajorMap = 5;
constexpr int kMajorTag = 6;
constexpr int kMajorSimple = 7;

constexpr std::uint64_t kSimpleFalse = 20;
constexpr std::uint64_t kSimpleTrue = 21;

}  // namespace

// ---- CborReader ----

std::size_t AuthenticatorData::CborReader::Take(std::uint64_t n) {
    // pos_ never passes data_.size(), so this cannot underflow. n stays 64-bit until compared, so
    // a huge CBOR length is rejected rather than truncated by the cast. Example: size 10, pos 8
    // and n 3 give remaining 2, which throws.
    const std::size_t remaining = data_.size() - pos_;
    if (n > remaining) {
        throw FormatError(kTooShort);
    }
    const std::size_t start = pos_;
    pos_ += static_cast<std::size_t>(n);
    return start;
}

int AuthenticatorData::CborReader::PeekMajor() const {
    if (AtEnd()) {
        throw FormatError(kIncomplete);
    }
    return data_[pos_] >> 5;
}

Bytes AuthenticatorData::CborReader::ReadRaw(std::int64_t n) {
    // A negative request becomes a FormatError instead of a huge unsigned count.
    if (n < 0) {
        throw FormatError(kTooShort);
    }
    const std::size_t start = Take(static_cast<std::uint64_t>(n));
    return Bytes(data_.begin() + static_cast<std::ptrdiff_t>(start),
                 data_.begin() + static_cast<std::ptrdiff_t>(pos_));
}

std::pair<std::uint64_t, int> AuthenticatorData::CborReader::ReadHead() {
    if (AtEnd()) {
        throw FormatError(kIncomplete);
    }
    // The low five bits are the additional info. Values below 24 are the argument itself, and 24
    // to 27 mean 1, 2, 4 or 8 big-endian bytes follow. Every value above 27 is rejected with the
    // indefinite-length message.
    const std::uint8_t initial = data_[pos_++];
    const int major = initial >> 5;
    const int info = initial & 0x1F;
    if (info < 24) {
        return {static_cast<std::uint64_t>(info), major};
    }
    if (info > 27) {
        throw FormatError(kIndefinite);
    }
    const std::size_t width = std::size_t{1} << (info - 24);  // 1, 2, 4 or 8
    const std::size_t start = Take(width);
    std::uint64_t argument = 0;
    // Big-endian accumulation: info 25 followed by bytes 0x01 0x2C gives width 2 and argument 300.
    for (std::size_t i = 0; i < width; ++i) {
        argument = (argument << 8) | data_[start + i];
    }
    return {argument, major};
}

std::int32_t AuthenticatorData::CborReader::Len(std::uint64_t argument) {
    // Lengths are capped at INT32_MAX so they fit the signed 32-bit counts callers loop over; Take
    // still checks that they fit the data.
    if (argument > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        throw FormatError(kLengthTooLarge);
    }
    return static_cast<std::int32_t>(argument);
}

std::int32_t AuthenticatorData::CborReader::ReadMapHeader() {
    const auto [argument, major] = ReadHead();
    if (major != kMajorMap) {
        throw FormatError(kExpectMap);
    }
    return Len(argument);
}

std::string AuthenticatorData::CborReader::ReadText() {
    const auto [argument, major] = ReadHead();
    if (major != kMajorText) {
        throw FormatError(kExpectText);
    }
    const std::size_t start = Take(static_cast<std::uint64_t>(Len(argument)));
    // The text bytes are viewed in place and copied only through utf8::Sanitize, so the key Parse
    // compares is the sanitized form.
    const std::string_view raw(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
    return utf8::Sanitize(raw);
}

std::uint64_t AuthenticatorData::CborReader::ReadUInt() {
    const auto [argument, major] = ReadHead();
    if (major != kMajorUInt || argument > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw FormatError(kExpectUInt);
    }
    return argument;
}

bool AuthenticatorData::CborReader::ReadBool() {
    const auto [argument, major] = ReadHead();
    if (major != kMajorSimple || (argument != kSimpleFalse && argument != kSimpleTrue)) {
        throw FormatError(kExpectBool);
    }
    return argument == kSimpleTrue;
}

void AuthenticatorData::CborReader::Skip() { SkipAt(0); }

void AuthenticatorData::CborReader::SkipAt(int depth) {
    // Depth counts nesting below the item Skip started on, with the outermost call at 0, so 33
    // levels in all are accepted.
    if (depth > MaxCborDepth) {
        throw FormatError(kTooDeep);
    }
    const auto [argument, major] = ReadHead();
    switch (major) {
        case kMajorUInt:
        case kMajorNegInt:
        // For simple values and floats, ReadHead has already consumed any 1 to 8 following bytes,
        // so nothing is left to skip.
        case kMajorSimple:
            return;
        case kMajorBytes:
        case kMajorText:
            Take(static_cast<std::uint64_t>(Len(argument)));
            return;
        case kMajorArray:
            // Every item takes at least one byte, so a count beyond the data
            // ends at the end of the data rather than looping on.
            for (std::uint64_t i = 0; i < argument; ++i) {
                SkipAt(depth + 1);
            }
            return;
        case kMajorMap:
            // Each map entry is two items, key then value, both one level deeper.
            for (std::uint64_t i = 0; i < argument; ++i) {
                SkipAt(depth + 1);
                SkipAt(depth + 1);
            }
            return;
        case kMajorTag:
            SkipAt(depth + 1);
            return;
        default:
            return;
    }
}

// ---- AuthenticatorData ----

AuthenticatorData AuthenticatorData::Parse(ByteSpan data) {
    // Flags sit at offset 32 and the counter at 33 to 36, so fewer than 37 bytes cannot be read.
    if (data.size() < FixedLength) {
        throw FormatError(kTooShort);
    }
    AuthenticatorData result;
    std::copy_n(data.begin(), result.rpIdHash_.size(), result.rpIdHash_.begin());
    result.flags_ = data[32];
    // Bytes 00 00 01 02 give a sign count of 258.
    result.signCount_ = (std::uint32_t{data[33]} << 24) | (std::uint32_t{data[34]} << 16) |
                        (std::uint32_t{data[35]} << 8) | std::uint32_t{data[36]};

    CborReader reader(data.subspan(FixedLength));

    if ((result.flags_ & FlagAttestedCredential) != 0) {
        // 16 bytes of AAGUID, then a big-endian credential id length; 0x00 0x40 in the last two
        // bytes gives 64.
        const Bytes aaguidAndLength = reader.ReadRaw(18);
        const std::int64_t length = (std::int64_t{aaguidAndLength[16]} << 8) | aaguidAndLength[17];
        result.credentialId_ = reader.ReadRaw(length);
        reader.Skip();  // the COSE public key, not interpreted here
    }

    if ((result.flags_ & FlagExtensionData) != 0) {
        const std::int32_t count = reader.ReadMapHeader();
        // Duplicate keys are not rejected; a later credProtect or hmac-secret overwrites an
        // earlier one.
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string key = reader.ReadText();
            if (key == "credProtect") {
                result.credProtect_ = reader.ReadUInt();
            } else if (key == "hmac-secret") {
                // An hmac-secret output that is not a simple value is skipped, leaving HmacSecret
                // empty; a simple value other than true or false throws from ReadBool.
                if (reader.PeekMajor() == kMajorSimple) {
                    result.hmacSecret_ = reader.ReadBool();
                } else {
                    reader.Skip();
                }
            } else {
                reader.Skip();
            }
        }
    }

    // Bytes left over when both flag bits are clear, or anything after the extensions map, are
    // rejected here.
    if (!reader.AtEnd()) {
        throw FormatError(kTrailing);
    }
    return result;
}

}  // namespace tavix
