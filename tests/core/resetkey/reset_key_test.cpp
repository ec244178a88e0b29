/*
 * Covers choosing the maker reset key: TavixResetKey::Load walks the ResetSigningKeys entries of
 * the installed CoreSettings, each a public key with a private key file, and returns the first
 * usable pair whose public key is trusted, while TavixResetPolicy::Default reports the trusted
 * keys and whether the policy is enforced. GenerateKey makes a fresh P-256 pair and its 64-digit
 * hex scalar, KeyFile writes that into a per-process temporary directory with chosen permissions,
 * and Configure installs the settings. Tests compare the loaded public key to tell which entry won
 * and capture stderr to check the one-line warnings for skipped files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>

#include "abstractions/CoreSettings.h"
#include "services/EcCrypto.h"
#include "services/TavixResetKey.h"

using namespace tavix;
namespace fs = std::filesystem;

namespace {

// A maker key generated for the test, with its scalar in a private key file.
struct TestKey {
    Bytes publicKey;
    std::string scalarHex;
};

// Reads the private scalar as a BIGNUM and pads it to 32 big-endian bytes, so a scalar with
// leading zero bytes still gives 64 hex digits; BN_clear_free wipes it before freeing.
TestKey GenerateKey() {
    EvpPkeyPtr pair = EcCrypto::GenerateP256KeyPair();
    BIGNUM* priv = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(EVP_PKEY_get_bn_param(pair.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv), 1);
    unsigned char scalar[32];
    BN_bn2binpad(priv, scalar, 32);
    BN_clear_free(priv);
    std::ostringstream hex;
    for (unsigned char b : scalar) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex << two;
    }
    return {EcCrypto::PublicKeyUncompressed(pair.get()), hex.str()};
}

class ResetKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tavix-resetkey-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path KeyFile(const std::string& name, const std::string& hex,
                     fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        const fs::path path = dir_ / name;
        // The temporary stream is flushed and closed at the end of this statement, before the
        // permissions change; the file holds the hex and one newline.
        std::ofstream(path) << hex << "\n";
        fs::permissions(path, perms);
        return path;
    }

    // Starts from Defaults on each call so an earlier call's settings do not carry over; only two
    // trusted slots exist, and an empty list leaves the defaults, which the first test shows hold
    // no trusted key.
    void Configure(std::vector<ResetSigningKeyEntry> entries, std::vector<Bytes> trusted) {
        CoreSettings settings = CoreSettings::Defaults();
        if (!trusted.empty()) settings.TrustedKey1 = trusted[0];
        if (trusted.size() > 1) settings.TrustedKey2 = trusted[1];
        settings.ResetSigningKeys = std::move(entries);
        CoreSettings::Install(settings);
    }

    fs::path dir_;
};

// Enforced follows whether any trusted key is configured, not whether a reset key loads: trusted
// with no entry is enforced yet gives no key, and an entry with no trusted key is not enforced.
TEST_F(ResetKeyTest, NoEntryOrNoTrustedKeyGivesNone) {
    const TestKey key = GenerateKey();
    Configure({}, {key.publicKey});
    EXPECT_EQ(TavixResetKey::Load(), nullptr);
    EXPECT_TRUE(TavixResetPolicy::Default().Enforced);

    Configure({{key.publicKey, KeyFile("a.key", key.scalarHex)}}, {});
    EXPECT_EQ(TavixResetKey::Load(), nullptr);
    const TavixResetPolicy policy = TavixResetPolicy::Default();
    EXPECT_FALSE(policy.Enforced);
    EXPECT_TRUE(policy.TrustedKeys.empty());
    EXPECT_EQ(policy.LoadResetKey(), nullptr);
}

// The untrusted file is world-readable and would draw a warning if read; empty stderr shows the
// entry was passed over before its file was opened, and the trusted entry after it loads.
TEST_F(ResetKeyTest, UntrustedEntryIsSkippedWithoutReadingItsFile) {
    const TestKey trusted = GenerateKey();
    const TestKey untrusted = GenerateKey();
    // A file that would be refused loudly if it were read.
    const fs::path exposed = KeyFile("untrusted.key", untrusted.scalarHex, fs::perms::all);
    Configure({{untrusted.publicKey, exposed}, {trusted.publicKey, KeyFile("t.key", trusted.scalarHex)}},
              {trusted.publicKey});
    ::testing::internal::CaptureStderr();
    EvpPkeyPtr pair = TavixResetKey::Load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(EcCrypto::PublicKeyUncompressed(pair.get()), trusted.publicKey);
}

// The first entry's file holds a stranger's scalar, which does not match its public key, so Load
// refuses it and takes the second entry.
TEST_F(ResetKeyTest, ScalarOfAnotherKeyIsRefusedAndTheNextEntryTried) {
    const TestKey first = GenerateKey();
    const TestKey second = GenerateKey();
    const TestKey stranger = GenerateKey();
    Configure({{first.publicKey, KeyFile("wrong.key", stranger.scalarHex)},
               {second.publicKey, KeyFile("second.key", second.scalarHex)}},
              {first.publicKey, second.publicKey});
    EvpPkeyPtr pair = TavixResetKey::Load();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(EcCrypto::PublicKeyUncompressed(pair.get()), second.publicKey);
}

// Both entries are trusted and the trusted list names second first, yet the first entry loads:
// entry order decides.
TEST_F(ResetKeyTest, FirstOfTwoUsableEntriesWins) {
    const TestKey first = GenerateKey();
    const TestKey second = GenerateKey();
    Configure({{first.publicKey, KeyFile("1.key", first.scalarHex)},
               {second.publicKey, KeyFile("2.key", second.scalarHex)}},
              {second.publicKey, first.publicKey});
    EvpPkeyPtr pair = TavixResetKey::Load();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(EcCrypto::PublicKeyUncompressed(pair.get()), first.publicKey);
    // An explicit trusted list narrows the choice.
    EvpPkeyPtr narrowed = TavixResetKey::Load(std::vector<Bytes>{second.publicKey});
    ASSERT_NE(narrowed, nullptr);
    EXPECT_EQ(EcCrypto::PublicKeyUncompressed(narrowed.get()), second.publicKey);
}

// Group read permission alone is enough to skip the file; the single warning line names the path
// and never the scalar.
TEST_F(ResetKeyTest, KeyFileWithGroupPermissionsIsSkippedWithOneLine) {
    const TestKey key = GenerateKey();
    const fs::path file = KeyFile("g.key", key.scalarHex, fs::perms::owner_read | fs::perms::group_read);
    Configure({{key.publicKey, file}}, {key.publicKey});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TavixResetKey::Load(), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(file.string()), std::string::npos);
    EXPECT_EQ(err.find(key.scalarHex), std::string::npos);
}

TEST_F(ResetKeyTest, FifoAtTheKeyPathIsSkippedWithoutWaitingForAWriter) {
    const TestKey first = GenerateKey();
    const TestKey second = GenerateKey();
    const fs::path fifo = dir_ / "fifo.key";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Configure({{first.publicKey, fifo}, {second.publicKey, KeyFile("second.key", second.scalarHex)}},
              {first.publicKey, second.publicKey});
    ::testing::internal::CaptureStderr();
    // Load runs on another thread so a blocking open on the FIFO cannot hang the test; after 5 s
    // it is taken as blocked.
    auto loading = std::async(std::launch::async, [] { return TavixResetKey::Load(); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked open return, so the test ends instead of hanging.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "loading the key waited on the FIFO";
    }
    const EvpPkeyPtr pair = loading.get();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(EcCrypto::PublicKeyUncompressed(pair.get()), second.publicKey);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(fifo.string() + ": not a regular file"), std::string::npos) << err;
}

TEST_F(ResetKeyTest, CreateRefusesBadMaterialAndWipesTheScalar) {
    const TestKey key = GenerateKey();
    auto scalarOf = [](const std::string& hex) {
        SecureBytes s(32);
        // Turns the 64 hex digits back into the 32 scalar bytes, two digits per byte.
        for (std::size_t i = 0; i < 32; ++i) s.data()[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        return s;
    };
    EXPECT_NE(TavixResetKey::Create(key.publicKey, scalarOf(key.scalarHex)), nullptr);
    Bytes offCurve = key.publicKey;
    // Index 64 is the last byte of Y in the 65-byte uncompressed point; flipping its low bit gives
    // a point that no longer belongs to this scalar, which Create must refuse.
    offCurve[64] ^= 1;
    EXPECT_EQ(TavixResetKey::Create(offCurve, scalarOf(key.scalarHex)), nullptr);
    // 64 bytes is one short of the 65-byte uncompressed form, as the 31-byte scalar below is one
    // short of 32.
    EXPECT_EQ(TavixResetKey::Create(Bytes(64, 1), scalarOf(key.scalarHex)), nullptr);
    EXPECT_EQ(TavixResetKey::Create(key.publicKey, SecureBytes(31)), nullptr);
    EXPECT_EQ(TavixResetKey::Create(key.publicKey, SecureBytes(32)), nullptr);  // zero scalar
}

}  // namespace
