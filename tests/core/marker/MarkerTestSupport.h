#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "abstractions/Bytes.h"
#include "services/EcCrypto.h"
#include "services/P256Recovery.h"

namespace tavix::test {

inline Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes Concat(ByteSpan a, ByteSpan b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// X || Y of a key pair.
inline Bytes PublicXy(const EVP_PKEY* key) {
    const Bytes uncompressed = EcCrypto::PublicKeyUncompressed(key);
    return Bytes(uncompressed.begin() + 1, uncompressed.end());
}

// Minimal big-endian bytes of a value (one 0x00 for zero).
inline Bytes Minimal(const BigNum& v) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(v.get())));
    BN_bn2bin(v.get(), out.data());
    if (out.empty()) out.push_back(0);
    return out;
}

// The DER INTEGER content of a non-negative value (sign byte when needed).
inline Bytes DerInt(const BigNum& v) {
    Bytes out = Minimal(v);
    if (out[0] & 0x80) out.insert(out.begin(), 0x00);
    return out;
}

// SEQUENCE { INTEGER r, INTEGER s } from the given content bytes, as is.
inline Bytes DerOf(const Bytes& r, const Bytes& s) {
    Bytes out{0x30, static_cast<std::uint8_t>(4 + r.size() + s.size()), 0x02, static_cast<std::uint8_t>(r.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Checks a DER signature over a 32-byte digest with a public key (X || Y).
inline bool VerifiesDigest(const Bytes& xy, const Bytes& der, const Bytes& digest) {
    Bytes uncompressed{0x04};
    uncompressed.insert(uncompressed.end(), xy.begin(), xy.end());
    const EvpPkeyPtr key = EcCrypto::ImportP256PublicKey(uncompressed);
    std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        throw CryptoError("verify init");
    }
    return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace tavix::test
