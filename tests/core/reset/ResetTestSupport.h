/*
 * Helpers shared by the reset tests. HookedSessionFactory opens real FidoDeviceSessions wrapped in
 * HookedSession, and all sessions of one factory share its hook, its per-operation counters and
 * their mutex, so an index counts calls across every session, including one a pending rewrite
 * keeps. Tests assign *factory->hook to break a step and set it to null to stop. SimKeyFixture
 * creates the simulated device, loads the native library over it, generates the maker key and
 * installs settings, then seeds and inspects credentials directly in the simulator.
 */
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abstractions/CoreSettings.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/EcCrypto.h"
#include "services/FidoResetService.h"
#include "services/TavixKeyRegistry.h"
#include "services/TavixMarker.h"
#include "services/TavixResetKey.h"
#include "support/SimFido.h"

namespace tavix::test {

// A real session whose operations first call a hook with the operation's name
// and its index among the calls of that name made through the factory, so a
// test can break the key at one exact step (inject a status, pull the key,
// cancel, throw).
class HookedSession final : public IFidoDeviceSession {
public:
    using Hook = std::function<void(const std::string& op, int index)>;

    // The three shared pointers come from the factory, so every session it opened sees hook
    // changes and advances the same counters.
    HookedSession(std::unique_ptr<IFidoDeviceSession> inner, std::shared_ptr<Hook> hook,
                  std::shared_ptr<std::map<std::string, int>> counts, std::shared_ptr<std::mutex> mutex)
        : inner_(std::move(inner)), hook_(std::move(hook)), counts_(std::move(counts)), mutex_(std::move(mutex)) {}

    // Queries, CancelPending and Dispose pass straight through without counting, so a hook cannot
    // break them.
    bool IsFido2() override { return inner_->IsFido2(); }
    bool IsWinHello() override { return inner_->IsWinHello(); }
    bool SupportsCredman() override { return inner_->SupportsCredman(); }
    bool SupportsPin() override { return inner_->SupportsPin(); }
    bool HasPin() override { return inner_->HasPin(); }
    bool SupportsUv() override { return inner_->SupportsUv(); }
    CborInfo GetCborInfo() override { return inner_->GetCborInfo(); }
    std::int32_t SetPin(const SecurePin& newPin, const SecurePin* currentPin) override {
        Before("SetPin");
        return inner_->SetPin(newPin, currentPin);
    }
    std::int32_t GetRetryCount(std::int32_t& retries) override {
        Before("GetRetryCount");
        return inner_->GetRetryCount(retries);
    }
    std::int32_t Reset(std::int32_t ioTimeoutMs, std::stop_token token) override {
        Before("Reset");
        return inner_->Reset(ioTimeoutMs, token);
    }
    void CancelPending() override { inner_->CancelPending(); }
    std::int32_t WaitForTouch(std::int32_t timeLimitMs, std::stop_token token) override {
        Before("WaitForTouch");
        return inner_->WaitForTouch(timeLimitMs, token);
    }
    std::int32_t MakeCredential(const MakeCredentialRequest& request, std::optional<MakeCredentialResult>& result,
                                std::stop_token token) override {
        Before("MakeCredential");
        return inner_->MakeCredential(request, result, token);
    }
    std::int32_t GetAssertion(const AssertionRequest& request, std::vector<AssertionResult>& results,
                              std::stop_token token) override {
        Before("GetAssertion");
        return inner_->GetAssertion(request, results, token);
    }
    void Dispose() override { inner_->Dispose(); }

private:
    // Takes the index first, under the lock, and calls the hook after releasing it, so a hook that
    // blocks, throws or reads Count does not hold the counters; a throw propagates out of the
    // wrapped operation before the real call runs.
    void Before(const std::string& op) {
        int index = 0;
        {
            std::lock_guard lock(*mutex_);
            // operator[] starts an unseen name at 0, so the first call gets index 0 and the next
            // 1.
            index = (*counts_)[op]++;
        }
        // An empty hook, the factory's default, leaves the operation unhooked.
        if (*hook_) {
            (*hook_)(op, index);
        }
    }

    std::unique_ptr<IFidoDeviceSession> inner_;
    std::shared_ptr<Hook> hook_;
    std::shared_ptr<std::map<std::string, int>> counts_;
    std::shared_ptr<std::mutex> mutex_;
};

class HookedSessionFactory final : public IFidoDeviceSessionFactory {
public:
    // opens is raised before the session is built, so it counts every Open call whatever the inner
    // session then does.
    std::unique_ptr<IFidoDeviceSession> Open(const std::string& path, std::int32_t gateWaitMs) override {
        ++opens;
        return std::make_unique<HookedSession>(std::make_unique<FidoDeviceSession>(path, gateWaitMs), hook, counts,
                                               mutex);
    }
    // Returns how many calls of op were made so far, which is also the index the next one will
    // get.
    int Count(const std::string& op) {
        std::lock_guard lock(*mutex);
        return (*counts)[op];
    }

    std::shared_ptr<HookedSession::Hook> hook = std::make_shared<HookedSession::Hook>();
    std::shared_ptr<std::map<std::string, int>> counts = std::make_shared<std::map<std::string, int>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    // Atomic because the services open sessions on worker threads.
    std::atomic<int> opens{0};
};

// A simulated Tavix key, a maker key generated for the test (trusted, and
// configured as the reset signing key through a private scalar file) and the
// library loaded over the simulator.
class SimKeyFixture : public ::testing::Test {
public:
    static constexpr const char* kPath = "/dev/hidraw-reset";
    // Used both as the simulated device's product and as the only allowed product string.
    static constexpr const char* kProduct = "tavix.example Pelmo v1.0";

    // Configure comes last because it writes the maker's scalar into dir, so both must exist
    // first.
    void SetUp() override {
        sim = std::make_unique<SimFido>();
        ASSERT_EQ(sim->add_device(kPath, kProduct, "Tavix"), 0);
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        // The session's sleeps return at once, so waits inside FidoDeviceSession cost no real
        // time.
        FidoDeviceSession::SetSleeperForTesting([](std::chrono::milliseconds) {});
        // The process id keeps the directory apart from other test processes running at the same
        // time.
        dir = std::filesystem::temp_directory_path() / ("tavix-reset-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        maker = EcCrypto::GenerateP256KeyPair();
        makerPublic = EcCrypto::PublicKeyUncompressed(maker.get());
        Configure(true, true);
    }

    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored so a failed cleanup cannot fail the test.
        std::filesystem::remove_all(dir, ignored);
    }

    // trusted: the maker key is TrustedKey1 (brand rules on); withResetKey:
    // its scalar is configured as a reset signing key.
    void Configure(bool trusted, bool withResetKey) {
        CoreSettings settings = CoreSettings::Defaults();
        settings.AllowedProductStrings = {kProduct};
        if (trusted) {
            settings.TrustedKey1 = makerPublic;
        }
        if (withResetKey) {
            settings.ResetSigningKeys = {{makerPublic, WriteScalarFile(maker.get())}};
        }
        CoreSettings::Install(settings);
        // Read back after Install so seeding and inspection use the same relying party ids as the
        // code under test.
        factoryRp = CoreSettings::Current().FactoryRpId;
        markerRp = CoreSettings::Current().MarkerRpId;
    }

    // Writes the maker's private scalar as 64 hex characters and a newline.
    std::filesystem::path WriteScalarFile(EVP_PKEY* key) {
        BIGNUM* priv = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv), 1);
        unsigned char scalar[32];
        // Pads to 32 bytes big-endian, so a scalar with a zero top byte still gives 64 characters,
        // starting 00.
        BN_bn2binpad(priv, scalar, sizeof scalar);
        BN_clear_free(priv);
        std::string hex;
        for (unsigned char b : scalar) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        // The private bytes are wiped from the BIGNUM and the stack buffer once they are no longer
        // needed.
        OPENSSL_cleanse(scalar, sizeof scalar);
        const auto path = dir / "reset.key";
        std::ofstream(path) << hex << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return path;
    }

    // A and a valid M signed by the maker key, as the factory writes them.
    void SeedTavixKey() {
        const std::uint8_t credId[16] = {0xA0, 1, 2, 3};
        const Bytes userId(32, 0x11);
        ASSERT_EQ(sim->add_credential(kPath, factoryRp.c_str(), credId, sizeof credId, userId.data(), userId.size(),
                                      nullptr, 1, 1),
                  0);
        // A must be added first: the marker signs A's public key, read back from the simulator,
        // together with the factory relying party id.
        const Bytes marker = EcCrypto::SignP1363Sha256(maker.get(), TavixMarker::Message(PublicXyA(), factoryRp));
        const std::uint8_t credIdM[16] = {0xB0, 1, 2, 3};
        ASSERT_EQ(sim->add_credential(kPath, markerRp.c_str(), credIdM, sizeof credIdM, marker.data(), marker.size(),
                                      nullptr, 1, 0),
                  0);
    }

    void SeedAOnly() {
        // A different credential and user id from SeedTavixKey's A, with no marker.
        const std::uint8_t credId[16] = {0xA0, 9};
        const Bytes userId(32, 0x22);
        ASSERT_EQ(sim->add_credential(kPath, factoryRp.c_str(), credId, sizeof credId, userId.data(), userId.size(),
                                      nullptr, 1, 1),
                  0);
    }

    Bytes PublicXyA(std::size_t i = 0) {
        // The simulator returns a 65-byte uncompressed point; the leading format byte is dropped,
        // leaving X and Y.
        std::uint8_t pub[65] = {};
        EXPECT_EQ(sim->credential_pubkey(kPath, factoryRp.c_str(), i, pub), 0);
        return Bytes(pub + 1, pub + 65);
    }

    Bytes MarkerOnKey(std::size_t i = 0) {
        // The marker is M's user id; a P1363 P-256 signature is 64 bytes, well inside the buffer.
        std::uint8_t buf[128] = {};
        std::size_t len = 0;
        EXPECT_EQ(sim->credential_user_id(kPath, markerRp.c_str(), i, buf, sizeof buf, &len), 0);
        return Bytes(buf, buf + len);
    }

    std::size_t CountA() { return sim->credential_count(kPath, factoryRp.c_str()); }
    std::size_t CountM() { return sim->credential_count(kPath, markerRp.c_str()); }

    // What the key holds, read from the simulator itself (not through the
    // code under test): exactly one A and one M, and M is the maker's
    // signature over A's public key.
    bool HasValidMarker() {
        // More or fewer than one credential of either kind counts as invalid, even if one of them
        // verifies.
        if (CountA() != 1 || CountM() != 1) {
            return false;
        }
        return EcCrypto::VerifyP1363Sha256(maker.get(), MarkerOnKey(), TavixMarker::Message(PublicXyA(), factoryRp));
    }

    std::unique_ptr<SimFido> sim;
    std::filesystem::path dir;
    EvpPkeyPtr maker;
    Bytes makerPublic;
    std::string factoryRp;
    std::string markerRp;
};

}  // namespace tavix::test
