// The C interface against the simulated keys. Settings, the loaded libfido2
// and the core's process-wide state are once per process, so every test runs
// in its own process (gtest_discover_tests) and picks its settings before its
// first call into the library.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "CoreApi.h"
#include "abstractions/CoreSettings.h"
#include "services/EcCrypto.h"
#include "services/TavixMarker.h"
#include "support/SimFido.h"

namespace tavix::test {

using nlohmann::json;

// A product string of the maker's models (default settings).
inline constexpr const char* kModel = "tavix.example Pelmo v1.2";

inline std::string Hex(ByteSpan bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

// A maker key generated for this process.
struct MakerKey {
    EvpPkeyPtr pair = EcCrypto::GenerateP256KeyPair();
    Bytes publicKey = EcCrypto::PublicKeyUncompressed(pair.get());

    std::string ScalarHex() const {
        BIGNUM* priv = nullptr;
        EVP_PKEY_get_bn_param(pair.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv);
        Bytes scalar(32);
        BN_bn2binpad(priv, scalar.data(), 32);
        BN_clear_free(priv);
        return Hex(scalar);
    }
};

class InterfaceTest : public ::testing::Test {
protected:
    static CoreApi& Api() {
        static CoreApi api;
        return api;
    }

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tavix-iface-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a settings file and names it in TAVIX_CORE_SETTINGS. With brand
    // rules the maker key is trusted and is the reset signing key.
    void UseSettings(bool brandRules) {
        json settings = json::object();
        if (brandRules) {
            const std::filesystem::path keyFile = dir_ / "maker.key";
            std::ofstream(keyFile) << maker.ScalarHex() << "\n";
            using std::filesystem::perms;
            std::filesystem::permissions(keyFile, perms::owner_read | perms::owner_write);
            settings["TrustedKey1"] = Hex(maker.publicKey);
            settings["ResetSigningKeys"] =
                json::array({{{"PublicKey", Hex(maker.publicKey)}, {"PrivateKeyFile", keyFile.string()}}});
        }
        UseSettingsText(settings.dump());
    }
    void UseSettingsText(const std::string& text) {
        const std::filesystem::path file = dir_ / "core-settings.json";
        std::ofstream(file) << text;
        ::setenv(kSettingsEnvironmentVariable, file.c_str(), 1);
    }

    // Settings, then the simulated libfido2.
    void Start(bool brandRules) {
        UseSettings(brandRules);
        ASSERT_EQ(Api().initialize(SIMFIDO_DIR), 0);
    }

    void AddKey(const char* path, const char* product = kModel, std::int16_t vendor = 0x1050,
                std::int16_t productId = 0x0407) {
        ASSERT_EQ(Sim().add_device(path, product, "Tavix", vendor, productId), 0);
    }

    // Factory credential A, as a factory writes it.
    void AddFactoryCredential(const char* path) {
        const Bytes id = EcCrypto::RandomBytes(16);
        const Bytes user = EcCrypto::RandomBytes(32);
        ASSERT_EQ(Sim().add_credential(path, Rp().FactoryRpId.c_str(), id.data(), id.size(), user.data(), user.size(),
                                     nullptr, 1, 1),
                  0);
    }
    // The maker's marker over the newest A of the key.
    Bytes MarkerFor(const char* path) {
        std::uint8_t uncompressed[65];
        EXPECT_EQ(Sim().credential_pubkey(path, Rp().FactoryRpId.c_str(), 0, uncompressed), 0);
        const Bytes xy(uncompressed + 1, uncompressed + 65);
        return EcCrypto::SignP1363Sha256(maker.pair.get(),
                                         TavixMarker::Message(Rp().MarkerDomainTag, xy, Rp().FactoryRpId));
    }
    // A and a valid marker credential M.
    void AddMarkedKey(const char* path, const char* product = kModel, std::int16_t vendor = 0x1050) {
        AddKey(path, product, vendor);
        AddFactoryCredential(path);
        AddMarkerCredential(path);
    }
    // M with the maker's marker over the newest A.
    void AddMarkerCredential(const char* path) {
        const Bytes marker = MarkerFor(path);
        const Bytes id = EcCrypto::RandomBytes(16);
        ASSERT_EQ(Sim().add_credential(path, Rp().MarkerRpId.c_str(), id.data(), id.size(), marker.data(),
                                       marker.size(), nullptr, 1, 0),
                  0);
    }

    static const CoreSettings& Rp() {
        static const CoreSettings defaults = CoreSettings::Defaults();
        return defaults;
    }

    // Runs a call with standard error captured.
    template <typename F>
    static std::string CapturingStderr(F&& call) {
        ::testing::internal::CaptureStderr();
        call();
        return ::testing::internal::GetCapturedStderr();
    }

    static json Parse(const std::string& document) { return json::parse(document); }

    static bool AllAscii(const std::string& text) {
        for (const char c : text) {
            if (static_cast<unsigned char>(c) > 0x7F) return false;
        }
        return true;
    }

    // The simulated keys, loaded on first use (a test of Debian's libfido2
    // never loads them).
    SimFido& Sim() {
        if (!sim_) sim_ = std::make_unique<SimFido>();
        return *sim_;
    }

    std::filesystem::path dir_;
    MakerKey maker;

private:
    std::unique_ptr<SimFido> sim_;
};

}  // namespace tavix::test
