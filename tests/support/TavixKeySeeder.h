// Test helper: puts the maker's credentials on simulated keys, signed with a
// maker key generated for the test, and configures the core to trust it.
#pragma once

#include <string>

#include "abstractions/CoreSettings.h"
#include "services/EcCrypto.h"
#include "services/TavixMarker.h"
#include "support/SimFido.h"

namespace tavix::test {

class TavixKeySeeder {
public:
    explicit TavixKeySeeder(SimFido& sim) : sim_(sim), maker_(EcCrypto::GenerateP256KeyPair()) {}

    const Bytes MakerPublicKey() const { return EcCrypto::PublicKeyUncompressed(maker_.get()); }
    EVP_PKEY* Maker() const { return maker_.get(); }

    // Installs settings that trust the maker key (brand rules on), or none.
    void InstallSettings(bool trusted = true) const {
        CoreSettings settings = CoreSettings::Defaults();
        if (trusted) settings.TrustedKey1 = MakerPublicKey();
        CoreSettings::Install(settings);
    }

    // A factory credential A, and a marker credential M signed over A's key.
    void SeedValid(const std::string& path) const {
        AddCredential(path, Settings().FactoryRpId, EcCrypto::RandomBytes(32), 1, 1);
        AddCredential(path, Settings().MarkerRpId, MarkerForNewestA(path));
    }
    // A and an M whose marker is signed by a key nobody trusts.
    void SeedForged(const std::string& path) const {
        AddCredential(path, Settings().FactoryRpId, EcCrypto::RandomBytes(32), 1, 1);
        EvpPkeyPtr stranger = EcCrypto::GenerateP256KeyPair();
        AddCredential(path, Settings().MarkerRpId,
                      EcCrypto::SignP1363Sha256(stranger.get(), TavixMarker::Message(NewestAXy(path),
                                                                                      Settings().FactoryRpId)));
    }
    // A alone (a key that lost its marker).
    void SeedFactoryOnly(const std::string& path) const {
        AddCredential(path, Settings().FactoryRpId, EcCrypto::RandomBytes(32), 1, 1);
    }

    Bytes NewestAXy(const std::string& path) const {
        std::uint8_t uncompressed[65] = {};
        sim_.credential_pubkey(path.c_str(), Settings().FactoryRpId.c_str(), 0, uncompressed);
        return Bytes(uncompressed + 1, uncompressed + 65);
    }
    Bytes MarkerForNewestA(const std::string& path) const {
        return EcCrypto::SignP1363Sha256(maker_.get(), TavixMarker::Message(NewestAXy(path), Settings().FactoryRpId));
    }

private:
    static const CoreSettings& Settings() { return CoreSettings::Current(); }

    void AddCredential(const std::string& path, const std::string& rpId, const Bytes& userId, int credProtect = 1,
                       int hmac = 0) const {
        const Bytes id = EcCrypto::RandomBytes(16);
        sim_.add_credential(path.c_str(), rpId.c_str(), id.data(), id.size(), userId.data(), userId.size(), nullptr,
                            credProtect, hmac);
    }

    SimFido& sim_;
    EvpPkeyPtr maker_;
};

}  // namespace tavix::test
