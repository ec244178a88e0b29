/*
 * Checks the FIDO error model. A table maps native status codes to FidoNativeError kinds, and
 * ToString and FidoErrorMapper give each kind a name and a user text. CtapStatusNames renders
 * codes as hex, decimal and name, and FidoErrorText falls back to a generic text when its provider
 * is missing, throws or returns nothing. FidoException builds its message from that text, and two
 * normalizers fold timeout codes. The provider is global, so tests set it explicitly and clear it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "abstractions/FidoErrors.h"

using namespace tavix;

namespace {

// One row of the code-to-kind table.
struct MapCase {
    int code;
    FidoNativeError kind;
};

// Names the case by its code in gtest's parameter output.
std::ostream& operator<<(std::ostream& os, const MapCase& c) { return os << "code " << c.code; }

class ToNativeErrorTable : public ::testing::TestWithParam<MapCase> {};

TEST_P(ToNativeErrorTable, MapsCodeToKind) {
    EXPECT_EQ(FidoErrorMapper::ToNativeError(GetParam().code), GetParam().kind) << "code " << GetParam().code;
}

// 1 to 4 all map to DeviceDisconnected, while 5 to 8, negatives other than -2, and 0x40 map to
// Unknown. Several kinds have two codes, such as 0x2F and 0x3A for ActionTimeout.
INSTANTIATE_TEST_SUITE_P(
    AllRows, ToNativeErrorTable,
    ::testing::Values(MapCase{0, FidoNativeError::Ok}, MapCase{-2, FidoNativeError::NotFound},
                      MapCase{-1, FidoNativeError::Unknown}, MapCase{-3, FidoNativeError::Unknown},
                      MapCase{1, FidoNativeError::DeviceDisconnected}, MapCase{2, FidoNativeError::DeviceDisconnected},
                      MapCase{3, FidoNativeError::DeviceDisconnected}, MapCase{4, FidoNativeError::DeviceDisconnected},
                      MapCase{5, FidoNativeError::Unknown}, MapCase{6, FidoNativeError::Unknown},
                      MapCase{7, FidoNativeError::Unknown}, MapCase{8, FidoNativeError::Unknown},
                      MapCase{9, FidoNativeError::InternalError}, MapCase{0x19, FidoNativeError::CredentialExcluded},
                      MapCase{0x22, FidoNativeError::InvalidCredential}, MapCase{0x26, FidoNativeError::Unsupported},
                      MapCase{0x2B, FidoNativeError::Unsupported}, MapCase{0x27, FidoNativeError::NotAllowed},
                      MapCase{0x30, FidoNativeError::NotAllowed}, MapCase{0x28, FidoNativeError::KeyStoreFull},
                      MapCase{0x2D, FidoNativeError::Cancelled}, MapCase{0x2E, FidoNativeError::NoCredentials},
                      MapCase{0x2F, FidoNativeError::ActionTimeout}, MapCase{0x3A, FidoNativeError::ActionTimeout},
                      MapCase{0x31, FidoNativeError::PinInvalid}, MapCase{0x32, FidoNativeError::PinBlocked},
                      MapCase{0x33, FidoNativeError::PinAuthBlocked}, MapCase{0x34, FidoNativeError::PinAuthBlocked},
                      MapCase{0x35, FidoNativeError::PinNotSet}, MapCase{0x36, FidoNativeError::PinRequired},
                      MapCase{0x37, FidoNativeError::PinPolicyViolation},
                      MapCase{0x38, FidoNativeError::PinTokenExpired}, MapCase{0x3C, FidoNativeError::UvBlocked},
                      MapCase{0x3F, FidoNativeError::UvInvalid}, MapCase{0x40, FidoNativeError::Unknown}));

TEST(ErrorModel, KindNamesFollowTheEnumeration) {
    // The list follows the enum's numbering from 0, so the 22 names cover values 0 to 21.
    const char* names[] = {"Ok",           "DeviceDisconnected", "InternalError",      "PinInvalid",
                           "PinBlocked",   "PinNotSet",          "PinRequired",        "PinAuthBlocked",
                           "PinPolicyViolation", "PinTokenExpired", "NotAllowed",      "ActionTimeout",
                           "Cancelled",    "Unsupported",        "NoCredentials",      "NotFound",
                           "InvalidCredential", "KeyStoreFull",  "CredentialExcluded", "UvBlocked",
                           "UvInvalid",    "Unknown"};
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(ToString(static_cast<FidoNativeError>(i)), names[i]);
    }
    EXPECT_EQ(ToString(static_cast<FidoNativeError>(99)), "Unknown");
}

TEST(ErrorModel, MapPairsKindWithItsText) {
    // Map pairs the user text with the kind, and Ok carries an empty text.
    EXPECT_EQ(FidoErrorMapper::Map(0), std::make_pair(std::string(), FidoNativeError::Ok));
    EXPECT_EQ(FidoErrorMapper::Map(0x31), std::make_pair(std::string("PIN 輸入不正確"), FidoNativeError::PinInvalid));
    const std::string unknown = "發生未知錯誤，請查看下方技術詳情。";
    EXPECT_EQ(FidoErrorMapper::Map(-1), std::make_pair(unknown, FidoNativeError::Unknown));
    EXPECT_EQ(FidoErrorMapper::Map(5), std::make_pair(unknown, FidoNativeError::Unknown));
    EXPECT_EQ(FidoErrorMapper::Map(-2).first, "找不到指定項目，可能已被刪除或不存在。");
    EXPECT_EQ(FidoErrorMapper::ToUserMessage(FidoNativeError::Unknown), unknown);
    // Values outside the enum, here 22 and -1, fall back to the unknown text.
    EXPECT_EQ(FidoErrorMapper::ToUserMessage(static_cast<FidoNativeError>(22)), unknown);
    EXPECT_EQ(FidoErrorMapper::ToUserMessage(static_cast<FidoNativeError>(-1)), unknown);
    EXPECT_EQ(FidoErrorMapper::ToUserMessage(FidoNativeError::ActionTimeout),
              "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。");
}

TEST(ErrorModel, StatusNamesAndFormat) {
    // Unknown codes are named UNKNOWN_STATUS with at least two hex digits. Negatives print as
    // 32-bit two's complement, so -3 becomes FFFFFFFD.
    EXPECT_EQ(CtapStatusNames::Name(7), "UNKNOWN_STATUS(0x07)");
    EXPECT_EQ(CtapStatusNames::Name(-3), "UNKNOWN_STATUS(0xFFFFFFFD)");
    EXPECT_EQ(CtapStatusNames::Name(0x40), "UNKNOWN_STATUS(0x40)");
    EXPECT_EQ(CtapStatusNames::Name(0x3D), "UNKNOWN_STATUS(0x3D)");
    EXPECT_EQ(CtapStatusNames::Name(8), "CTAP2_ERR_UP_REQUIRED / USER_PRESENCE");
    EXPECT_EQ(CtapStatusNames::Format(0), "0x00 (0) FIDO_OK / CTAP2_OK");
    EXPECT_EQ(CtapStatusNames::Format(0x31), "0x31 (49) CTAP2_ERR_PIN_INVALID");
    // Format shows hex and decimal for codes of 0 and above, but prints known negatives in decimal
    // with their library name.
    EXPECT_EQ(CtapStatusNames::Format(-1), "-1 (FIDO_ERR_ERR)");
    EXPECT_EQ(CtapStatusNames::Format(-2), "-2 (FIDO_ERR_NOTFOUND)");
    EXPECT_EQ(CtapStatusNames::Format(0x100), "0x100 (256) UNKNOWN_STATUS(0x100)");
}

TEST(ErrorModel, HexFormatting) {
    // Output is uppercase and padded to two digits; wider values are not padded, and negatives
    // print as unsigned 32-bit.
    EXPECT_EQ(HexAtLeast2(5), "05");
    EXPECT_EQ(HexAtLeast2(0x3A), "3A");
    EXPECT_EQ(HexAtLeast2(0x100), "100");
    EXPECT_EQ(HexAtLeast2(-2), "FFFFFFFE");
}

// Throws from the lookup, so the test shows the text falls back instead of letting the exception
// escape.
class ThrowingProvider : public IFidoErrorTextProvider {
public:
    std::optional<std::string> GetErrorString(std::int32_t) override { throw std::runtime_error("boom"); }
};

class NullProvider : public IFidoErrorTextProvider {
public:
    std::optional<std::string> GetErrorString(std::int32_t) override { return std::nullopt; }
};

class FixedProvider : public IFidoErrorTextProvider {
public:
    std::optional<std::string> GetErrorString(std::int32_t code) override { return "text " + std::to_string(code); }
};

TEST(ErrorModel, ErrorTextFallsBackWithoutAProvider) {
    FidoErrorText::SetProvider(nullptr);
    // With no provider, or one that throws or returns nothing, the text is "error 0x" followed by
    // the code in at-least-two-digit hex.
    EXPECT_EQ(FidoErrorText::GetErrorString(0x2F), "error 0x2F");
    FidoErrorText::SetProvider(std::make_shared<ThrowingProvider>());
    EXPECT_EQ(FidoErrorText::GetErrorString(5), "error 0x05");
    FidoErrorText::SetProvider(std::make_shared<NullProvider>());
    EXPECT_EQ(FidoErrorText::GetErrorString(-2), "error 0xFFFFFFFE");
    FidoErrorText::SetProvider(std::make_shared<FixedProvider>());
    EXPECT_EQ(FidoErrorText::GetErrorString(9), "text 9");
    // Cleared so later tests start without a provider.
    FidoErrorText::SetProvider(nullptr);
}

TEST(ErrorModel, FidoExceptionComposesItsMessage) {
    // Cleared first so the message uses the fallback text.
    FidoErrorText::SetProvider(nullptr);
    const FidoException e(9, "裝置忙碌中，無法開啟 /dev/x");
    EXPECT_EQ(e.NativeCode(), 9);
    // The message is the given text followed by the hex code and the provider-or-fallback text.
    EXPECT_STREQ(e.what(), "裝置忙碌中，無法開啟 /dev/x (code=0x09: error 0x09)");
    const FidoException negative(-2, "m");
    EXPECT_STREQ(negative.what(), "m (code=0xFFFFFFFE: error 0xFFFFFFFE)");
}

// Expected results of both normalizers for one code.
struct NormalizeCase {
    int code;
    int pinAuth;
    int resetPresence;
};

std::ostream& operator<<(std::ostream& os, const NormalizeCase& c) { return os << "code " << c.code; }

class NormalizerTable : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizerTable, FoldsTimeoutCodes) {
    EXPECT_EQ(FidoTimeoutNormalizer::NormalizePinAuthTimeout(GetParam().code), GetParam().pinAuth);
    EXPECT_EQ(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(GetParam().code), GetParam().resetPresence);
}

// PIN-auth folding maps 1 to 4 to 0x3A and leaves -2 alone. Reset-presence folding also maps -2 to
// 0x3A, and every other code passes through both unchanged.
INSTANTIATE_TEST_SUITE_P(Codes, NormalizerTable,
                         ::testing::Values(NormalizeCase{-2, -2, 0x3A}, NormalizeCase{-1, -1, -1},
                                           NormalizeCase{0, 0, 0}, NormalizeCase{1, 0x3A, 0x3A},
                                           NormalizeCase{4, 0x3A, 0x3A}, NormalizeCase{5, 5, 5},
                                           NormalizeCase{0x2F, 0x2F, 0x2F}, NormalizeCase{0x31, 0x31, 0x31}));

}  // namespace
