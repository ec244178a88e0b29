/*
 * Recovers candidate P-256 public keys from a DER ECDSA signature and its digest, and offers small
 * curve helpers built on OpenSSL. BigNum owns an OpenSSL BIGNUM that is never null and turns
 * allocation failures into CryptoError. A process-wide Curve, built on first use, caches p, a, b,
 * n and G along with Montgomery constants for p and n. The hand-written limb arithmetic does the
 * inversion of r mod n and the square roots mod p, while OpenSSL does point multiplication and
 * addition. Recover parses the signature with ParseDer, then tries each abscissa r + j*n below p
 * and both points on it.
 */
#include "services/P256Recovery.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavix {

// ---- BigNum ----

namespace {

BnPtr NewBn() {
    BnPtr value(BN_new());
    if (!value) {
        throw CryptoError("out of memory");
    }
    return value;
}

}  // namespace

BigNum::BigNum() : value_(NewBn()) {}

// A null pointer falls back to a fresh BIGNUM holding zero, so value_ is never null and get() can
// always be passed to OpenSSL.
BigNum::BigNum(BnPtr value) : value_(value ? std::move(value) : NewBn()) {}

BigNum::BigNum(const BigNum& other) : value_(BN_dup(other.get())) {
    if (!value_) {
        throw CryptoError("out of memory");
    }
}

// Copies into the existing BIGNUM instead of replacing it. Self-assignment is skipped because
// BN_copy onto itself would do nothing useful.
BigNum& BigNum::operator=(const BigNum& other) {
    if (this != &other && BN_copy(value_.get(), other.get()) == nullptr) {
        throw CryptoError("out of memory");
    }
    return *this;
}

// Reads the bytes as an unsigned big-endian integer, so a leading 0x00 pad byte does not change
// the value.
BigNum BigNum::FromBytes(ByteSpan bytes) {
    BigNum out;
    if (BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), out.get()) == nullptr) {
        throw CryptoError("out of memory");
    }
    return out;
}

BigNum BigNum::FromWord(unsigned long value) {
    BigNum out;
    if (BN_set_word(out.get(), value) != 1) {
        throw CryptoError("out of memory");
    }
    return out;
}

std::string BigNum::ToHex() const {
    // BN_bn2hex allocates with the OpenSSL allocator, so the text is copied into a std::string and
    // then released with OPENSSL_free rather than delete.
    char* text = BN_bn2hex(value_.get());
    if (text == nullptr) {
        throw CryptoError("out of memory");
    }
    std::string out(text);
    OPENSSL_free(text);
    return out;
}

// ---- curve ----

namespace {

constexpr const char* kDerTooShort = "DER 簽章太短";

// Arithmetic modulo an odd 256-bit modulus in Montgomery form (four 64-bit
// limbs, least significant first). Operands of public values only: nothing
// here is constant-time.
using Limbs = std::array<std::uint64_t, 4>;
__extension__ typedef unsigned __int128 Wide;  // -Wpedantic knows no 128-bit type

// Built once per modulus by MakeModulus. Every Mont routine below takes operands already reduced
// below m and returns a value below m.
struct Modulus {
    Limbs m{};
    std::uint64_t m0inv = 0;  // -m^-1 mod 2^64
    Limbs rr{};               // 2^512 mod m, for entering Montgomery form
};

// Compares from the most significant limb down. Equal values count as greater-or-equal, so a
// result equal to m still gets reduced.
bool GreaterOrEqual(const Limbs& a, const Limbs& b) {
    for (int i = 3; i >= 0; --i) {
        if (a[i] != b[i]) {
            return a[i] > b[i];
        }
    }
    return true;
}

// a - b, with the borrow out.
std::uint64_t Subtract(Limbs& out, const Limbs& a, const Limbs& b) {
    std::uint64_t borrow = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        // When the 128-bit difference wraps, its high half is all ones, so masking bit 64 yields a
        // borrow of exactly 0 or 1.
        const Wide d = static_cast<Wide>(a[i]) - b[i] - borrow;
        out[i] = static_cast<std::uint64_t>(d);
        borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
    return borrow;
}

// a + b, with the carry out.
std::uint64_t Add(Limbs& out, const Limbs& a, const Limbs& b) {
    std::uint64_t carry = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const Wide s = static_cast<Wide>(a[i]) + b[i] + carry;
        out[i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
    return carry;
}

// a * b / 2^256 mod m, for a, b < m.
Limbs MontMul(const Limbs& a, const Limbs& b, const Modulus& mod) {
    // Interleaved multiply-and-reduce. Each outer round adds a[·]*b[i] to t, then adds q*m so that
    // t[0] becomes zero and shifts t down one limb. t[4] and t[5] hold the overflow above 256
    // bits.
    std::uint64_t t[6] = {};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        Wide c = 0;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            c = static_cast<Wide>(a[j]) * b[i] + t[j] + (c >> 64);
            t[j] = static_cast<std::uint64_t>(c);
        }
        c = static_cast<Wide>(t[4]) + (c >> 64);
        t[4] = static_cast<std::uint64_t>(c);
        t[5] = static_cast<std::uint64_t>(c >> 64);
        // q is chosen so that t[0] + q*m[0] is 0 mod 2^64; this is why m0inv holds -m^-1 and not
        // m^-1.
        const std::uint64_t q = t[0] * mod.m0inv;
        c = static_cast<Wide>(q) * mod.m[0] + t[0];
#pragma GCC unroll 4
        for (int j = 1; j < 4; ++j) {
            c = static_cast<Wide>(q) * mod.m[j] + t[j] + (c >> 64);
            t[j - 1] = static_cast<std::uint64_t>(c);
        }
        c = static_cast<Wide>(t[4]) + (c >> 64);
        t[3] = static_cast<std::uint64_t>(c);
        t[4] = t[5] + static_cast<std::uint64_t>(c >> 64);
    }
    Limbs out{t[0], t[1], t[2], t[3]};
    // The accumulated value is below 2m, so at most one subtraction brings it under m. A nonzero
    // t[4] means it is at least 2^256 and therefore above m.
    if (t[4] != 0 || GreaterOrEqual(out, mod.m)) {
        Subtract(out, out, mod.m);
    }
    return out;
}

// t / 2^256 mod m for t < m * 2^256 (eight limbs, overwritten).
Limbs MontReduce(std::uint64_t (&t)[8], const Modulus& mod) {
    // Each round adds q*m shifted by i limbs, which clears t[i]. After four rounds the low four
    // limbs are zero and the quotient sits in t[4..7], with top as a possible 257th bit.
    std::uint64_t top = 0;  // carry into limb i + 4
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t q = t[i] * mod.m0inv;
        Wide c = 0;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            c = static_cast<Wide>(q) * mod.m[j] + t[i + j] + (c >> 64);
            t[i + j] = static_cast<std::uint64_t>(c);
        }
        c = static_cast<Wide>(t[i + 4]) + (c >> 64) + top;
        t[i + 4] = static_cast<std::uint64_t>(c);
        top = static_cast<std::uint64_t>(c >> 64);
    }
    Limbs out{t[4], t[5], t[6], t[7]};
    if (top != 0 || GreaterOrEqual(out, mod.m)) {
        Subtract(out, out, mod.m);
    }
    return out;
}

// a^2 / 2^256 mod m, for a < m: the cross products once, doubled.
Limbs MontSqr(const Limbs& a, const Modulus& mod) {
    std::uint64_t t[8] = {};
#pragma GCC unroll 3
    // First pass adds only the products a[i]*a[j] with i < j. These cross terms sum to less than
    // a^2/2 < 2^511, so doubling them by the one-bit shift below cannot overflow eight limbs.
    for (int i = 0; i < 3; ++i) {
        Wide c = 0;
#pragma GCC unroll 3
        for (int j = i + 1; j < 4; ++j) {
            c = static_cast<Wide>(a[i]) * a[j] + t[i + j] + (c >> 64);
            t[i + j] = static_cast<std::uint64_t>(c);
        }
        t[i + 4] = static_cast<std::uint64_t>(c >> 64);
    }
#pragma GCC unroll 7
    // t[0] receives no cross term and stays zero, so the loop can stop at index 1.
    for (int i = 7; i > 0; --i) {
        t[i] = (t[i] << 1) | (t[i - 1] >> 63);
    }
    Wide c = 0;
#pragma GCC unroll 4
    // Adds each diagonal square a[i]^2 at limb 2i and carries through limb 2i+1. The final carry
    // is always zero because a^2 < 2^512.
    for (int i = 0; i < 4; ++i) {
        c = static_cast<Wide>(a[i]) * a[i] + t[2 * i] + (c >> 64);
        t[2 * i] = static_cast<std::uint64_t>(c);
        c = static_cast<Wide>(t[2 * i + 1]) + (c >> 64);
        t[2 * i + 1] = static_cast<std::uint64_t>(c);
    }
    return MontReduce(t, mod);
}

Limbs AddMod(const Limbs& a, const Limbs& b, const Modulus& mod) {
    Limbs out{};
    // With a, b < m the sum is below 2m. A carry out of 256 bits or a sum of at least m each need
    // exactly one subtraction.
    if (Add(out, a, b) != 0 || GreaterOrEqual(out, mod.m)) {
        Subtract(out, out, mod.m);
    }
    return out;
}

Limbs SubMod(const Limbs& a, const Limbs& b, const Modulus& mod) {
    Limbs out{};
    // A borrow means a < b. Adding m back gives a - b + m, which lies in [0, m); the carry from
    // that Add is dropped because the true value fits in 256 bits.
    if (Subtract(out, a, b) != 0) {
        Add(out, out, mod.m);
    }
    return out;
}

bool IsOne(const Limbs& a) { return a[0] == 1 && (a[1] | a[2] | a[3]) == 0; }

// topBit becomes bit 255. HalveMod uses it to keep the 257th bit of a + m.
void ShiftRight1(Limbs& a, std::uint64_t topBit) {
    a[0] = (a[0] >> 1) | (a[1] << 63);
    a[1] = (a[1] >> 1) | (a[2] << 63);
    a[2] = (a[2] >> 1) | (a[3] << 63);
    a[3] = (a[3] >> 1) | (topBit << 63);
}

// a / 2 mod m, for a < m.
void HalveMod(Limbs& a, const Modulus& mod) {
    // An odd a has m added (m is odd) to make it even without changing it mod m. Because a + m <
    // 2^257, the carry is the single bit that ShiftRight1 restores at the top.
    const std::uint64_t carry = (a[0] & 1) != 0 ? Add(a, a, mod.m) : 0;
    ShiftRight1(a, carry);
}

// a^-1 mod m (plain form) for 0 < a < m, m an odd prime, by the binary
// extended Euclidean algorithm: x1 * a = u and x2 * a = v (mod m) throughout.
Limbs InverseMod(const Limbs& a, const Modulus& mod) {
    // The result is in plain form, not Montgomery form. Termination relies on gcd(a, m) = 1, which
    // holds because m is prime and 0 < a < m.
    Limbs u = a;
    Limbs v = mod.m;
    Limbs x1{1, 0, 0, 0};
    Limbs x2{};
    while (!IsOne(u) && !IsOne(v)) {
        while ((u[0] & 1) == 0) {
            ShiftRight1(u, 0);
            HalveMod(x1, mod);
        }
        while ((v[0] & 1) == 0) {
            ShiftRight1(v, 0);
            HalveMod(x2, mod);
        }
        if (GreaterOrEqual(u, v)) {
            Subtract(u, u, v);
            x1 = SubMod(x1, x2, mod);
        } else {
            Subtract(v, v, u);
            x2 = SubMod(x2, x1, mod);
        }
    }
    // Whichever of u and v reached 1 carries the inverse in its matching x, since x * a = 1 (mod
    // m).
    return IsOne(u) ? x1 : x2;
}

// Squares in Montgomery form count times, raising the exponent by a factor of 2^count.
Limbs SquareTimes(Limbs a, int count, const Modulus& mod) {
    for (int i = 0; i < count; ++i) {
        a = MontSqr(a, mod);
    }
    return a;
}

// a^((p+1)/4) for P-256's p (Montgomery form): (p+1)/4 is
// (2^32-1)*2^222 + 2^190 + 2^94.
Limbs SqrtCandidate(const Limbs& a, const Modulus& p) {
    // Trace of the exponent: x32 is a^(2^32-1). Squaring it 32 times and multiplying by a gives
    // (2^32-1)*2^32 + 1. Squaring 96 times and multiplying by a gives (2^32-1)*2^128 + 2^96 + 1.
    // Squaring 94 times gives (2^32-1)*2^222 + 2^190 + 2^94.
    const Limbs x2 = MontMul(SquareTimes(a, 1, p), a, p);     // 2^2-1
    const Limbs x4 = MontMul(SquareTimes(x2, 2, p), x2, p);   // 2^4-1
    const Limbs x8 = MontMul(SquareTimes(x4, 4, p), x4, p);   // 2^8-1
    const Limbs x16 = MontMul(SquareTimes(x8, 8, p), x8, p);  // 2^16-1
    const Limbs x32 = MontMul(SquareTimes(x16, 16, p), x16, p);
    Limbs t = MontMul(SquareTimes(x32, 32, p), a, p);  // (2^32-1)*2^32 + 1
    t = MontMul(SquareTimes(t, 96, p), a, p);
    return SquareTimes(t, 94, p);
}

// BN_bn2lebinpad returns a negative value when the number needs more than 32 bytes. Byte i lands
// in limb i/8 at bit 8*(i%8), so byte 9 goes to bits 8..15 of limb 1.
Limbs ToLimbs(const BIGNUM* value) {
    std::array<unsigned char, 32> bytes{};
    if (BN_bn2lebinpad(value, bytes.data(), static_cast<int>(bytes.size())) < 0) {
        throw CryptoError("value does not fit in 256 bits");
    }
    Limbs out{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
    }
    return out;
}

void FromLimbs(const Limbs& value, BIGNUM* out) {
    std::array<unsigned char, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(value[i / 8] >> (8 * (i % 8)));
    }
    if (BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), out) == nullptr) {
        throw CryptoError("out of memory");
    }
}

// m must be odd. With m odd, an inverse of 1 is already correct mod 2, and each Newton step
// doubles the number of correct bits: 1, 2, 4, 8, 16, 32, 64 after six steps.
Modulus MakeModulus(const BIGNUM* m, BN_CTX* ctx) {
    Modulus mod;
    mod.m = ToLimbs(m);
    std::uint64_t inverse = 1;  // Newton's iteration doubles the correct low bits
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - mod.m[0] * inverse;
    }
    mod.m0inv = 0 - inverse;
    BigNum power;
    // rr is 2^512 mod m, so MontMul(a, rr) gives a*2^512/2^256 = a*2^256 mod m, which is
    // Montgomery form.
    if (BN_lshift(power.get(), BN_value_one(), 512) != 1 || BN_nnmod(power.get(), power.get(), m, ctx) != 1) {
        throw CryptoError("cannot set up P-256");
    }
    mod.rr = ToLimbs(power.get());
    return mod;
}

Limbs ToMont(const Limbs& a, const Modulus& mod) { return MontMul(a, mod.rr, mod); }
// Multiplying by plain 1 divides by 2^256 and leaves Montgomery form.
Limbs FromMont(const Limbs& a, const Modulus& mod) { return MontMul(a, Limbs{1, 0, 0, 0}, mod); }

struct Curve {
    EC_GROUP* group = nullptr;  // lives as long as the process
    BigNum p;
    BigNum a;
    BigNum b;
    BigNum n;
    Modulus fieldP;
    Modulus orderN;
    Limbs aMont{};
    Limbs bMont{};
    CurvePoint g;

    // Loads p, a, b, n and the generator from OpenSSL. Keeping a and b in Montgomery form lets
    // Recover evaluate x^3 + ax + b without conversions.
    Curve() {
        group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        BnCtxPtr ctx(BN_CTX_new());
        BigNum gx;
        BigNum gy;
        if (group == nullptr || !ctx || EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get()) != 1 ||
            BN_copy(n.get(), EC_GROUP_get0_order(group)) == nullptr ||
            EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(), gy.get(),
                                            ctx.get()) != 1) {
            throw CryptoError("cannot set up P-256");
        }
        fieldP = MakeModulus(p.get(), ctx.get());
        orderN = MakeModulus(n.get(), ctx.get());
        aMont = ToMont(ToLimbs(a.get()), fieldP);
        bMont = ToMont(ToLimbs(b.get()), fieldP);
        g = CurvePoint{std::move(gx), std::move(gy)};
    }
};

// A function-local static is initialised once, in a thread-safe way. If the Curve constructor
// throws, the next call tries construction again.
const Curve& P256() {
    static const Curve curve;
    return curve;
}

BnCtxPtr NewCtx() {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) {
        throw CryptoError("out of memory");
    }
    return ctx;
}

EcPointPtr NewPoint(const EC_GROUP* group) {
    EcPointPtr point(EC_POINT_new(group));
    if (!point) {
        throw CryptoError("out of memory");
    }
    return point;
}

// OpenSSL point and BIGNUM calls report success as 1. what names the failing call in the
// CryptoError.
void Check(int rc, const char* what) {
    if (rc != 1) {
        throw CryptoError(what);
    }
}

EcPointPtr ToEcPoint(const CurvePoint& point, BN_CTX* ctx, const char* paramName) {
    const Curve& curve = P256();
    EcPointPtr out = NewPoint(curve.group);
    // Infinity has no affine coordinates, so it is set directly.
    if (point.IsInfinity()) {
        Check(EC_POINT_set_to_infinity(curve.group, out.get()), "EC_POINT_set_to_infinity");
        return out;
    }
    // EC_POINT_set_affine_coordinates rejects coordinates that are not on the curve. The queued
    // OpenSSL error is cleared so it does not surface in a later, unrelated call.
    if (!point.Y || EC_POINT_set_affine_coordinates(curve.group, out.get(), point.X->get(), point.Y->get(), ctx) != 1) {
        ERR_clear_error();
        throw ArgumentError("point is not on P-256", paramName);
    }
    return out;
}

CurvePoint FromEcPoint(const EC_POINT* point, BN_CTX* ctx) {
    const Curve& curve = P256();
    if (EC_POINT_is_at_infinity(curve.group, point) == 1) {
        return CurvePoint::Infinity();
    }
    BigNum x;
    BigNum y;
    Check(EC_POINT_get_affine_coordinates(curve.group, point, x.get(), y.get(), ctx), "EC_POINT_get_affine_coordinates");
    return CurvePoint{std::move(x), std::move(y)};
}

}  // namespace

// These return references into the cached Curve, which stay valid for the life of the process.
const BigNum& P256Recovery::Prime() { return P256().p; }
const BigNum& P256Recovery::Order() { return P256().n; }
const CurvePoint& P256Recovery::Generator() { return P256().g; }

// ---- DER ----

DerSignature P256Recovery::ParseDer(ByteSpan der) {
    // Only the short length form is accepted. For example, a signature with 32-byte r and s is 70
    // bytes: 0x30 0x44, then 0x02 0x20 followed by r, then 0x02 0x20 followed by s, where 0x44 =
    // 68 = 70 - 2.
    std::size_t pos = 0;
    const auto next = [&]() -> std::uint8_t {
        if (pos >= der.size()) {
            throw FormatError(kDerTooShort);
        }
        return der[pos++];
    };
    const auto readInt = [&]() -> BigNum {
        if (next() != 0x02) {
            throw FormatError("不是 DER INTEGER");
        }
        const std::size_t length = next();
        // The length is checked against the bytes remaining, so an integer can never read past the
        // end of the input.
        if (length == 0 || length > der.size() - pos) {
            throw FormatError("DER INTEGER 長度錯誤");
        }
        BigNum value = BigNum::FromBytes(der.subspan(pos, length));
        pos += length;
        return value;
    };

    if (next() != 0x30) {
        throw FormatError("不是 DER SEQUENCE");
    }
    const std::uint8_t length = next();
    if ((length & 0x80) != 0) {
        throw FormatError("P-256 簽章不會用長格式長度");
    }
    if (length != der.size() - 2) {
        throw FormatError("DER 長度不符");
    }
    BigNum r = readInt();
    BigNum s = readInt();
    // Trailing bytes are rejected even when both integers parsed correctly.
    if (pos != der.size()) {
        throw FormatError("DER 簽章後面有多餘資料");
    }
    return DerSignature{std::move(r), std::move(s)};
}

// ---- recovery ----

std::vector<Bytes> P256Recovery::Recover(ByteSpan signatureDer, ByteSpan digest) {
    const DerSignature sig = ParseDer(signatureDer);
    std::vector<Bytes> candidates;
    const Curve& curve = P256();
    // r and s must lie in [1, n-1]. Otherwise no candidate is returned, and this range is also the
    // precondition of InverseMod below.
    if (sig.R.IsZero() || sig.S.IsZero() || sig.R >= curve.n || sig.S >= curve.n) {
        return candidates;
    }

    BnCtxPtr ctx = NewCtx();
    // Q = r^-1 (sR - zG) = u*R - v*G with u = s/r and v = z/r (mod n). The two
    // points of an abscissa are R and -R, whose keys are u*R - v*G and
    // -(u*R) - v*G: one multiplication of R and one of G serve both.
    const BigNum z = BigNum::FromBytes(digest);
    BigNum rInv;
    BigNum u;
    BigNum v;
    FromLimbs(InverseMod(ToLimbs(sig.R.get()), curve.orderN), rInv.get());
    Check(BN_mod_mul(u.get(), sig.S.get(), rInv.get(), curve.n.get(), ctx.get()), "BN_mod_mul");
    Check(BN_nnmod(v.get(), z.get(), curve.n.get(), ctx.get()), "BN_nnmod");
    Check(BN_mod_mul(v.get(), v.get(), rInv.get(), curve.n.get(), ctx.get()), "BN_mod_mul");

    // -v*G, shared by every candidate.
    EcPointPtr minusVg = NewPoint(curve.group);
    // A null point with a scalar computes v*G. Inverting the result turns it into -v*G.
    Check(EC_POINT_mul(curve.group, minusVg.get(), v.get(), nullptr, nullptr, ctx.get()), "EC_POINT_mul");
    Check(EC_POINT_invert(curve.group, minusVg.get(), ctx.get()), "EC_POINT_invert");

    EcPointPtr r = NewPoint(curve.group);
    EcPointPtr uR = NewPoint(curve.group);
    EcPointPtr q = NewPoint(curve.group);
    BigNum x;
    BigNum beta;
    const auto addCandidate = [&] {
        // A key at infinity cannot be encoded, so it is skipped. Each abscissa therefore yields at
        // most two candidates, and up to four in total.
        const CurvePoint point = FromEcPoint(q.get(), ctx.get());
        if (point.IsInfinity()) {
            return;
        }
        // Each candidate is 64 bytes: X then Y, each a 32-byte big-endian value, with no format
        // prefix byte.
        Bytes candidate = Be32(*point.X);
        const Bytes yBytes = Be32(*point.Y);
        candidate.insert(candidate.end(), yBytes.begin(), yBytes.end());
        candidates.push_back(std::move(candidate));
    };
    // Since r < n < p, x = r + n lies below p only when r < p - n. Once x reaches p, no larger j
    // can work, so the loop breaks.
    for (unsigned long j = 0; j < 2; ++j) {
        // x = r + j*n
        Check(BN_copy(x.get(), sig.R.get()) != nullptr ? 1 : 0, "BN_copy");
        if (j == 1) {
            Check(BN_add(x.get(), x.get(), curve.n.get()), "BN_add");
        }
        if (x >= curve.p) {
            break;
        }
        // alpha = x^3 + a*x + b (mod p); beta = alpha^((p+1)/4) is its square
        // root when it has one.
        const Limbs xMont = ToMont(ToLimbs(x.get()), curve.fieldP);
        Limbs alpha = MontMul(MontMul(xMont, xMont, curve.fieldP), xMont, curve.fieldP);
        alpha = AddMod(alpha, MontMul(curve.aMont, xMont, curve.fieldP), curve.fieldP);
        alpha = AddMod(alpha, curve.bMont, curve.fieldP);
        const Limbs root = SqrtCandidate(alpha, curve.fieldP);
        // (p+1)/4 gives a square root because p is 3 mod 4, but only when alpha is a square.
        // Squaring the candidate back tests that.
        if (MontMul(root, root, curve.fieldP) != alpha) {
            continue;  // x is not the abscissa of a curve point
        }
        FromLimbs(FromMont(root, curve.fieldP), beta.get());
        // R = (x, beta) first, then -R = (x, p - beta). P-256 has no point with
        // y = 0, so the two always differ.
        Check(EC_POINT_set_affine_coordinates(curve.group, r.get(), x.get(), beta.get(), ctx.get()),
              "EC_POINT_set_affine_coordinates");
        // A null generator scalar makes EC_POINT_mul compute u*R only.
        Check(EC_POINT_mul(curve.group, uR.get(), nullptr, r.get(), u.get(), ctx.get()), "EC_POINT_mul");
        Check(EC_POINT_add(curve.group, q.get(), uR.get(), minusVg.get(), ctx.get()), "EC_POINT_add");
        addCandidate();
        // Inverting u*R in place yields -(u*R) = u*(-R), so the second key reuses both
        // multiplications.
        Check(EC_POINT_invert(curve.group, uR.get(), ctx.get()), "EC_POINT_invert");
        Check(EC_POINT_add(curve.group, q.get(), uR.get(), minusVg.get(), ctx.get()), "EC_POINT_add");
        addCandidate();
    }
    return candidates;
}

// ---- helpers ----

CurvePoint P256Recovery::Add(const CurvePoint& p, const CurvePoint& q) {
    const Curve& curve = P256();
    BnCtxPtr ctx = NewCtx();
    // Both inputs are checked against the curve before adding. The sum may be infinity, for
    // example P + (-P).
    EcPointPtr a = ToEcPoint(p, ctx.get(), "p");
    EcPointPtr b = ToEcPoint(q, ctx.get(), "q");
    EcPointPtr sum = NewPoint(curve.group);
    Check(EC_POINT_add(curve.group, sum.get(), a.get(), b.get(), ctx.get()), "EC_POINT_add");
    return FromEcPoint(sum.get(), ctx.get());
}

CurvePoint P256Recovery::Mul(const BigNum& k, const CurvePoint& point) {
    const Curve& curve = P256();
    BnCtxPtr ctx = NewCtx();
    // The point is validated before the scalar is checked, so an off-curve point throws even when
    // k is zero. Zero or negative k returns infinity without multiplying.
    EcPointPtr base = ToEcPoint(point, ctx.get(), "point");
    if (k.IsZero() || k.IsNegative()) {
        return CurvePoint::Infinity();
    }
    EcPointPtr product = NewPoint(curve.group);
    Check(EC_POINT_mul(curve.group, product.get(), nullptr, base.get(), k.get(), ctx.get()), "EC_POINT_mul");
    return FromEcPoint(product.get(), ctx.get());
}

BigNum P256Recovery::Inv(const BigNum& a, const BigNum& m) {
    BnCtxPtr ctx = NewCtx();
    BigNum out;
    // BN_mod_inverse fails when gcd(a, m) is not 1, for example when a is 0 or a multiple of m.
    // That failure is reported as an ArgumentError.
    if (BN_mod_inverse(out.get(), a.get(), m.get(), ctx.get()) == nullptr) {
        ERR_clear_error();
        throw ArgumentError("value has no inverse modulo m", "a");
    }
    return out;
}

Bytes P256Recovery::Be32(const BigNum& v) {
    Bytes out(32);
    // The value is left-padded to 32 bytes, so 1 becomes 31 zero bytes followed by 0x01. A
    // negative value, or one needing 33 bytes, is rejected.
    if (v.IsNegative() || BN_bn2binpad(v.get(), out.data(), static_cast<int>(out.size())) < 0) {
        throw ArgumentError("value does not fit in 32 bytes", "v");
    }
    return out;
}

BigNum P256Recovery::Hex(std::string_view text) {
    // With a '0' placed in front, a '-' in the text is no longer leading and stops the parse.
    // Comparing the consumed count with the full length then rejects signs, spaces and any other
    // non-hex character.
    const std::string digits = "0" + std::string(text);
    BIGNUM* parsed = nullptr;
    const int used = BN_hex2bn(&parsed, digits.c_str());
    BnPtr owned(parsed);
    if (used <= 0 || static_cast<std::size_t>(used) != digits.size()) {
        throw FormatError("不是十六進位數字");
    }
    return BigNum(std::move(owned));
}

}  // namespace tavix
