// Feeds arbitrary text to the rescue-code parser: it must never crash or read
// out of bounds, and whatever it accepts must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/TavixRescueCode.h"

namespace {

using tavix::Bytes;
using tavix::RescueCodeParse;
using tavix::TavixRescueCode;

// The seeds in corpus/rescue_code are valid codes under this check tag
// ("Tavix-fuzz-tag01"), so the fuzzer starts from the accepting paths.
const Bytes kTag{0x54, 0x61, 0x76, 0x69, 0x78, 0x2D, 0x66, 0x75,
                 0x7A, 0x7A, 0x2D, 0x74, 0x61, 0x67, 0x30, 0x31};

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

void CheckDecode(std::string_view text, std::uint8_t kind, std::size_t length) {
    Bytes payload;
    const RescueCodeParse result = TavixRescueCode::Decode(text, kind, length, payload, kTag);
    if (result != RescueCodeParse::Ok) {
        Require(payload.empty());
        return;
    }
    Require(payload.size() == length - 4);
    Bytes again;
    Require(TavixRescueCode::Decode(TavixRescueCode::Encode(kind, payload, kTag), kind, length, again,
                                    kTag) == RescueCodeParse::Ok);
    Require(again == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto bytes = TavixRescueCode::FromBase32(text)) {
        Require(TavixRescueCode::FromBase32(TavixRescueCode::ToBase32(*bytes)) == *bytes ||
                bytes->empty());
    }
    CheckDecode(text, TavixRescueCode::RequestKind, TavixRescueCode::RequestCodeLength);
    CheckDecode(text, TavixRescueCode::RescueKind, TavixRescueCode::RescueCodeLength);
    (void)TavixRescueCode::ProductCode(text);
    return 0;
}
