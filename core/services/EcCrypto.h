#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "abstractions/Bytes.h"

namespace tavix {

// An OpenSSL failure (bad key material, allocation, the random generator).
// The message carries OpenSSL's own reason when there is one.
class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& what);
};

struct OpenSslDeleter {
    void operator()(BIGNUM* p) const noexcept { BN_free(p); }
    void operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
    void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
    void operator()(EC_GROUP* p) const noexcept { EC_GROUP_free(p); }
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};

using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OpenSslDeleter>;
using EcPointPtr = std::unique_ptr<EC_POINT, OpenSslDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter>;

// P-256 ECDSA helpers. Signatures in P1363 form are r || s, 32 bytes each.
struct EcCrypto {
    static constexpr std::size_t CoordinateLength = 32;
    static constexpr std::size_t P1363Length = 64;
    static constexpr std::size_t UncompressedLength = 65;

    // SHA-256 of first followed by second.
    static Bytes Sha256(ByteSpan first, ByteSpan second = {});
    // Bytes from the cryptographically secure generator.
    static Bytes RandomBytes(std::size_t count);

    // Imports 0x04 || X || Y as a P-256 public key; throws CryptoError when it
    // is not a point on the curve.
    static EvpPkeyPtr ImportP256PublicKey(ByteSpan uncompressed);
    // A fresh P-256 key pair.
    static EvpPkeyPtr GenerateP256KeyPair();
    // 0x04 || X || Y of a P-256 key's public part.
    static Bytes PublicKeyUncompressed(const EVP_PKEY* key);

    // ECDSA with SHA-256. Verify returns false for a signature that does not
    // verify or is not 64 bytes; it throws only on OpenSSL failures.
    static bool VerifyP1363Sha256(EVP_PKEY* key, ByteSpan signature, ByteSpan message);
    static Bytes SignP1363Sha256(EVP_PKEY* key, ByteSpan message);

    // Conversions between r || s and the DER form OpenSSL uses.
    static Bytes P1363ToDer(ByteSpan signature);
    static Bytes DerToP1363(ByteSpan der);
};

}  // namespace tavix
