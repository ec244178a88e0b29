/*
 * Plays the maker over simulated keys: Impl holds a SimFido handle, a P-256 maker key pair
 * generated for each TavixTestMaker, and the default core settings, and every public method works
 * through it. installSettings writes that key and the settings file and points TAVIX_CORE_SETTINGS
 * at it. Markers and rescue codes are both the maker's signature over TavixMarker::Message, built
 * from the key's factory credential at index 0. hasValidMarker checks the stored marker against
 * the same message. A key must be added, and must carry a factory credential, before anything
 * signs or checks a marker for it.
 */
#include "support/TestMaker.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "abstractions/CoreSettings.h"
#include "services/EcCrypto.h"
#include "services/TavixMarker.h"
#include "services/TavixRescueCode.h"
#include "support/SimFido.h"

using namespace tavix;

namespace {
// Lower-case hex with two digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff", and no
// bytes give an empty string.
std::string hex(ByteSpan bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

// Turns any nonzero SimFido status into an exception that names the step, so a test stops at the
// first failing call.
void check(int status, const char* what)
{
    if (status != 0)
        throw std::runtime_error(std::string("TavixTestMaker: ") + what + " failed");
}
} // namespace

struct TavixTestMaker::Impl {
    SimFido sim{SIMFIDO_DIR, false};
    EvpPkeyPtr maker = EcCrypto::GenerateP256KeyPair();
    Bytes publicKey = EcCrypto::PublicKeyUncompressed(maker.get());
    CoreSettings rp = CoreSettings::Defaults();

    // Pads the private scalar to 32 bytes so that leading zero bytes survive, which always gives
    // 64 hex digits; BN_clear_free wipes the copy taken from the key.
    std::string scalarHex() const
    {
        BIGNUM* priv = nullptr;
        EVP_PKEY_get_bn_param(maker.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv);
        Bytes scalar(32);
        BN_bn2binpad(priv, scalar.data(), 32);
        BN_clear_free(priv);
        return hex(scalar);
    }
    // Reads the factory credential at index 0 as a 65-byte uncompressed point and drops its
    // leading format byte, leaving the 64 bytes of X then Y.
    Bytes newestFactoryXy(const std::string& path)
    {
        std::uint8_t uncompressed[65] = {};
        check(sim.credential_pubkey(path.c_str(), rp.FactoryRpId.c_str(), 0, uncompressed), "credential_pubkey");
        return Bytes(uncompressed + 1, uncompressed + 65);
    }
    // The signature is in P1363 form over the message from the domain tag, the factory X||Y and
    // the factory RP id; passing a key other than the maker's gives a marker that will not verify.
    Bytes markerFor(const std::string& path, EVP_PKEY* signer)
    {
        return EcCrypto::SignP1363Sha256(signer,
                                         TavixMarker::Message(rp.MarkerDomainTag, newestFactoryXy(path), rp.FactoryRpId));
    }
    // Each credential gets a fresh random 16-byte id; credProtect and hmac are passed to the
    // simulator unchanged.
    void addCredential(const std::string& path, const std::string& rpId, const Bytes& userId, int credProtect,
                       int hmac)
    {
        const Bytes id = EcCrypto::RandomBytes(16);
        check(sim.add_credential(path.c_str(), rpId.c_str(), id.data(), id.size(), userId.data(), userId.size(),
                                 nullptr, credProtect, hmac),
              "add_credential");
    }
};

TavixTestMaker::TavixTestMaker() : impl_(std::make_unique<Impl>()) {}
TavixTestMaker::~TavixTestMaker() = default;

// The key file is written before chmod gives it mode 0600. Without brand rules the settings file
// holds only "{}". setenv overwrites any earlier value, so the last call wins.
void TavixTestMaker::installSettings(const std::string& dir, bool brandRules)
{
    nlohmann::json settings = nlohmann::json::object();
    if (brandRules) {
        const std::string keyFile = dir + "/maker.key";
        std::ofstream(keyFile) << impl_->scalarHex() << "\n";
        ::chmod(keyFile.c_str(), 0600);
        settings["TrustedKey1"] = hex(impl_->publicKey);
        settings["ResetSigningKeys"] =
            nlohmann::json::array({{{"PublicKey", hex(impl_->publicKey)}, {"PrivateKeyFile", keyFile}}});
    }
    const std::string file = dir + "/core-settings.json";
    std::ofstream(file) << settings.dump();
    ::setenv("TAVIX_CORE_SETTINGS", file.c_str(), 1);
}

void TavixTestMaker::addKey(const std::string& path, const std::string& product, std::int16_t vendor,
                            std::int16_t productId)
{
    check(impl_->sim.add_device(path.c_str(), product.c_str(), "Tavix", vendor, productId), "add_device");
}

void TavixTestMaker::addFactoryCredential(const std::string& path)
{
    // A random 32-byte user id, with credProtect 1 and hmac 1.
    impl_->addCredential(path, impl_->rp.FactoryRpId, EcCrypto::RandomBytes(32), 1, 1);
}

void TavixTestMaker::addMarkerCredential(const std::string& path)
{
    // The signature is stored as the marker credential's user id, which is where hasValidMarker
    // reads it back.
    impl_->addCredential(path, impl_->rp.MarkerRpId, impl_->markerFor(path, impl_->maker.get()), 1, 0);
}

void TavixTestMaker::addForgedMarkerCredential(const std::string& path)
{
    // The stranger key is dropped on return, so nothing trusted can ever verify its signature.
    EvpPkeyPtr stranger = EcCrypto::GenerateP256KeyPair();
    impl_->addCredential(path, impl_->rp.MarkerRpId, impl_->markerFor(path, stranger.get()), 1, 0);
}

void TavixTestMaker::addMarkedKey(const std::string& path, const std::string& product, std::int16_t vendor,
                                  std::int16_t productId)
{
    // Order matters: the marker signs the factory credential's public key, so the device and that
    // credential must exist first.
    addKey(path, product, vendor, productId);
    addFactoryCredential(path);
    addMarkerCredential(path);
}

std::string TavixTestMaker::rescueCodeFor(const std::string& path)
{
    // Encodes the same signature a valid marker would hold, tagged as a rescue code.
    return TavixRescueCode::Encode(TavixRescueCode::RescueKind, impl_->markerFor(path, impl_->maker.get()),
                                   impl_->rp.RescueCheckTag);
}

bool TavixTestMaker::hasValidMarker(const std::string& path)
{
    const std::string& markerRp = impl_->rp.MarkerRpId;
    if (impl_->sim.credential_count(path.c_str(), markerRp.c_str()) == 0)
        return false;
    std::uint8_t user[256];
    std::size_t length = 0;
    // Reads the user id of the marker credential at index 0, up to 256 bytes; a failed read counts
    // as no valid marker.
    if (impl_->sim.credential_user_id(path.c_str(), markerRp.c_str(), 0, user, sizeof user, &length) != 0)
        return false;
    return EcCrypto::VerifyP1363Sha256(impl_->maker.get(), ByteSpan(user, length),
                                       TavixMarker::Message(impl_->rp.MarkerDomainTag, impl_->newestFactoryXy(path),
                                                            impl_->rp.FactoryRpId));
}
