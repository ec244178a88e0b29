/*
 * Loads the reset signing key pair from private-key files named in the settings. Load walks the
 * configured reset signing keys, keeps only those whose public key is trusted, reads each scalar
 * file and hands it to Create, which imports the pair with OpenSSL and accepts it only after a
 * sign-and-verify self-test. TavixResetPolicy::Default pairs the trusted keys with a loader that
 * runs later.
 */
#include "services/TavixResetKey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <algorithm>
#include <iostream>

#include "abstractions/CoreSettings.h"
#include "services/TavixMarker.h"

namespace tavix {

namespace {

struct ParamBuildDeleter {
    void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct ParamsDeleter {
    void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
struct SecretBnDeleter {
    void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};

EvpPkeyPtr ImportKeyPair(ByteSpan publicKey, const SecureBytes& scalar) {
    // A secure BIGNUM puts the scalar in the parameter builder's secure block,
    // which is wiped when the parameters are freed.
    std::unique_ptr<BIGNUM, SecretBnDeleter> priv(BN_secure_new());
    if (priv && BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), priv.get()) == nullptr) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    // The curve is named prime256v1 (P-256); the public point is passed as given and the scalar as
    // a big-endian number. Any failure returns null rather than throwing.
    if (!priv || !build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size()) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1) {
        return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

constexpr std::string_view kSelfTestMessage = "tavix reset key self-test";

}  // namespace

EvpPkeyPtr TavixResetKey::Create(ByteSpan publicKey, SecureBytes scalar) {
    EvpPkeyPtr result;
    try {
        // Only an uncompressed point (0x04 prefix) and a 32-byte scalar are tried; anything else
        // leaves result null.
        if (publicKey.size() == EcCrypto::UncompressedLength && publicKey[0] == 0x04 && scalar.size() == 32) {
            EvpPkeyPtr pair = ImportKeyPair(publicKey, scalar);
            // The scalar is wiped as soon as OpenSSL holds its own copy.
            scalar.Reset();
            if (pair) {
                EvpPkeyPtr verifyOnly = EcCrypto::ImportP256PublicKey(publicKey);
                const ByteSpan message(reinterpret_cast<const std::uint8_t*>(kSelfTestMessage.data()),
                                       kSelfTestMessage.size());
                // Self-test: a signature by the pair must verify under the public key alone, so a
                // scalar that does not belong to publicKey yields null.
                const Bytes signature = EcCrypto::SignP1363Sha256(pair.get(), message);
                if (EcCrypto::VerifyP1363Sha256(verifyOnly.get(), signature, message)) {
                    result = std::move(pair);
                }
            }
        }
    } catch (const std::exception&) {
        result.reset();
    }
    // Repeated so the scalar is also wiped on the paths that skip the reset above: wrong lengths,
    // or an exception.
    scalar.Reset();
    return result;
}

EvpPkeyPtr TavixResetKey::Load(const std::optional<std::vector<Bytes>>& trustedKeys) {
    const std::vector<Bytes> trusted = trustedKeys ? *trustedKeys : TavixMarker::TrustedKeys();
    for (const ResetSigningKeyEntry& entry : CoreSettings::Current().ResetSigningKeys) {
        // Entries whose public key is not byte for byte one of the trusted keys are ignored,
        // whatever their file holds.
        if (std::find(trusted.begin(), trusted.end(), entry.PublicKey) == trusted.end()) {
            continue;
        }
        SecureBytes scalar;
        try {
            scalar = ReadPrivateScalarFile(entry.PrivateKeyFile);
        } catch (const SettingsError& e) {
            std::cerr << "[TavixManagerCore] reset signing key skipped: " << e.what() << std::endl;
            continue;
        }
        if (EvpPkeyPtr pair = Create(entry.PublicKey, std::move(scalar))) {
            return pair;
        }
    }
    return nullptr;
}

TavixResetPolicy TavixResetPolicy::Default() {
    TavixResetPolicy policy;
    policy.Enforced = TavixMarker::HasProductionKeys();
    policy.TrustedKeys = TavixMarker::TrustedKeys();
    // Load gets no policy.TrustedKeys and runs only when the policy asks for the key, so the files
    // are read then, not when the policy is built.
    policy.LoadResetKey = [] { return TavixResetKey::Load(); };
    return policy;
}

}  // namespace tavix
