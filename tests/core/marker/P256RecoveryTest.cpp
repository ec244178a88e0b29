/*
 * Checks P256Recovery::Recover, which turns a DER ECDSA signature and a digest into candidate
 * public keys as 64-byte X || Y. The results are compared with ReferenceRecover, a direct Q = r^-1
 * (sR - eG) built from the class's own Add, Mul and Inv plus local BIGNUM arithmetic. Whole
 * vectors are compared, so candidate order is checked as well as the set. Real signatures come
 * from EcCrypto key pairs. Edge inputs are built by hand with DerOf, so r, s and the digest can
 * sit at zero, the order or just below it. Separate tests cover ParseDer's errors and the curve,
 * inverse and encoding helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MarkerTestSupport.h"
#include "services/P256Recovery.h"

namespace tavix {
namespace {

using test::Concat;
using test::DerOf;
using test::FromHex;
using test::Minimal;

// Shorthands for the group order n and the field prime p used throughout.
const BigNum& N() { return P256Recovery::Order(); }
const BigNum& P() { return P256Recovery::Prime(); }

// Unreduced sum, used to form the second abscissa r + n, which the callers then compare against p.
BigNum Plus(const BigNum& a, const BigNum& b) {
    BigNum out;
    BN_add(out.get(), a.get(), b.get());
    return out;
}

// base^exponent mod modulus; with exponent 2 it also serves as a modular square.
BigNum ModExp(const BigNum& base, const BigNum& exponent, const BigNum& modulus) {
    BnCtxPtr ctx(BN_CTX_new());
    BigNum out;
    BN_mod_exp(out.get(), base.get(), exponent.get(), modulus.get(), ctx.get());
    return out;
}

// alpha = x^3 - 3x + b mod p, from the published coefficient b.
BigNum Alpha(const BigNum& x) {
    // Computed as x^2, then times x, minus 3x, plus b, each step reduced mod p, giving the
    // right-hand side of the curve equation at abscissa x.
    const BigNum b = P256Recovery::Hex("5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B");
    BnCtxPtr ctx(BN_CTX_new());
    BigNum out;
    BigNum t;
    BN_mod_sqr(out.get(), x.get(), P().get(), ctx.get());
    BN_mod_mul(out.get(), out.get(), x.get(), P().get(), ctx.get());
    BN_mod_mul(t.get(), x.get(), BigNum::FromWord(3).get(), P().get(), ctx.get());
    BN_mod_sub(out.get(), out.get(), t.get(), P().get(), ctx.get());
    BN_mod_add(out.get(), out.get(), b.get(), P().get(), ctx.get());
    return out;
}

// Euler's criterion: alpha^((p-1)/2) is 1 only when alpha is a nonzero square mod p, so an alpha
// of 0 counts as having no root.
bool HasSquareRoot(const BigNum& x) {
    BigNum exponent;
    BN_sub(exponent.get(), P().get(), BN_value_one());
    BN_rshift1(exponent.get(), exponent.get());
    return ModExp(Alpha(x), exponent, P()) == BigNum::FromWord(1);
}

// The textbook recovery, Q = r^-1 (sR - eG), with the curve helpers.
std::vector<Bytes> ReferenceRecover(const BigNum& r, const BigNum& s, const Bytes& digest) {
    std::vector<Bytes> out;
    // (p + 1) / 4 gives a square root mod p because p is 3 mod 4; a non-residue yields a wrong
    // beta, which the squaring check below catches.
    BigNum exponent;
    BN_add(exponent.get(), P().get(), BN_value_one());
    BN_rshift(exponent.get(), exponent.get(), 2);
    BigNum negE;
    BnCtxPtr ctx(BN_CTX_new());
    // e is the digest as a big-endian integer reduced mod n, so a 64-byte digest or the value n
    // falls into 0..n-1. negE is n - e reduced again, so e = 0 gives 0.
    BN_nnmod(negE.get(), BigNum::FromBytes(digest).get(), N().get(), ctx.get());
    BN_mod_sub(negE.get(), N().get(), negE.get(), N().get(), ctx.get());
    const BigNum rInv = P256Recovery::Inv(r, N());
    // x = r is tried before x = r + n, and the loop stops once x reaches p, so r close to n tries
    // only one abscissa.
    for (int j = 0; j < 2; ++j) {
        const BigNum x = j == 0 ? r : Plus(r, N());
        if (x >= P()) break;
        const BigNum alpha = Alpha(x);
        const BigNum beta = ModExp(alpha, exponent, P());
        // No point has this x when beta squared misses alpha, so the abscissa adds nothing.
        if (ModExp(beta, BigNum::FromWord(2), P()) != alpha) continue;
        BigNum minusBeta;
        BN_sub(minusBeta.get(), P().get(), beta.get());
        // For each abscissa, beta comes before p - beta, which fixes the order Recover must
        // reproduce; a result at infinity is dropped rather than encoded.
        for (const BigNum& y : {beta, minusBeta}) {
            const CurvePoint rPoint{x, y};
            const CurvePoint q = P256Recovery::Mul(
                rInv, P256Recovery::Add(P256Recovery::Mul(s, rPoint), P256Recovery::Mul(negE, P256Recovery::Generator())));
            if (!q.IsInfinity()) out.push_back(Concat(P256Recovery::Be32(*q.X), P256Recovery::Be32(*q.Y)));
        }
    }
    return out;
}

// Needs at least two candidates, with the signer's key among the first two, and every candidate
// exactly 64 bytes.
TEST(P256RecoveryTest, KnownKeyIsAmongTheFirstTwoCandidates) {
    const EvpPkeyPtr key = EcCrypto::GenerateP256KeyPair();
    const Bytes xy = test::PublicXy(key.get());
    for (int i = 0; i < 8; ++i) {
        const Bytes message = EcCrypto::RandomBytes(40);
        const Bytes der = EcCrypto::P1363ToDer(EcCrypto::SignP1363Sha256(key.get(), message));
        const std::vector<Bytes> candidates = P256Recovery::Recover(der, EcCrypto::Sha256(message));
        ASSERT_GE(candidates.size(), 2u);
        EXPECT_TRUE(candidates[0] == xy || candidates[1] == xy) << "signature " << i;
        for (const Bytes& c : candidates) EXPECT_EQ(c.size(), 64u);
    }
}

TEST(P256RecoveryTest, MatchesTextbookFormulaInOrder) {
    const EvpPkeyPtr key = EcCrypto::GenerateP256KeyPair();
    const Bytes message = EcCrypto::RandomBytes(16);
    const Bytes der = EcCrypto::P1363ToDer(EcCrypto::SignP1363Sha256(key.get(), message));
    const DerSignature sig = P256Recovery::ParseDer(der);
    const Bytes digest = EcCrypto::Sha256(message);
    EXPECT_EQ(P256Recovery::Recover(der, digest), ReferenceRecover(sig.R, sig.S, digest));
}

// Many signatures, and r just below n (only x = r is tried, and the inverse
// of r is at the top of its range), against the textbook formula.
TEST(P256RecoveryTest, ManySignaturesAndLargeRMatchTheTextbookFormulaInOrder) {
    const EvpPkeyPtr key = EcCrypto::GenerateP256KeyPair();
    for (int i = 0; i < 32; ++i) {
        const Bytes message = EcCrypto::RandomBytes(24);
        const Bytes der = EcCrypto::P1363ToDer(EcCrypto::SignP1363Sha256(key.get(), message));
        const DerSignature sig = P256Recovery::ParseDer(der);
        const Bytes digest = EcCrypto::Sha256(message);
        ASSERT_EQ(P256Recovery::Recover(der, digest), ReferenceRecover(sig.R, sig.S, digest)) << "signature " << i;
    }
    // Counts the r values that produced any key, so the loop cannot pass by comparing only empty
    // lists.
    int withKeys = 0;
    for (unsigned long k = 1; k <= 16; ++k) {
        BigNum r;
        BN_sub(r.get(), N().get(), BigNum::FromWord(k).get());
        const BigNum s = BigNum::FromBytes(EcCrypto::RandomBytes(31));  // below n
        const Bytes digest = EcCrypto::RandomBytes(32);
        const std::vector<Bytes> candidates = P256Recovery::Recover(DerOf(Minimal(r), Minimal(s)), digest);
        ASSERT_EQ(candidates, ReferenceRecover(r, s, digest)) << "r = n - " << k;
        withKeys += candidates.empty() ? 0 : 1;
    }
    EXPECT_GT(withKeys, 0);
}

// Product reduced mod n, used to build the digest s*k that sends one key to infinity.
BigNum ModMul(const BigNum& a, const BigNum& b) {
    BnCtxPtr ctx(BN_CTX_new());
    BigNum out;
    BN_mod_mul(out.get(), a.get(), b.get(), N().get(), ctx.get());
    return out;
}

// The digests where the shared terms meet their edges: v = 0 (the two keys
// are u*R and -u*R), digests longer than the order, and a digest that makes
// one of the two keys the point at infinity (R = kG and z = s*k, so
// u*R = v*G), which drops just that key.
TEST(P256RecoveryTest, EdgeDigestsMatchTheTextbookFormulaInOrder) {
    const BigNum k = BigNum::FromBytes(EcCrypto::RandomBytes(31));
    const CurvePoint kG = P256Recovery::Mul(k, P256Recovery::Generator());
    const BigNum r = *kG.X;  // below n with overwhelming odds, and then x(R) = r
    ASSERT_LT(r, N());
    const BigNum s = BigNum::FromBytes(EcCrypto::RandomBytes(32));
    const struct {
        const char* name;
        Bytes digest;
        std::size_t candidates;
    } cases[] = {
        {"zero", Bytes(32, 0), 2},
        {"order", P256Recovery::Be32(N()), 2},
        {"longer than the order", EcCrypto::RandomBytes(64), 2},
        {"one key at infinity", P256Recovery::Be32(ModMul(s, k)), 1},
    };
    for (const auto& c : cases) {
        // DerInt adds a 0x00 sign byte when the top bit is set, so a full 32-byte r or s still
        // encodes as a positive INTEGER.
        const Bytes der = DerOf(test::DerInt(r), test::DerInt(s));
        const std::vector<Bytes> candidates = P256Recovery::Recover(der, c.digest);
        EXPECT_EQ(candidates, ReferenceRecover(r, s, c.digest)) << c.name;
        EXPECT_EQ(candidates.size(), c.candidates) << c.name;
    }
}

// Small r lies below p - n, so both x = r and x = r + n are tried; every
// candidate must verify (r, s) over the digest.
TEST(P256RecoveryTest, SmallRTriesBothAbscissasAndEveryCandidateVerifies) {
    const Bytes digest = EcCrypto::RandomBytes(32);
    const BigNum s = BigNum::FromBytes(EcCrypto::RandomBytes(16));
    int withFour = 0;
    for (unsigned long r = 1; r <= 40; ++r) {
        const BigNum rValue = BigNum::FromWord(r);
        const Bytes der = DerOf(test::DerInt(rValue), test::DerInt(s));
        const std::vector<Bytes> candidates = P256Recovery::Recover(der, digest);
        ASSERT_EQ(candidates, ReferenceRecover(rValue, s, digest)) << "r=" << r;
        // Each abscissa with a root adds two candidates, one per sign of y, so the count is 0, 2
        // or 4; withFour requires at least one r where both abscissas have roots.
        const std::size_t expected = (HasSquareRoot(rValue) ? 2u : 0u) + (HasSquareRoot(Plus(rValue, N())) ? 2u : 0u);
        EXPECT_EQ(candidates.size(), expected) << "r=" << r;
        withFour += candidates.size() == 4 ? 1 : 0;
        // Every recovered key, not just the right one, must verify the signature over the digest
        // through OpenSSL.
        for (std::size_t k = 0; k < candidates.size(); ++k)
            EXPECT_TRUE(test::VerifiesDigest(candidates[k], der, digest)) << "r=" << r << " candidate " << k << " of " << candidates.size();
    }
    EXPECT_GT(withFour, 0);
}

// Uses only r with no root at x = r and stops once both outcomes are seen: no candidates at all,
// or exactly the two from x = r + n.
TEST(P256RecoveryTest, RWithoutSquareRootGivesNoCandidateForThatAbscissa) {
    const Bytes digest = EcCrypto::RandomBytes(32);
    const BigNum s = BigNum::FromWord(12345);
    bool foundNone = false;
    bool foundOnlySecond = false;
    for (unsigned long r = 1; r <= 200 && !(foundNone && foundOnlySecond); ++r) {
        const BigNum rValue = BigNum::FromWord(r);
        if (HasSquareRoot(rValue)) continue;
        const std::vector<Bytes> candidates = P256Recovery::Recover(DerOf(Minimal(rValue), Minimal(s)), digest);
        if (!HasSquareRoot(Plus(rValue, N()))) {
            EXPECT_TRUE(candidates.empty()) << "r=" << r;
            foundNone = true;
        } else {
            EXPECT_EQ(candidates.size(), 2u) << "r=" << r;
            foundOnlySecond = true;
        }
    }
    EXPECT_TRUE(foundNone);
    EXPECT_TRUE(foundOnlySecond);
}

// r or s of zero, of n with or without a sign byte, and a 33-byte all-0xFF r above n all yield an
// empty list rather than an exception.
TEST(P256RecoveryTest, ROrSOfZeroOrOrderGivesNoCandidates) {
    const Bytes digest = EcCrypto::RandomBytes(32);
    const Bytes one{0x01};
    const Bytes zero{0x00};
    const Bytes n = Minimal(N());
    const Bytes nWithSignByte = Concat(Bytes{0x00}, n);
    for (const Bytes& der : {DerOf(zero, one), DerOf(one, zero), DerOf(nWithSignByte, one), DerOf(one, nWithSignByte),
                             DerOf(n, one), DerOf(Bytes(33, 0xFF), one)}) {
        EXPECT_TRUE(P256Recovery::Recover(der, digest).empty());
    }
}

// An extra leading zero in r parses to the same value and recovers the same list; the plain list
// must be non-empty so the comparison has content.
TEST(P256RecoveryTest, LeadingZeroInRGivesSameCandidates) {
    const EvpPkeyPtr key = EcCrypto::GenerateP256KeyPair();
    const Bytes message = EcCrypto::RandomBytes(16);
    const Bytes p1363 = EcCrypto::SignP1363Sha256(key.get(), message);
    const Bytes r(p1363.begin(), p1363.begin() + 32);
    const Bytes s(p1363.begin() + 32, p1363.end());
    const Bytes digest = EcCrypto::Sha256(message);
    const auto plain = P256Recovery::Recover(DerOf(r, s), digest);
    const auto padded = P256Recovery::Recover(DerOf(Concat(Bytes{0x00}, r), s), digest);
    EXPECT_EQ(P256Recovery::ParseDer(DerOf(Concat(Bytes{0x00}, r), s)).R, BigNum::FromBytes(r));
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(plain, padded);
}

// ff01 and 80 have their top bit set yet read as 65281 and 128, not as negative values.
TEST(P256RecoveryTest, ParseDerReadsIntegersAsUnsigned) {
    const DerSignature sig = P256Recovery::ParseDer(FromHex("30 07 02 02 ff01 02 01 80"));
    EXPECT_EQ(sig.R, BigNum::FromWord(0xFF01));
    EXPECT_EQ(sig.S, BigNum::FromWord(0x80));
}

// One invalid DER input: name labels the test, hex goes through FromHex and message is the exact
// FormatError text.
struct DerCase {
    const char* name;
    const char* hex;
    const char* message;
};

void PrintTo(const DerCase& c, std::ostream* os) { *os << c.name; }

class ParseDerErrorTest : public ::testing::TestWithParam<DerCase> {};

// A ParseDer that returns counts as failure; an exception of any other type escapes and fails the
// test.
TEST_P(ParseDerErrorTest, RaisesFormatErrorWithMessage) {
    const Bytes der = FromHex(GetParam().hex);
    try {
        (void)P256Recovery::ParseDer(der);
        FAIL() << "parsed";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    // Recover passes the same error on.
    EXPECT_THROW(P256Recovery::Recover(der, Bytes(32, 0)), FormatError);
}

// ExtraByteAfterSequence and TrailingInsideSequence carry the same nine bytes with different outer
// lengths. With 06 the sequence ends before the last byte; with 07 it covers that byte, which is
// left over after s. Long-form lengths such as 81 06 are refused outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDerErrorTest,
    ::testing::Values(DerCase{"Empty", "", "DER 簽章太短"},
                      DerCase{"NotSequence", "31 06 02 01 01 02 01 01", "不是 DER SEQUENCE"},
                      DerCase{"NoLength", "30", "DER 簽章太短"},
                      DerCase{"LongFormLength", "30 81 06 02 01 01 02 01 01", "P-256 簽章不會用長格式長度"},
                      DerCase{"ExtraByteAfterSequence", "30 06 02 01 01 02 01 01 00", "DER 長度不符"},
                      DerCase{"LengthTooLong", "30 07 02 01 01 02 01 01", "DER 長度不符"},
                      DerCase{"NotInteger", "30 06 03 01 01 02 01 01", "不是 DER INTEGER"},
                      DerCase{"SecondNotInteger", "30 06 02 01 01 04 01 01", "不是 DER INTEGER"},
                      DerCase{"ZeroLengthInteger", "30 05 02 00 02 01 01", "DER INTEGER 長度錯誤"},
                      DerCase{"IntegerPastEnd", "30 06 02 05 01 02 01 01", "DER INTEGER 長度錯誤"},
                      DerCase{"SecondIntegerPastEnd", "30 06 02 01 01 02 02 01", "DER INTEGER 長度錯誤"},
                      DerCase{"MissingS", "30 03 02 01 01", "DER 簽章太短"},
                      DerCase{"MissingSLength", "30 04 02 01 01 02", "DER 簽章太短"},
                      DerCase{"TrailingInsideSequence", "30 07 02 01 01 02 01 01 00", "DER 簽章後面有多餘資料"}),
    [](const ::testing::TestParamInfo<DerCase>& info) { return std::string(info.param.name); });

// 2G and 3G built with Add must match Mul; n*G and 0*G give infinity; infinity acts as the
// identity; G plus (x, p - y) is infinity; and the point (1, 1) makes Add throw ArgumentError.
TEST(P256RecoveryTest, CurveHelpers) {
    const CurvePoint& g = P256Recovery::Generator();
    const CurvePoint twoG = P256Recovery::Add(g, g);
    EXPECT_EQ(twoG, P256Recovery::Mul(BigNum::FromWord(2), g));
    EXPECT_EQ(P256Recovery::Add(twoG, g), P256Recovery::Mul(BigNum::FromWord(3), g));
    EXPECT_TRUE(P256Recovery::Mul(N(), g).IsInfinity());
    EXPECT_TRUE(P256Recovery::Mul(BigNum(), g).IsInfinity());
    EXPECT_EQ(P256Recovery::Add(CurvePoint::Infinity(), g), g);
    BigNum minusY;
    BN_sub(minusY.get(), P().get(), g.Y->get());
    EXPECT_TRUE(P256Recovery::Add(g, CurvePoint{*g.X, minusY}).IsInfinity());
    EXPECT_THROW(P256Recovery::Add(g, CurvePoint{BigNum::FromWord(1), BigNum::FromWord(1)}), ArgumentError);
}

// Inv(3, 7) is 5 because 15 is 1 mod 7; Hex reads the constants for p and n and rejects a non-hex
// digit and a minus sign.
TEST(P256RecoveryTest, InvBe32AndHex) {
    EXPECT_EQ(P256Recovery::Inv(BigNum::FromWord(3), BigNum::FromWord(7)), BigNum::FromWord(5));
    EXPECT_EQ(P256Recovery::Hex("FF"), BigNum::FromWord(255));  // no sign from the top digit
    EXPECT_EQ(P256Recovery::Hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"), P());
    EXPECT_EQ(P256Recovery::Hex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"), N());
    EXPECT_THROW(P256Recovery::Hex("12G4"), FormatError);
    EXPECT_THROW(P256Recovery::Hex("-1"), FormatError);

    // Be32 left-pads to 32 bytes, so 0x0102 ends in 01 02 and zero is all zeros, while 2^256 needs
    // 33 bytes and throws.
    Bytes expected(32, 0);
    expected[30] = 0x01;
    expected[31] = 0x02;
    EXPECT_EQ(P256Recovery::Be32(BigNum::FromWord(0x0102)), expected);
    EXPECT_EQ(P256Recovery::Be32(BigNum()), Bytes(32, 0));
    BigNum big;
    BN_lshift(big.get(), BN_value_one(), 256);
    EXPECT_THROW(P256Recovery::Be32(big), ArgumentError);
}

}  // namespace
}  // namespace tavix
