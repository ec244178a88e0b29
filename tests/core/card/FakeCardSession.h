/*
 * An in-memory FIDO2 device session that keeps resident credentials in `credentials`. GetAssertion
 * signs, with each credential of the requested rp, the authenticator data followed by the client
 * data hash. MakeCredential creates a new P-256 key and builds its authenticator data with
 * AuthData. The public switch fields, set before calling, inject error statuses, drop writes,
 * truncate user ids, override the extensions it reports and damage signatures. `assertions` and
 * `makes` record every request in arrival order.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "abstractions/IFidoDevice.h"
#include "services/EcCrypto.h"

namespace tavix::test {

// An in-memory key that answers assertions and make-credential requests for
// its resident credentials, signing with OpenSSL as a real key would.
class FakeCardSession final : public IFidoDeviceSession {
public:
    // Each credential owns its key through a shared_ptr whose deleter is EVP_PKEY_free, and its id
    // is 16 random bytes.
    struct Credential {
        std::string RpId;
        Bytes CredentialId;
        Bytes UserId;
        std::shared_ptr<EVP_PKEY> Key;
    };

    // The order of this vector is the order in which GetAssertion returns results.
    std::vector<Credential> credentials;

    // Behaviour switches.
    std::int32_t silentAssertError = 0;  // status of assertions without presence
    std::int32_t assertError = 0;        // status of every assertion
    std::int32_t makeError = 0;
    bool dropWrites = false;             // make-credential succeeds, stores nothing
    // Example: with 16, a 32-byte user id is stored as its first 16 bytes.
    std::size_t keepUserIdBytes = 0;     // store only this much of a user id (0: all)
    // 0 leaves credProtect out of the extensions, because AuthData writes it only when it is above
    // 0.
    int createdCredProtect = -1;         // -1: as asked; 0: not reported
    int createdHmacSecret = -1;          // -1: as asked; 0: not reported
    bool corruptSignatures = false;
    bool freshKeyPerAssertion = false;   // signs with a new key each time
    // Runs after the request is recorded and before makeError is checked, so it fires even when
    // the make then fails.
    std::function<void()> afterMake;

    // Records.
    std::vector<AssertionRequest> assertions;
    std::vector<MakeCredentialRequest> makes;

    // A key is generated when none is given. The returned reference stays valid only until the
    // next credential is added to the vector.
    Credential& Add(const std::string& rpId, Bytes userId, std::shared_ptr<EVP_PKEY> key = nullptr) {
        if (!key) key = std::shared_ptr<EVP_PKEY>(EcCrypto::GenerateP256KeyPair().release(), EVP_PKEY_free);
        credentials.push_back({rpId, EcCrypto::RandomBytes(16), std::move(userId), std::move(key)});
        return credentials.back();
    }

    // The uncompressed point is 0x04 followed by X and Y; dropping the first byte leaves the
    // 64-byte X‖Y.
    static Bytes PublicXy(const Credential& c) {
        const Bytes u = EcCrypto::PublicKeyUncompressed(c.Key.get());
        return Bytes(u.begin() + 1, u.end());
    }

    bool IsFido2() override { return true; }
    bool IsWinHello() override { return false; }
    bool SupportsCredman() override { return false; }
    bool SupportsPin() override { return true; }
    bool HasPin() override { return false; }
    bool SupportsUv() override { return false; }
    CborInfo GetCborInfo() override { return CborInfo::Default(); }
    std::int32_t SetPin(const SecurePin&, const SecurePin*) override { return 0; }
    std::int32_t GetRetryCount(std::int32_t& retries) override {
        retries = 8;
        return 0;
    }
    std::int32_t Reset(std::int32_t, std::stop_token) override { return 0; }
    void CancelPending() override {}
    std::int32_t WaitForTouch(std::int32_t, std::stop_token) override { return 0; }
    void Dispose() override {}

    // The authenticator data is 37 bytes: the 32-byte rp hash, a flags byte with bit 0 set only
    // when user presence is asked, and a fixed counter of 7.
    std::int32_t GetAssertion(const AssertionRequest& request, std::vector<AssertionResult>& results,
                              std::stop_token) override {
        assertions.push_back(request);
        if (!request.UserPresence && silentAssertError != 0) return silentAssertError;
        if (assertError != 0) return assertError;
        for (const Credential& c : credentials) {
            if (c.RpId != request.RpId) continue;
            Bytes authData = RpIdHash(c.RpId);
            authData.push_back(request.UserPresence ? 0x01 : 0x00);
            authData.insert(authData.end(), {0x00, 0x00, 0x00, 0x07});
            Bytes signed_ = authData;
            signed_.insert(signed_.end(), request.ClientDataHash.begin(), request.ClientDataHash.end());
            EVP_PKEY* key = c.Key.get();
            EvpPkeyPtr fresh;
            // With a fresh key the signature verifies on its own but does not match the stored
            // public key.
            if (freshKeyPerAssertion) {
                fresh = EcCrypto::GenerateP256KeyPair();
                key = fresh.get();
            }
            Bytes der = EcCrypto::P1363ToDer(EcCrypto::SignP1363Sha256(key, signed_));
            // Replacing the DER SEQUENCE tag 0x30 makes the signature unparseable.
            if (corruptSignatures) der[0] = 0x31;
            results.push_back({c.CredentialId, c.UserId, der, authData});
        }
        // When no credential matches, the result is status 0x2E rather than success with an empty
        // list.
        return results.empty() ? 0x2E : 0;
    }

    std::int32_t MakeCredential(const MakeCredentialRequest& request, std::optional<MakeCredentialResult>& result,
                                std::stop_token) override {
        makes.push_back(request);
        if (afterMake) afterMake();
        if (makeError != 0) return makeError;
        Credential created{request.RpId, EcCrypto::RandomBytes(16), request.UserId,
                           std::shared_ptr<EVP_PKEY>(EcCrypto::GenerateP256KeyPair().release(), EVP_PKEY_free)};
        // Applied only to the stored copy, after `created` was built from the full request user
        // id.
        if (keepUserIdBytes != 0 && created.UserId.size() > keepUserIdBytes) created.UserId.resize(keepUserIdBytes);
        const Bytes xy = PublicXy(created);
        // -1 echoes what was asked; any other value is reported as given.
        const int credProtect = createdCredProtect < 0 ? request.CredProtect : createdCredProtect;
        const int hmac = createdHmacSecret < 0 ? (request.HmacSecret ? 1 : 0) : createdHmacSecret;
        result = MakeCredentialResult{created.CredentialId, xy,
                                      AuthData(request.RpId, created.CredentialId, xy, credProtect, hmac == 1)};
        // With dropWrites the caller still gets a full success result, but nothing is stored.
        if (!dropWrites) credentials.push_back(std::move(created));
        return 0;
    }

    static Bytes RpIdHash(const std::string& rpId) {
        return EcCrypto::Sha256(ByteSpan(reinterpret_cast<const std::uint8_t*>(rpId.data()), rpId.size()));
    }

    // Authenticator data of a new credential, with the extension outputs.
    static Bytes AuthData(const std::string& rpId, const Bytes& credentialId, const Bytes& xy, int credProtect,
                          bool hmacSecret) {
        // The flags byte 0x41 sets user-present and attested-data, and 0x80 is added when
        // extensions follow. After the counter of 1 come a 16-byte AAGUID filled with 0x77, the
        // big-endian 2-byte id length, the id and the key.
        const bool extensions = credProtect > 0 || hmacSecret;
        Bytes out = RpIdHash(rpId);
        out.push_back(static_cast<std::uint8_t>(0x41 | (extensions ? 0x80 : 0)));
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), 16, 0x77);
        out.push_back(static_cast<std::uint8_t>(credentialId.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(credentialId.size()));
        out.insert(out.end(), credentialId.begin(), credentialId.end());
        // A 5-entry CBOR COSE EC2 key: kty 2, alg -7, crv P-256, then x and y as 32-byte strings.
        out.insert(out.end(), {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20});
        out.insert(out.end(), xy.begin(), xy.begin() + 32);
        out.insert(out.end(), {0x22, 0x58, 0x20});
        out.insert(out.end(), xy.begin() + 32, xy.end());
        if (extensions) {
            // The map header 0xA0 plus 1 or 2 entries. 0x60 plus the length is a short CBOR text
            // header, and the credProtect value is one byte, which encodes as a CBOR integer only
            // below 24.
            out.push_back(static_cast<std::uint8_t>(0xA0 + (credProtect > 0 ? 1 : 0) + (hmacSecret ? 1 : 0)));
            if (credProtect > 0) {
                const std::string key = "credProtect";
                out.push_back(static_cast<std::uint8_t>(0x60 + key.size()));
                out.insert(out.end(), key.begin(), key.end());
                out.push_back(static_cast<std::uint8_t>(credProtect));
            }
            if (hmacSecret) {
                const std::string key = "hmac-secret";
                out.push_back(static_cast<std::uint8_t>(0x60 + key.size()));
                out.insert(out.end(), key.begin(), key.end());
                // 0xF5 is CBOR true.
                out.push_back(0xF5);
            }
        }
        return out;
    }
};

}  // namespace tavix::test
