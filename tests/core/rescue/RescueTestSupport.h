#pragma once

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "abstractions/CoreSettings.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/EcCrypto.h"
#include "services/TavixMarker.h"
#include "services/TavixRescueCode.h"
#include "services/TavixRescuer.h"
#include "support/SimFido.h"

namespace tavix::test {

// One simulated key of an allowed model, and a maker key pair made for the
// test and configured as the only trusted key. The test plays the maker: it
// answers request codes with rescue codes signed by that key.
class RescueSimTest : public ::testing::Test {
protected:
    static constexpr const char* kPath = "/dev/hidraw-rescue0";
    static constexpr const char* kProduct = "tavix.example Pelmo v1.2";

    void SetUp() override {
        FidoDeviceSession::SetSleeperForTesting([](std::chrono::milliseconds) {});
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        maker = EcCrypto::GenerateP256KeyPair();
        makerPublic = EcCrypto::PublicKeyUncompressed(maker.get());
        CoreSettings settings = CoreSettings::Defaults();
        settings.TrustedKey1 = makerPublic;
        CoreSettings::Install(settings);
        factoryRp = settings.FactoryRpId;
        markerRp = settings.MarkerRpId;
        FreshKey();
    }

    // Forgets every key and record and plugs in a blank key.
    void FreshKey() {
        sim.reset_all();
        ASSERT_EQ(sim.add_device(kPath, kProduct, "Tavix", 0x1050, 0x0407), 0);
        sim.set_touch(kPath, 1, 0);
    }

    // X || Y of a key that is on no device.
    static Bytes OtherKey() {
        const Bytes uncompressed = EcCrypto::PublicKeyUncompressed(EcCrypto::GenerateP256KeyPair().get());
        return Bytes(uncompressed.begin() + 1, uncompressed.end());
    }

    std::vector<Bytes> Trusted() const { return {makerPublic}; }

    void AddCredential(const std::string& rpId, const Bytes& userId, int hmacSecret = 0) {
        const Bytes id = EcCrypto::RandomBytes(16);
        ASSERT_EQ(sim.add_credential(kPath, rpId.c_str(), id.data(), id.size(), userId.data(), userId.size(), nullptr,
                                     1, hmacSecret),
                  0);
    }

    std::size_t Count(const std::string& rpId) { return sim.credential_count(kPath, rpId.c_str()); }

    // X || Y of the newest A on the key.
    Bytes NewestA() {
        std::uint8_t uncompressed[65] = {};
        EXPECT_EQ(sim.credential_pubkey(kPath, factoryRp.c_str(), 0, uncompressed), 0);
        return Bytes(uncompressed + 1, uncompressed + 65);
    }

    // Adds a factory credential A; returns its public key.
    Bytes SeedA() {
        AddCredential(factoryRp, EcCrypto::RandomBytes(32), 1);
        return NewestA();
    }

    Bytes MarkerFor(const Bytes& xy, EVP_PKEY* signer = nullptr) {
        return EcCrypto::SignP1363Sha256(signer ? signer : maker.get(), TavixMarker::Message(xy, factoryRp));
    }

    // A with a valid marker.
    void SeedValid() { AddCredential(markerRp, MarkerFor(SeedA())); }

    std::string RescueCodeFor(const Bytes& xy, EVP_PKEY* signer = nullptr) {
        return TavixRescueCode::Encode(TavixRescueCode::RescueKind, MarkerFor(xy, signer));
    }

    // The maker's side: the key (X || Y) and product code that a request code carries.
    static std::pair<Bytes, std::uint8_t> DecodeRequest(const std::string& requestCode) {
        Bytes payload;
        EXPECT_EQ(TavixRescueCode::Decode(requestCode, TavixRescueCode::RequestKind,
                                          TavixRescueCode::RequestCodeLength, payload),
                  RescueCodeParse::Ok);
        if (payload.size() != TavixRescueCode::RequestPayloadLength) {
            return {};
        }
        return {Decompress(ByteSpan(payload.data(), 33)), payload[33]};
    }

    // The maker's answer to a request code.
    std::string Answer(const std::string& requestCode) { return RescueCodeFor(DecodeRequest(requestCode).first); }

    static Bytes Decompress(ByteSpan compressed) {
        std::unique_ptr<EC_GROUP, OpenSslDeleter> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
        EcPointPtr point(EC_POINT_new(group.get()));
        Bytes uncompressed(65);
        if (EC_POINT_oct2point(group.get(), point.get(), compressed.data(), compressed.size(), nullptr) != 1 ||
            EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(),
                               uncompressed.size(), nullptr) != uncompressed.size()) {
            ADD_FAILURE() << "not a compressed P-256 point";
            return {};
        }
        return Bytes(uncompressed.begin() + 1, uncompressed.end());
    }

    SimFido sim;
    EvpPkeyPtr maker;
    Bytes makerPublic;
    std::string factoryRp;
    std::string markerRp;
};

// Runs f and checks that it raises a TavixRescueException of this form.
template <class F>
void ExpectRescue(F&& f, TavixRescueError kind, const std::string& message, bool cardModified,
                  std::int32_t code = 0) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const TavixRescueException& e) {
        EXPECT_EQ(e.Error(), kind) << ToString(e.Error());
        EXPECT_EQ(std::string(e.what()), message);
        EXPECT_EQ(e.CardModified(), cardModified);
        EXPECT_EQ(e.NativeCode(), code);
    }
}

}  // namespace tavix::test
