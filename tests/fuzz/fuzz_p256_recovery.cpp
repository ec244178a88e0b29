// Input: a 32-byte digest followed by a DER signature. ParseDer and Recover
// must end in a result or a FormatError; every recovered key must verify the
// signature over the digest with OpenSSL.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "services/EcCrypto.h"
#include "services/P256Recovery.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool Verifies(const tavix::Bytes& xy, const tavix::Bytes& der, tavix::ByteSpan digest) {
    tavix::Bytes uncompressed{0x04};
    uncompressed.insert(uncompressed.end(), xy.begin(), xy.end());
    const tavix::EvpPkeyPtr key = tavix::EcCrypto::ImportP256PublicKey(uncompressed);
    std::unique_ptr<EVP_PKEY_CTX, tavix::OpenSslDeleter> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kDigest = 32;
    if (size < kDigest) return 0;
    const tavix::ByteSpan digest(data, kDigest);
    const tavix::ByteSpan der(data + kDigest, size - kDigest);

    std::optional<tavix::DerSignature> sig;
    try {
        sig = tavix::P256Recovery::ParseDer(der);
    } catch (const tavix::FormatError&) {
        bool threw = false;
        try {
            (void)tavix::P256Recovery::Recover(der, digest);
        } catch (const tavix::FormatError&) {
            threw = true;
        }
        Require(threw);
        return 0;
    }

    const std::vector<tavix::Bytes> candidates = tavix::P256Recovery::Recover(der, digest);
    Require(candidates.size() <= 4);
    if (candidates.empty()) return 0;
    // Canonical DER of (r, s) for OpenSSL, which refuses padded integers.
    tavix::Bytes p1363 = tavix::P256Recovery::Be32(sig->R);
    const tavix::Bytes s = tavix::P256Recovery::Be32(sig->S);
    p1363.insert(p1363.end(), s.begin(), s.end());
    const tavix::Bytes canonical = tavix::EcCrypto::P1363ToDer(p1363);
    for (const tavix::Bytes& candidate : candidates) {
        Require(candidate.size() == 64);
        Require(Verifies(candidate, canonical, digest));
    }
    return 0;
}
