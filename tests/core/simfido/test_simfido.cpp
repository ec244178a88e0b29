// Tests of the simulated keys themselves, where the rest of the tests rely on
// them: real signatures, the authData layout, the PIN rules, the reset window,
// cancellation, unplug, and the two library variants.
#include <fido.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "support/SimFido.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Looks a function up by name through sim and types it with the fido.h declaration of the same
// name, so each call reaches the simulated library.
#define FN(name) sim.fido<decltype(::name)>(#name)

constexpr const char *kPath = "/dev/hidraw-sim0";
constexpr const char *kRp = "tavix.example";

// One-shot SHA-256. A failing digest is recorded as a test failure, but the buffer is still
// returned.
Bytes sha256(const Bytes &in)
{
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
    return out;
}

// Checks an ECDSA P-256 signature. It builds a public key from a 65-byte uncompressed point with
// OpenSSL's parameter builder, then verifies the DER signature over msg with SHA-256. Each step
// runs only if the previous ones succeeded, and every object is freed before returning.
bool verify_es256(const Bytes &pub65, const Bytes &msg, const Bytes &der_sig)
{
    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub65.data(), pub65.size());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY *pkey = nullptr;
    bool ok = EVP_PKEY_fromdata_init(pctx) == 1 && EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    ok = ok && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
         EVP_DigestVerify(md, der_sig.data(), der_sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return ok;
}

class SimFidoTest : public ::testing::Test {
protected:
    SimFido sim;

    // Each test starts with one device at kPath. The product id is passed as -32000 and read back
    // unchanged.
    void SetUp() override { ASSERT_EQ(sim.add_device(kPath, "Tavix Key", "Tavix", 0x1050, -32000), 0); }

    fido_dev_t *open_dev(const char *path = kPath)
    {
        // Uses EXPECT, not ASSERT, so the handle is returned even when opening fails.
        fido_dev_t *dev = FN(fido_dev_new)();
        EXPECT_EQ(FN(fido_dev_open)(dev, path), FIDO_OK);
        return dev;
    }
    // Runs fido_dev_get_retry_count (blocked with simfido_block_in) on another
    // thread and returns once it waits; its status lands in result.
    std::thread start_blocked_retry_count(fido_dev_t *dev, std::atomic<int> &result)
    {
        // The thread writes result through a reference, so the caller's atomic must outlive the
        // join.
        std::thread t([this, dev, &result] {
            int retries = 0;
            result = FN(fido_dev_get_retry_count)(dev, &retries);
        });
        // Polls every millisecond, for up to 10 s, until the simulator reports one blocked call.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim.blocked_now() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sim.blocked_now(), 1u);
        return t;
    }
    void close_dev(fido_dev_t *dev)
    {
        FN(fido_dev_close)(dev);
        // Only this local copy of the pointer is cleared, so the caller's variable still holds the
        // freed address.
        FN(fido_dev_free)(&dev);
    }
    int set_pin(fido_dev_t *dev, const char *pin, const char *old) { return FN(fido_dev_set_pin)(dev, pin, old); }
    // Builds a resident ES256 credential with hmac-secret, adding credProtect when prot is
    // nonzero. Setter statuses are ignored, and the credential is handed back through out even on
    // failure, for the caller to free.
    int make_rk(fido_dev_t *dev, const Bytes &user, fido_cred_t **out, int prot = 0)
    {
        fido_cred_t *c = FN(fido_cred_new)();
        const Bytes cdh(32, 0x11);
        FN(fido_cred_set_type)(c, COSE_ES256);
        FN(fido_cred_set_clientdata_hash)(c, cdh.data(), cdh.size());
        FN(fido_cred_set_rp)(c, kRp, "Tavix");
        FN(fido_cred_set_user)(c, user.data(), user.size(), "alice", "Alice", nullptr);
        FN(fido_cred_set_rk)(c, FIDO_OPT_TRUE);
        FN(fido_cred_set_extensions)(c, FIDO_EXT_HMAC_SECRET);
        if (prot != 0)
            FN(fido_cred_set_prot)(c, prot);
        const int r = FN(fido_dev_make_cred)(dev, c, nullptr);
        *out = c;
        return r;
    }
};

TEST_F(SimFidoTest, ListsOpensAndReportsInfo)
{
    // A second device at another path. With room for one entry, the manifest reports only the
    // first.
    ASSERT_EQ(sim.add_device("/dev/hidraw-sim1", nullptr, nullptr, 1, 2), 0);
    fido_dev_info_t *list = FN(fido_dev_info_new)(1);
    // Starts at 99 so the check proves the count was written.
    size_t n = 99;
    ASSERT_EQ(FN(fido_dev_info_manifest)(list, 1, &n), FIDO_OK);
    ASSERT_EQ(n, 1u);  // at most ilen
    const fido_dev_info_t *di = FN(fido_dev_info_ptr)(list, 0);
    EXPECT_STREQ(FN(fido_dev_info_path)(di), kPath);
    EXPECT_STREQ(FN(fido_dev_info_product_string)(di), "Tavix Key");
    EXPECT_EQ(FN(fido_dev_info_product)(di), -32000);
    FN(fido_dev_info_free)(&list, 1);
    // Freeing the list nulls the caller's pointer.
    EXPECT_EQ(list, nullptr);

    fido_dev_t *dev = open_dev();
    EXPECT_TRUE(FN(fido_dev_is_fido2)(dev));
    EXPECT_TRUE(FN(fido_dev_supports_pin)(dev));
    // A new device supports a PIN but has none set. Its CBOR info reports FIDO_2_0, a minimum PIN
    // length of 4 and 25 free resident slots.
    EXPECT_FALSE(FN(fido_dev_has_pin)(dev));
    fido_cbor_info_t *ci = FN(fido_cbor_info_new)();
    ASSERT_EQ(FN(fido_dev_get_cbor_info)(dev, ci), FIDO_OK);
    ASSERT_EQ(FN(fido_cbor_info_versions_len)(ci), 1u);
    EXPECT_STREQ(FN(fido_cbor_info_versions_ptr)(ci)[0], "FIDO_2_0");
    EXPECT_EQ(FN(fido_cbor_info_minpinlen)(ci), 4u);
    EXPECT_EQ(FN(fido_cbor_info_rk_remaining)(ci), 25);
    FN(fido_cbor_info_free)(&ci);
    EXPECT_EQ(sim.open_now(), 1u);
    close_dev(dev);
    // Closing drops the open count to 0. Since the handle was closed before it was freed,
    // freed_open_count stays 0.
    EXPECT_EQ(sim.open_now(), 0u);
    EXPECT_EQ(sim.freed_open_count(), 0u);

    fido_dev_t *missing = FN(fido_dev_new)();
    // A path with no device fails to open with FIDO_ERR_INTERNAL.
    EXPECT_EQ(FN(fido_dev_open)(missing, "/dev/nowhere"), FIDO_ERR_INTERNAL);
    FN(fido_dev_free)(&missing);
}

TEST_F(SimFidoTest, CredentialAndAssertionVerifyWithOpenSSL)
{
    fido_dev_t *dev = open_dev();
    const Bytes user = {1, 2, 3, 4};
    fido_cred_t *cred = nullptr;
    ASSERT_EQ(make_rk(dev, user, &cred, FIDO_CRED_PROT_UV_OPTIONAL), FIDO_OK);

    // authData: rpIdHash | flags | signCount | aaguid | idLen | id | COSE key | extensions
    const Bytes ad(FN(fido_cred_authdata_raw_ptr)(cred),
                   FN(fido_cred_authdata_raw_ptr)(cred) + FN(fido_cred_authdata_raw_len)(cred));
    // The fixed prefix before the credential id is 55 bytes: rp id hash at 0–31, flags at 32,
    // counter at 33–36, aaguid at 37–52 and id length at 53–54.
    ASSERT_GT(ad.size(), 55u);
    EXPECT_EQ(Bytes(ad.begin(), ad.begin() + 32), sha256(Bytes(kRp, kRp + std::strlen(kRp))));
    EXPECT_EQ(ad[32], CTAP_AUTHDATA_USER_PRESENT | CTAP_AUTHDATA_ATT_CRED | CTAP_AUTHDATA_EXT_DATA);
    // The id length is big-endian. For example, the bytes 0x00 and 0x40 give 64.
    const size_t id_len = (size_t{ad[53]} << 8) | ad[54];
    const Bytes id(FN(fido_cred_id_ptr)(cred), FN(fido_cred_id_ptr)(cred) + FN(fido_cred_id_len)(cred));
    ASSERT_EQ(id_len, id.size());
    EXPECT_EQ(Bytes(ad.begin() + 55, ad.begin() + 55 + static_cast<long>(id_len)), id);
    // p now points at the COSE key that follows the id.
    size_t p = 55 + id_len;
    const Bytes cose_head = {0xa5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
    ASSERT_EQ(Bytes(ad.begin() + static_cast<long>(p), ad.begin() + static_cast<long>(p + 10)), cose_head);
    Bytes pub65 = {0x04};
    // X is the 32 bytes after the 10-byte head, at p+10 to p+41.
    pub65.insert(pub65.end(), ad.begin() + static_cast<long>(p + 10), ad.begin() + static_cast<long>(p + 42));
    // After X come 0x22 and two more head bytes, so Y spans p+45 to p+76 and the key ends at p+77.
    ASSERT_EQ(ad[p + 42], 0x22);
    pub65.insert(pub65.end(), ad.begin() + static_cast<long>(p + 45), ad.begin() + static_cast<long>(p + 77));
    p += 77;
    const std::string ext_cbor = "\xa2\x6b" "credProtect" "\x01\x6b" "hmac-secret" "\xf5";
    // Everything after the key must equal the expected extension bytes exactly.
    EXPECT_EQ(Bytes(ad.begin() + static_cast<long>(p), ad.end()), Bytes(ext_cbor.begin(), ext_cbor.end()));
    // fido_cred_pubkey_ptr is X||Y; authdata_ptr is the CBOR byte string around the raw bytes.
    EXPECT_EQ(Bytes(FN(fido_cred_pubkey_ptr)(cred), FN(fido_cred_pubkey_ptr)(cred) + FN(fido_cred_pubkey_len)(cred)),
              Bytes(pub65.begin() + 1, pub65.end()));
    const unsigned char *cb = FN(fido_cred_authdata_ptr)(cred);
    // The wrapper is two bytes, 0x58 plus a one-byte length, so the wrapped form is two bytes
    // longer. The check on cb[1] assumes authData stays under 256 bytes.
    ASSERT_EQ(FN(fido_cred_authdata_len)(cred), ad.size() + 2);
    EXPECT_EQ(cb[0], 0x58);
    EXPECT_EQ(cb[1], ad.size());
    EXPECT_EQ(0, std::memcmp(cb + 2, ad.data(), ad.size()));
    uint8_t stored[65];
    // The simulator's stored key for the first credential of this rp matches the one parsed from
    // authData.
    ASSERT_EQ(sim.credential_pubkey(kPath, kRp, 0, stored), 0);
    EXPECT_EQ(Bytes(stored, stored + 65), pub65);
    FN(fido_cred_free)(&cred);

    fido_assert_t *as = FN(fido_assert_new)();
    const Bytes cdh(32, 0x5a);
    FN(fido_assert_set_rp)(as, kRp);
    FN(fido_assert_set_clientdata_hash)(as, cdh.data(), cdh.size());
    ASSERT_EQ(FN(fido_dev_get_assert)(dev, as, nullptr), FIDO_OK);
    ASSERT_EQ(FN(fido_assert_count)(as), 1u);
    EXPECT_EQ(Bytes(FN(fido_assert_user_id_ptr)(as, 0), FN(fido_assert_user_id_ptr)(as, 0) + 4), user);
    EXPECT_EQ(Bytes(FN(fido_assert_id_ptr)(as, 0), FN(fido_assert_id_ptr)(as, 0) + FN(fido_assert_id_len)(as, 0)), id);
    // Newer than Debian's header: declared here.
    auto raw_ptr = sim.fido<const unsigned char *(const fido_assert_t *, size_t)>("fido_assert_authdata_raw_ptr");
    auto raw_len = sim.fido<size_t(const fido_assert_t *, size_t)>("fido_assert_authdata_raw_len");
    const Bytes aad(raw_ptr(as, 0), raw_ptr(as, 0) + raw_len(as, 0));
    // Assertion authData has no attested credential: 37 bytes with only the user-present flag, and
    // 39 once wrapped.
    ASSERT_EQ(aad.size(), 37u);
    EXPECT_EQ(aad[32], CTAP_AUTHDATA_USER_PRESENT);
    EXPECT_EQ(FN(fido_assert_authdata_len)(as, 0), 39u);
    // The signed message is authData followed by the client data hash. Flipping one bit of it must
    // break verification, which shows the signature really covers these bytes.
    Bytes msg = aad;
    msg.insert(msg.end(), cdh.begin(), cdh.end());
    const Bytes sig(FN(fido_assert_sig_ptr)(as, 0), FN(fido_assert_sig_ptr)(as, 0) + FN(fido_assert_sig_len)(as, 0));
    EXPECT_TRUE(verify_es256(pub65, msg, sig));
    msg.back() ^= 1;
    EXPECT_FALSE(verify_es256(pub65, msg, sig));

    // Silent assertion flags; no credentials for another rp.
    FN(fido_assert_set_up)(as, FIDO_OPT_FALSE);
    ASSERT_EQ(FN(fido_dev_get_assert)(dev, as, nullptr), FIDO_OK);
    // With user presence turned off, the flags byte is 0.
    EXPECT_EQ(raw_ptr(as, 0)[32], 0);
    FN(fido_assert_set_rp)(as, "other.example");
    EXPECT_EQ(FN(fido_dev_get_assert)(dev, as, nullptr), FIDO_ERR_NO_CREDENTIALS);
    FN(fido_assert_free)(&as);
    close_dev(dev);
}

TEST_F(SimFidoTest, PinRules)
{
    fido_dev_t *dev = open_dev();
    // Changing with no PIN set fails as not set, and 3 characters fall below the minimum of 4.
    EXPECT_EQ(set_pin(dev, "1234", "0000"), FIDO_ERR_PIN_NOT_SET);
    EXPECT_EQ(set_pin(dev, "123", nullptr), FIDO_ERR_PIN_POLICY_VIOLATION);
    const char *pin = "1234";
    ASSERT_EQ(set_pin(dev, pin, nullptr), FIDO_OK);
    // The simulator records the caller's pointer itself, not a copy, so released buffers can be
    // matched against it by address.
    EXPECT_EQ(sim.last_set_pin_new_ptr(), static_cast<const void *>(pin));
    EXPECT_EQ(sim.last_set_pin_old_ptr(), nullptr);
    EXPECT_EQ(set_pin(dev, "5678", nullptr), FIDO_ERR_PIN_AUTH_INVALID);  // CTAP 2.0 key
    // The first two wrong PINs fail as invalid. The third in the same plug session blocks PIN
    // auth, retries drop from 8 to 5, and even the right PIN is refused until replug.
    EXPECT_EQ(set_pin(dev, "5678", "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(set_pin(dev, "5678", "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(set_pin(dev, "5678", "0000"), FIDO_ERR_PIN_AUTH_BLOCKED);
    EXPECT_EQ(set_pin(dev, "5678", "1234"), FIDO_ERR_PIN_AUTH_BLOCKED);  // even the right one, until replug
    int retries = -1;
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_OK);
    EXPECT_EQ(retries, 5);
    close_dev(dev);

    sim.unplug(kPath);
    sim.replug(kPath);
    dev = open_dev();
    EXPECT_TRUE(FN(fido_dev_has_pin)(dev));
    ASSERT_EQ(set_pin(dev, "5678", "1234"), FIDO_OK);  // good PIN restores the retries
    EXPECT_EQ(sim.get_retries(kPath), 8);
    EXPECT_EQ(sim.last_set_pin_old(), "1234");
    // With 2 retries, one wrong PIN leaves 1 and the next blocks the PIN outright. After that the
    // right PIN fails too, and the stored PIN is unchanged.
    sim.set_retries(kPath, 2);
    EXPECT_EQ(set_pin(dev, "9999", "0000"), FIDO_ERR_PIN_INVALID);
    EXPECT_EQ(set_pin(dev, "9999", "0000"), FIDO_ERR_PIN_BLOCKED);
    EXPECT_EQ(set_pin(dev, "9999", "5678"), FIDO_ERR_PIN_BLOCKED);
    EXPECT_EQ(sim.pin(kPath), "5678");
    close_dev(dev);
}

TEST_F(SimFidoTest, ResetOnlyInWindowAndWithTouch)
{
    fido_dev_t *dev = open_dev();
    sim.set_pin(kPath, "1234");
    sim.set_retries(kPath, 3);
    const uint8_t cid[] = {9, 9}, uid[] = {7};
    ASSERT_EQ(sim.add_credential(kPath, kRp, cid, 2, uid, 1), 0);

    // 10001 ms is just outside the 10000 ms window. At 9000 ms a missing touch times out and keeps
    // the credential.
    sim.set_ms_since_plug(kPath, 10001);
    EXPECT_EQ(FN(fido_dev_reset)(dev), FIDO_ERR_NOT_ALLOWED);
    sim.set_ms_since_plug(kPath, 9000);
    sim.set_touch(kPath, 0);
    EXPECT_EQ(FN(fido_dev_reset)(dev), FIDO_ERR_USER_ACTION_TIMEOUT);
    EXPECT_EQ(sim.credential_count(kPath, kRp), 1u);
    sim.set_touch(kPath, 1);
    // A touched reset inside the window drops the credentials, clears the PIN (get_pin returns -1)
    // and restores 8 retries.
    ASSERT_EQ(FN(fido_dev_reset)(dev), FIDO_OK);
    EXPECT_EQ(sim.credential_count(kPath, kRp), 0u);
    EXPECT_EQ(sim.get_pin(kPath, nullptr, 0), -1);
    EXPECT_EQ(sim.get_retries(kPath), 8);
    close_dev(dev);
}

TEST_F(SimFidoTest, TouchScript)
{
    fido_dev_t *dev = open_dev();
    // Two untouched polls come before the touch registers.
    sim.set_touch(kPath, 1, 2);
    ASSERT_EQ(FN(fido_dev_get_touch_begin)(dev), FIDO_OK);
    int touched = -1;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(FN(fido_dev_get_touch_status)(dev, &touched, 50), FIDO_OK);
        EXPECT_EQ(touched, 0);
    }
    ASSERT_EQ(FN(fido_dev_get_touch_status)(dev, &touched, 50), FIDO_OK);
    EXPECT_EQ(touched, 1);
    close_dev(dev);
}

TEST_F(SimFidoTest, CancelInterruptsBlockedCall)
{
    fido_dev_t *dev = open_dev();
    sim.block_in("fido_dev_get_retry_count", -1);
    // 1000 is a sentinel showing the blocked thread has not returned yet.
    std::atomic<int> result{1000};
    std::thread t = start_blocked_retry_count(dev, result);
    EXPECT_EQ(result.load(), 1000);
    EXPECT_EQ(FN(fido_dev_cancel)(dev), FIDO_OK);
    t.join();
    EXPECT_EQ(result.load(), FIDO_ERR_KEEPALIVE_CANCEL);

    // A handle timeout shorter than the block ends it with FIDO_ERR_RX.
    sim.block_in("fido_dev_get_retry_count", 5000);
    ASSERT_EQ(FN(fido_dev_set_timeout)(dev, 20), FIDO_OK);
    // The handle timeout is recorded per path as last_timeout_ms.
    EXPECT_EQ(sim.last_timeout_ms(kPath), 20);
    int retries = 0;
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_ERR_RX);
    close_dev(dev);
}

TEST_F(SimFidoTest, ClearingABlockReleasesItsWaitingCalls)
{
    fido_dev_t *dev = open_dev();
    sim.block_in("fido_dev_get_retry_count", -1);
    sim.block_in("fido_dev_get_touch_status", -1);
    std::atomic<int> result{1000};
    std::thread t = start_blocked_retry_count(dev, result);
    // Clearing another function's block leaves this call waiting.
    sim.block_in("fido_dev_get_touch_status", 0);
    EXPECT_EQ(sim.blocked_now(), 1u);
    // A duration of 0 clears the block and lets the waiting call finish with FIDO_OK.
    sim.block_in("fido_dev_get_retry_count", 0);
    t.join();
    EXPECT_EQ(result.load(), FIDO_OK);
    EXPECT_EQ(sim.blocked_now(), 0u);
    close_dev(dev);
}

TEST_F(SimFidoTest, UnplugFailsOpenHandles)
{
    fido_dev_t *dev = open_dev();
    int retries = 0;
    // The next retry-count call unplugs the key and fails with FIDO_ERR_TX.
    sim.unplug_on("fido_dev_get_retry_count");
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_ERR_TX);
    sim.replug(kPath);
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_ERR_TX);  // stale handle
    EXPECT_EQ(FN(fido_dev_close)(dev), FIDO_OK);
    // Closing and reopening the same handle object reaches the replugged key.
    ASSERT_EQ(FN(fido_dev_open)(dev, kPath), FIDO_OK);
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_OK);
    // An injection with a count of 1 affects only one call. The counter includes all five calls,
    // failed ones too.
    sim.inject("fido_dev_get_retry_count", FIDO_ERR_INTERNAL, 1);
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_ERR_INTERNAL);
    EXPECT_EQ(FN(fido_dev_get_retry_count)(dev, &retries), FIDO_OK);
    EXPECT_EQ(sim.call_count("fido_dev_get_retry_count"), 5u);
    close_dev(dev);
}

TEST(SimFidoVariants, MinVariantLacksNewerApi)
{
    SimFido full(SIMFIDO_DIR);
    SimFido min(SIMFIDO_MIN_DIR);
    // These three symbols exist only in the full variant, while the raw credential getter exists
    // in both.
    for (const char *name : {"fido_assert_authdata_raw_ptr", "fido_assert_authdata_raw_len", "fido_cbor_info_maxpinlen"}) {
        EXPECT_NE(full.find(name), nullptr) << name;
        EXPECT_EQ(min.find(name), nullptr) << name;
    }
    EXPECT_NE(min.find("fido_cred_authdata_raw_ptr"), nullptr);
    EXPECT_STREQ(full.fido<decltype(fido_strerr)>("fido_strerr")(FIDO_ERR_PIN_INVALID), "FIDO_ERR_PIN_INVALID");
    // A code that has no name maps to FIDO_ERR_UNKNOWN.
    EXPECT_STREQ(full.fido<decltype(fido_strerr)>("fido_strerr")(0x41), "FIDO_ERR_UNKNOWN");
}

}  // namespace
