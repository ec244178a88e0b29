/*
 * Checks SecurePin. FromUtf8Bytes copies the caller's bytes into the pin's own buffer, and
 * ToUtf8NullTerminated re-encodes them as UTF-8 with one trailing zero, putting the replacement
 * character EF BF BD in place of invalid input. An empty pin, a null pointer, a length of zero or
 * below, or a disposed pin gives nothing. Dispose zeroes the buffer and may be called twice.
 */
#include <gtest/gtest.h>

#include <vector>

#include "abstractions/SecurePin.h"

using namespace tavix;

namespace {

// Returns an empty vector when the pin yields nothing; every expected case ends in a zero, so the
// two cannot be confused.
std::vector<std::uint8_t> RoundTrip(std::vector<std::uint8_t> input) {
    const SecurePin pin = SecurePin::FromUtf8Bytes(input.data(), static_cast<std::int32_t>(input.size()));
    const auto out = pin.ToUtf8NullTerminated();
    if (!out) {
        return {};
    }
    return std::vector<std::uint8_t>(out->data(), out->data() + out->size());
}

struct Utf8Case {
    const char* name;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> expected;  // with the terminating zero
};

std::ostream& operator<<(std::ostream& os, const Utf8Case& c) { return os << c.name; }

class SecurePinEncoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(SecurePinEncoding, EncodesBackAsUtf8WithOneZero) { EXPECT_EQ(RoundTrip(GetParam().input), GetParam().expected); }

// A truncated sequence becomes one replacement and the following byte is kept. Overlong and
// surrogate forms are replaced byte by byte. An embedded zero is kept, so the output still has one
// zero added at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecurePinEncoding,
    ::testing::Values(
        Utf8Case{"Ascii", {0x31, 0x32, 0x33, 0x34}, {0x31, 0x32, 0x33, 0x34, 0x00}},
        Utf8Case{"Cjk", {0xE4, 0xB8, 0xAD}, {0xE4, 0xB8, 0xAD, 0x00}},
        Utf8Case{"Astral", {0xF0, 0x9F, 0x98, 0x80}, {0xF0, 0x9F, 0x98, 0x80, 0x00}},
        Utf8Case{"LoneFF", {0xFF}, {0xEF, 0xBF, 0xBD, 0x00}},
        Utf8Case{"TruncatedSequenceIsOneReplacement", {0xE4, 0xB8, 0x41}, {0xEF, 0xBF, 0xBD, 0x41, 0x00}},
        Utf8Case{"OverlongIsReplacedPerByte", {0xC0, 0xAF}, {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x00}},
        Utf8Case{"Surrogate", {0xED, 0xA0, 0x80}, {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x00}},
        Utf8Case{"EmbeddedZeroKept", {0x31, 0x00, 0x32}, {0x31, 0x00, 0x32, 0x00}}),
    [](const auto& info) { return info.param.name; });

TEST(SecurePin, EmptyNullAndDisposedGiveNone) {
    EXPECT_FALSE(SecurePin().ToUtf8NullTerminated());
    EXPECT_FALSE(SecurePin::FromUtf8Bytes(nullptr, 4).ToUtf8NullTerminated());
    const std::uint8_t bytes[] = {0x31};
    EXPECT_FALSE(SecurePin::FromUtf8Bytes(bytes, 0).ToUtf8NullTerminated());
    EXPECT_FALSE(SecurePin::FromUtf8Bytes(bytes, -1).ToUtf8NullTerminated());

    SecurePin pin = SecurePin::FromUtf8Bytes(bytes, 1);
    pin.Dispose();
    EXPECT_TRUE(pin.IsEmpty());
    EXPECT_FALSE(pin.ToUtf8NullTerminated());
    pin.Dispose();  // a second disposal does nothing
}

TEST(SecurePin, DisposeLeavesOnlyZerosInItsBuffer) {
    const std::uint8_t bytes[] = {'9', '8', '7', '6', '5', '4'};
    SecurePin pin = SecurePin::FromUtf8Bytes(bytes, 6);
    // Holds a reference to the pin's own buffer, so its bytes can be read after Dispose.
    const SecureBytes& buffer = pin.BufferForTesting();
    ASSERT_EQ(buffer.size(), 6u);
    EXPECT_EQ(buffer.data()[0], '9');
    pin.Dispose();
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer.data()[i], 0) << "byte " << i;
    }
}

TEST(SecurePin, CallerBytesAreNotTouched) {
    std::uint8_t bytes[] = {'1', '2', '3', '4'};
    const SecurePin pin = SecurePin::FromUtf8Bytes(bytes, 4);
    // The pin reads the input bytes but leaves them unchanged.
    EXPECT_EQ(bytes[0], '1');
    EXPECT_EQ(bytes[3], '4');
}

}  // namespace
