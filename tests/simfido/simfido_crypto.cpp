// P-256 keys, ECDSA signatures, SHA-256 and the bit of CBOR the keys emit.
#include "simfido_internal.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace sim {

// Hashes n bytes at p with SHA-256 and always returns 32 bytes; if OpenSSL fails or reports
// another length, the result is 32 zero bytes rather than an empty vector. A null p is swapped for
// a one-byte dummy so EVP_Digest still gets a valid pointer when the input is empty.
Bytes sha256(const uint8_t *p, size_t n)
{
    Bytes out(32);
    unsigned int len = 0;
    static const uint8_t empty = 0;
    if (EVP_Digest(p != nullptr ? p : &empty, n, out.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32)
        out.assign(32, 0);
    return out;
}

Bytes random_bytes(size_t n)
{
    // When RAND_bytes fails, the buffer is filled with the pattern i*131+7 (mod 256) so the caller
    // still gets n bytes, for example 7, 138, 13 for the first three. n = 0 returns an empty
    // vector without calling OpenSSL.
    Bytes out(n);
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        for (size_t i = 0; i < n; i++)
            out[i] = static_cast<uint8_t>(i * 131u + 7u);
    }
    return out;
}

bool p256_public_from_private(const Bytes &priv, Bytes &pub)
{
    // Only 32-byte scalars are accepted; any other size fails before OpenSSL is touched.
    if (priv.size() != 32)
        return false;
    bool ok = false;
    EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM *d = BN_bin2bn(priv.data(), 32, nullptr);
    EC_POINT *q = group != nullptr ? EC_POINT_new(group) : nullptr;
    BN_CTX *ctx = BN_CTX_new();
    // The scalar must be in 1..order-1, so zero or a value at or above the P-256 group order fails
    // instead of yielding a point.
    if (group != nullptr && d != nullptr && q != nullptr && ctx != nullptr && !BN_is_zero(d) &&
        BN_cmp(d, EC_GROUP_get0_order(group)) < 0 &&
        EC_POINT_mul(group, q, d, nullptr, nullptr, ctx) == 1) {
        pub.assign(65, 0);
        // Success means exactly 65 bytes were written in uncompressed form, 0x04 followed by X and
        // Y; pub is resized to 65 before the write and keeps those bytes even when ok is false.
        ok = EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(), ctx) == 65;
    }
    BN_CTX_free(ctx);
    EC_POINT_free(q);
    // BN_clear_free wipes the private scalar before releasing it.
    BN_clear_free(d);
    EC_GROUP_free(group);
    return ok;
}

bool p256_generate(Bytes &priv, Bytes &pub)
{
    // Random 32 bytes can be zero or exceed the group order, which p256_public_from_private
    // rejects, so a fresh draw is tried up to 16 times before giving up.
    for (int attempt = 0; attempt < 16; attempt++) {
        priv = random_bytes(32);
        if (p256_public_from_private(priv, pub))
            return true;
    }
    return false;
}

static EVP_PKEY *make_pkey(const Bytes &priv, const Bytes &pub)
{
    // Builds an OpenSSL 3 key pair from the raw scalar and the 65-byte public point through an
    // OSSL_PARAM list; any failed step yields nullptr, and the caller owns and frees a returned
    // key.
    EVP_PKEY *pkey = nullptr;
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    BIGNUM *d = BN_bin2bn(priv.data(), static_cast<int>(priv.size()), nullptr);
    OSSL_PARAM *params = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (bld != nullptr && d != nullptr && ctx != nullptr &&
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        if (EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) != 1)
            pkey = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    BN_clear_free(d);
    OSSL_PARAM_BLD_free(bld);
    return pkey;
}

bool p256_sign(const Bytes &priv, const Bytes &pub, const Bytes &msg, Bytes &sig)
{
    EVP_PKEY *pkey = make_pkey(priv, pub);
    if (pkey == nullptr)
        return false;
    bool ok = false;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t len = 0;
    // The first EVP_DigestSign with a null buffer only reports the largest signature size; the
    // second signs, and the resize trims to the real DER length, which varies from one signature
    // to the next.
    if (md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
        EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()) == 1) {
        sig.assign(len, 0);
        if (EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()) == 1) {
            sig.resize(len);
            ok = true;
        }
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    return ok;
}

// Converts the DER signature from p256_sign into the fixed 64-byte r||s form, each half
// left-padded with zeros to 32 bytes.
bool p256_sign_raw(const Bytes &priv, const Bytes &pub, const Bytes &msg, Bytes &rs)
{
    Bytes der;
    if (!p256_sign(priv, pub, msg, der))
        return false;
    const unsigned char *p = der.data();
    ECDSA_SIG *sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr)
        return false;
    rs.assign(64, 0);
    const bool ok = BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32) == 32 &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32) == 32;
    ECDSA_SIG_free(sig);
    return ok;
}

void cbor_head(Bytes &out, uint8_t major, uint64_t value)
{
    // The CBOR major type goes in the top three bits and the length or value in the low five or in
    // following bytes: for example major 2 with 32 gives 0x58 0x20, and with 300 gives 0x59 0x01
    // 0x2c.
    const uint8_t m = static_cast<uint8_t>(major << 5);
    if (value < 24) {
        out.push_back(static_cast<uint8_t>(m | value));
    } else if (value <= 0xff) {
        out.push_back(m | 24);
        out.push_back(static_cast<uint8_t>(value));
    } else if (value <= 0xffff) {
        out.push_back(m | 25);
        out.push_back(static_cast<uint8_t>(value >> 8));
        out.push_back(static_cast<uint8_t>(value));
    } else if (value <= 0xffffffffu) {
        out.push_back(m | 26);
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(value >> s));
    } else {
        out.push_back(m | 27);
        for (int s = 56; s >= 0; s -= 8)
            out.push_back(static_cast<uint8_t>(value >> s));
    }
}

// Wraps raw bytes as a CBOR byte string (major type 2), so 148 bytes become 150: a two-byte head
// followed by the data.
Bytes cbor_byte_string(const Bytes &raw)
{
    Bytes out;
    cbor_head(out, 2, raw.size());
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

}  // namespace sim
