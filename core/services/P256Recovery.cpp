#include "services/P256Recovery.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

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

BigNum::BigNum(BnPtr value) : value_(value ? std::move(value) : NewBn()) {}

BigNum::BigNum(const BigNum& other) : value_(BN_dup(other.get())) {
    if (!value_) {
        throw CryptoError("out of memory");
    }
}

BigNum& BigNum::operator=(const BigNum& other) {
    if (this != &other && BN_copy(value_.get(), other.get()) == nullptr) {
        throw CryptoError("out of memory");
    }
    return *this;
}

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

struct Curve {
    EC_GROUP* group = nullptr;  // lives as long as the process
    BigNum p;
    BigNum a;
    BigNum b;
    BigNum n;
    BigNum sqrtExponent;  // (p + 1) / 4, as p = 3 mod 4
    BN_MONT_CTX* montP = nullptr;  // for exponentiations modulo p; lives as long as the process
    CurvePoint g;

    Curve() {
        group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        montP = BN_MONT_CTX_new();
        BnCtxPtr ctx(BN_CTX_new());
        BigNum gx;
        BigNum gy;
        if (group == nullptr || montP == nullptr || !ctx ||
            EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get()) != 1 ||
            BN_MONT_CTX_set(montP, p.get(), ctx.get()) != 1 ||
            BN_copy(n.get(), EC_GROUP_get0_order(group)) == nullptr ||
            EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(), gy.get(),
                                            ctx.get()) != 1 ||
            BN_add(sqrtExponent.get(), p.get(), BN_value_one()) != 1 ||
            BN_rshift(sqrtExponent.get(), sqrtExponent.get(), 2) != 1) {
            throw CryptoError("cannot set up P-256");
        }
        g = CurvePoint{std::move(gx), std::move(gy)};
    }
};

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

void Check(int rc, const char* what) {
    if (rc != 1) {
        throw CryptoError(what);
    }
}

EcPointPtr ToEcPoint(const CurvePoint& point, BN_CTX* ctx, const char* paramName) {
    const Curve& curve = P256();
    EcPointPtr out = NewPoint(curve.group);
    if (point.IsInfinity()) {
        Check(EC_POINT_set_to_infinity(curve.group, out.get()), "EC_POINT_set_to_infinity");
        return out;
    }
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

const BigNum& P256Recovery::Prime() { return P256().p; }
const BigNum& P256Recovery::Order() { return P256().n; }
const CurvePoint& P256Recovery::Generator() { return P256().g; }

// ---- DER ----

DerSignature P256Recovery::ParseDer(ByteSpan der) {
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
    if (BN_mod_inverse(rInv.get(), sig.R.get(), curve.n.get(), ctx.get()) == nullptr) {
        throw CryptoError("BN_mod_inverse");
    }
    Check(BN_mod_mul(u.get(), sig.S.get(), rInv.get(), curve.n.get(), ctx.get()), "BN_mod_mul");
    Check(BN_nnmod(v.get(), z.get(), curve.n.get(), ctx.get()), "BN_nnmod");
    Check(BN_mod_mul(v.get(), v.get(), rInv.get(), curve.n.get(), ctx.get()), "BN_mod_mul");

    // -v*G, shared by every candidate.
    EcPointPtr minusVg = NewPoint(curve.group);
    Check(EC_POINT_mul(curve.group, minusVg.get(), v.get(), nullptr, nullptr, ctx.get()), "EC_POINT_mul");
    Check(EC_POINT_invert(curve.group, minusVg.get(), ctx.get()), "EC_POINT_invert");

    EcPointPtr r = NewPoint(curve.group);
    EcPointPtr uR = NewPoint(curve.group);
    EcPointPtr q = NewPoint(curve.group);
    BigNum x;
    BigNum alpha;
    BigNum t;
    BigNum beta;
    const auto addCandidate = [&] {
        const CurvePoint point = FromEcPoint(q.get(), ctx.get());
        if (point.IsInfinity()) {
            return;
        }
        Bytes candidate = Be32(*point.X);
        const Bytes yBytes = Be32(*point.Y);
        candidate.insert(candidate.end(), yBytes.begin(), yBytes.end());
        candidates.push_back(std::move(candidate));
    };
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
        Check(BN_mod_sqr(alpha.get(), x.get(), curve.p.get(), ctx.get()), "BN_mod_sqr");
        Check(BN_mod_mul(alpha.get(), alpha.get(), x.get(), curve.p.get(), ctx.get()), "BN_mod_mul");
        Check(BN_mod_mul(t.get(), curve.a.get(), x.get(), curve.p.get(), ctx.get()), "BN_mod_mul");
        Check(BN_mod_add(alpha.get(), alpha.get(), t.get(), curve.p.get(), ctx.get()), "BN_mod_add");
        Check(BN_mod_add(alpha.get(), alpha.get(), curve.b.get(), curve.p.get(), ctx.get()), "BN_mod_add");
        Check(BN_mod_exp_mont(beta.get(), alpha.get(), curve.sqrtExponent.get(), curve.p.get(), ctx.get(),
                              curve.montP),
              "BN_mod_exp_mont");
        Check(BN_mod_sqr(t.get(), beta.get(), curve.p.get(), ctx.get()), "BN_mod_sqr");
        if (t != alpha) {
            continue;  // x is not the abscissa of a curve point
        }
        // R = (x, beta) first, then -R = (x, p - beta). P-256 has no point with
        // y = 0, so the two always differ.
        Check(EC_POINT_set_affine_coordinates(curve.group, r.get(), x.get(), beta.get(), ctx.get()),
              "EC_POINT_set_affine_coordinates");
        Check(EC_POINT_mul(curve.group, uR.get(), nullptr, r.get(), u.get(), ctx.get()), "EC_POINT_mul");
        Check(EC_POINT_add(curve.group, q.get(), uR.get(), minusVg.get(), ctx.get()), "EC_POINT_add");
        addCandidate();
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
    EcPointPtr a = ToEcPoint(p, ctx.get(), "p");
    EcPointPtr b = ToEcPoint(q, ctx.get(), "q");
    EcPointPtr sum = NewPoint(curve.group);
    Check(EC_POINT_add(curve.group, sum.get(), a.get(), b.get(), ctx.get()), "EC_POINT_add");
    return FromEcPoint(sum.get(), ctx.get());
}

CurvePoint P256Recovery::Mul(const BigNum& k, const CurvePoint& point) {
    const Curve& curve = P256();
    BnCtxPtr ctx = NewCtx();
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
    if (BN_mod_inverse(out.get(), a.get(), m.get(), ctx.get()) == nullptr) {
        ERR_clear_error();
        throw ArgumentError("value has no inverse modulo m", "a");
    }
    return out;
}

Bytes P256Recovery::Be32(const BigNum& v) {
    Bytes out(32);
    if (v.IsNegative() || BN_bn2binpad(v.get(), out.data(), static_cast<int>(out.size())) < 0) {
        throw ArgumentError("value does not fit in 32 bytes", "v");
    }
    return out;
}

BigNum P256Recovery::Hex(std::string_view text) {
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
