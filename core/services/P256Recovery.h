#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abstractions/Bytes.h"
#include "services/EcCrypto.h"
#include "services/FormatError.h"

namespace tavix {

// An arbitrary-precision integer (an owned, copyable OpenSSL BIGNUM).
class BigNum {
public:
    BigNum();  // zero
    explicit BigNum(BnPtr value);
    BigNum(const BigNum& other);
    BigNum& operator=(const BigNum& other);
    BigNum(BigNum&&) noexcept = default;
    BigNum& operator=(BigNum&&) noexcept = default;

    // The unsigned big-endian value of the bytes.
    static BigNum FromBytes(ByteSpan bytes);
    static BigNum FromWord(unsigned long value);

    const BIGNUM* get() const noexcept { return value_.get(); }
    BIGNUM* get() noexcept { return value_.get(); }
    bool IsZero() const noexcept { return BN_is_zero(value_.get()) == 1; }
    bool IsNegative() const noexcept { return BN_is_negative(value_.get()) == 1; }
    // Upper-case hexadecimal, "0" for zero, "-" in front when negative.
    std::string ToHex() const;

    friend bool operator==(const BigNum& a, const BigNum& b) noexcept { return BN_cmp(a.get(), b.get()) == 0; }
    friend std::strong_ordering operator<=>(const BigNum& a, const BigNum& b) noexcept {
        return BN_cmp(a.get(), b.get()) <=> 0;
    }

private:
    BnPtr value_;
};

// A point of P-256 in affine coordinates; both coordinates absent is the
// point at infinity.
struct CurvePoint {
    std::optional<BigNum> X;
    std::optional<BigNum> Y;

    static CurvePoint Infinity() { return {}; }
    bool IsInfinity() const noexcept { return !X.has_value(); }
    bool operator==(const CurvePoint&) const = default;
};

struct DerSignature {
    BigNum R;
    BigNum S;
    bool operator==(const DerSignature&) const = default;
};

// ECDSA public-key recovery on P-256 (SEC 1, 4.1.6) from a DER signature and
// the signed digest. All values are public; every function is pure and
// thread-safe.
struct P256Recovery {
    // Candidate public keys (X || Y, 64 bytes each): for j = 0 then 1, the
    // point R with x = r + j*n and y = beta, then y = p - beta, where
    // beta = alpha^((p+1)/4) mod p. Throws FormatError for malformed DER;
    // r or s outside 1..n-1 gives an empty list.
    static std::vector<Bytes> Recover(ByteSpan signatureDer, ByteSpan digest);

    // Strict short-form DER SEQUENCE of two INTEGERs, read as unsigned
    // big-endian values. Throws FormatError.
    static DerSignature ParseDer(ByteSpan der);

    // Curve arithmetic. Points must lie on the curve (ArgumentError
    // otherwise); k <= 0 gives the point at infinity.
    static CurvePoint Add(const CurvePoint& p, const CurvePoint& q);
    static CurvePoint Mul(const BigNum& k, const CurvePoint& point);
    // Inverse of a modulo the prime m (ArgumentError when none exists).
    static BigNum Inv(const BigNum& a, const BigNum& m);
    // 32-byte big-endian form of 0 <= v < 2^256 (ArgumentError otherwise).
    static Bytes Be32(const BigNum& v);
    // A hexadecimal text as a non-negative integer (FormatError when it is not
    // hexadecimal).
    static BigNum Hex(std::string_view text);

    // Domain parameters of the curve.
    static const BigNum& Prime();
    static const BigNum& Order();
    static const CurvePoint& Generator();
};

}  // namespace tavix
