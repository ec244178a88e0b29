/*
 * Wraps OpenSSL's EVP and parameter APIs for P-256: SHA-256 hashing, random bytes, importing,
 * generating and exporting keys, and ECDSA signing and verifying. OpenSSL works with DER
 * signatures, so Sign converts its output with DerToP1363 and Verify converts its input with
 * P1363ToDer. OpenSSL objects are held in unique_ptrs so that an early throw frees them. Failures
 * become a CryptoError whose message carries the oldest queued OpenSSL reason.
 */
#include "services/EcCrypto.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <limits>

namespace tavix {

namespace {

std::string WithOpenSslReason(const std::string& what) {
    // Only the oldest queued error is reported. The whole queue is then cleared so a later
    // CryptoError does not pick up a stale reason.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return what;
    }
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    return what + " (" + reason + ")";
}

struct EcdsaSigDeleter {
    void operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
};
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter>;

struct ParamBldDeleter {
    // One deleter type with two overloads serves both the builder and the parameter array it
    // produces.
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

}  // namespace

CryptoError::CryptoError(const std::string& what) : std::runtime_error(WithOpenSslReason(what)) {}

Bytes EcCrypto::Sha256(ByteSpan first, ByteSpan second) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    Bytes digest(32);
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw CryptoError("SHA-256 failed");
    }
    return digest;
}

Bytes EcCrypto::RandomBytes(std::size_t count) {
    Bytes out(count);
    // RAND_bytes takes an int, so counts above INT_MAX are refused. A count of zero returns an
    // empty buffer without calling it.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)) {
        throw CryptoError("random generator failed");
    }
    return out;
}

EvpPkeyPtr EcCrypto::ImportP256PublicKey(ByteSpan uncompressed) {
    // Only the 65-byte 0x04 form gets past this check, so a 33-byte compressed key throws here
    // before OpenSSL sees it.
    if (uncompressed.size() != UncompressedLength || uncompressed[0] != 0x04) {
        throw CryptoError("not an uncompressed P-256 public key");
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, uncompressed.data(),
                                         uncompressed.size()) != 1) {
        throw CryptoError("cannot build P-256 key parameters");
    }
    // params must stay alive until EVP_PKEY_fromdata has read it; the builder and params are both
    // freed when this function returns.
    std::unique_ptr<OSSL_PARAM, ParamBldDeleter> params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || key == nullptr) {
        throw CryptoError("cannot import P-256 public key");
    }
    return EvpPkeyPtr(key);
}

EvpPkeyPtr EcCrypto::GenerateP256KeyPair() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw CryptoError("cannot generate P-256 key pair");
    }
    return EvpPkeyPtr(key);
}

Bytes EcCrypto::PublicKeyUncompressed(const EVP_PKEY* key) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    const bool ok = key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    // Wrapping before the check frees whichever BIGNUMs were allocated, even when the second
    // lookup fails.
    BnPtr ownX(x);
    BnPtr ownY(y);
    Bytes out(UncompressedLength);
    out[0] = 0x04;
    // BN_bn2binpad left-pads each coordinate with zeros to 32 bytes, so an X with 31 significant
    // bytes still fills offsets 1 to 32. It returns -1 for a value longer than 32 bytes.
    if (!ok || BN_bn2binpad(x, out.data() + 1, CoordinateLength) < 0 ||
        BN_bn2binpad(y, out.data() + 1 + CoordinateLength, CoordinateLength) < 0) {
        throw CryptoError("cannot read P-256 public key");
    }
    return out;
}

bool EcCrypto::VerifyP1363Sha256(EVP_PKEY* key, ByteSpan signature, ByteSpan message) {
    // A wrong length is reported as a mismatch instead of letting P1363ToDer throw.
    if (signature.size() != P1363Length) {
        return false;
    }
    const Bytes der = P1363ToDer(signature);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
        throw CryptoError("cannot start ECDSA verification");
    }
    const int rc = EVP_DigestVerify(ctx.get(), der.data(), der.size(), message.data(), message.size());
    ERR_clear_error();  // a mismatch leaves an error on the queue
    // EVP_DigestVerify returns 1 on success, 0 on mismatch and a negative value on other errors;
    // only 1 counts as valid.
    return rc == 1;
}

Bytes EcCrypto::SignP1363Sha256(EVP_PKEY* key, ByteSpan message) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first EVP_DigestSign call, with a null buffer, only yields the maximum DER size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
        throw CryptoError("cannot start ECDSA signing");
    }
    Bytes der(length);
    if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1) {
        throw CryptoError("ECDSA signing failed");
    }
    // The DER written can be shorter than that first estimate, so the buffer is shrunk to the
    // length actually produced.
    der.resize(length);
    return DerToP1363(der);
}

Bytes EcCrypto::P1363ToDer(ByteSpan signature) {
    if (signature.size() != P1363Length) {
        throw CryptoError("P1363 signature must be 64 bytes");
    }
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BnPtr r(BN_bin2bn(signature.data(), CoordinateLength, nullptr));
    BnPtr s(BN_bin2bn(signature.data() + CoordinateLength, CoordinateLength, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        throw CryptoError("cannot build ECDSA signature");
    }
    // ECDSA_SIG_set0 takes ownership of r and s only on success, so they are released only after
    // the check; on failure the unique_ptrs still free them.
    r.release();  // owned by sig now
    s.release();
    unsigned char* out = nullptr;
    // With *out null, i2d_ECDSA_SIG allocates the buffer itself, which must be released with
    // OPENSSL_free.
    const int length = i2d_ECDSA_SIG(sig.get(), &out);
    if (length <= 0) {
        throw CryptoError("cannot encode ECDSA signature");
    }
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

Bytes EcCrypto::DerToP1363(ByteSpan der) {
    const unsigned char* in = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size())));
    if (!sig) {
        throw CryptoError("cannot decode ECDSA signature");
    }
    Bytes out(P1363Length);
    // Each of r and s is left-padded to 32 bytes; BN_bn2binpad fails for a value that needs more.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), CoordinateLength) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + CoordinateLength, CoordinateLength) < 0) {
        throw CryptoError("ECDSA signature does not fit P-256");
    }
    return out;
}

}  // namespace tavix
