// Internal state of the simulated keys. Everything here is guarded by one
// global mutex (sim::g_mu); blocking waits use sim::g_cv and release it.
#pragma once

#include <fido.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRetries = 8;
constexpr int64_t kResetWindowMs = 10000;

struct Credential {
    std::string rp_id;
    std::string rp_name;
    Bytes id;
    Bytes user_id;
    std::string user_name;
    std::string user_display_name;
    Bytes priv;  // 32-byte P-256 scalar
    Bytes pub;   // 65 bytes 04||X||Y
    int cred_protect = 0;
    bool hmac_secret = false;
    uint64_t created = 0;  // creation order (most recent is asserted first)
};

struct Device {
    std::string path;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
    int16_t vendor = 0;
    int16_t product_id = 0;

    bool plugged = true;
    uint64_t gen = 0;  // changes on every unplug/replug; handles remember it
    Clock::time_point plug_time = Clock::now();

    bool fido2 = true;
    bool winhello = false;
    bool credman = false;
    bool supports_pin = true;
    bool supports_uv = false;
    std::vector<std::string> versions{"FIDO_2_0"};
    std::vector<std::pair<std::string, bool>> options;  // explicitly set
    uint64_t minpinlen = 4;
    uint64_t maxpinlen = 63;
    int64_t rk_capacity = 25;  // rk_remaining = capacity - stored (or -1)
    bool rk_advertised = true;
    uint64_t uv_modality = 0;
    int cbor_info_error = 0;

    std::optional<std::string> pin;
    int retries = kMaxRetries;
    int consecutive_wrong = 0;  // since plug-in; 3 blocks PIN use until replug

    int touch_mode = 1;  // 0 never, 1 after touch_polls polls
    int touch_polls = 0;
    int touch_polls_seen = 0;

    std::vector<Credential> creds;
    uint32_t counter = 0;
    uint64_t next_created = 1;

    int silent_assert_error = 0;
    bool drop_writes = false;
    int created_cred_protect = -1;
    int created_hmac_secret = -1;

    int64_t ms_since_plug() const;
    int64_t rk_remaining() const;
    bool fido_2_1() const;
    // Options as getInfo reports them: explicit ones, then derived ones.
    std::vector<std::pair<std::string, bool>> reported_options() const;
};

// A key as a scenario file describes it (simfido_scenario.cpp).
struct ScenarioCredential {
    std::string rp_id;
    std::optional<Bytes> id;       // random when absent
    std::optional<Bytes> user_id;  // random when absent
    int cred_protect = 0;
    bool hmac_secret = false;
};

struct ScenarioKey {
    enum class Marker { None, Valid, Missing, Forged };

    std::string path;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
    int16_t vendor = 0;
    int16_t product_id = 0;
    uint64_t plug_generation = 0;
    std::optional<std::string> pin;
    int retries = kMaxRetries;
    uint64_t minpinlen = 4;
    uint64_t maxpinlen = 63;
    int touch_mode = 1;
    int touch_polls = 0;
    Marker marker = Marker::None;
    std::vector<ScenarioCredential> credentials;
};

// What the last scenario file applied, so an edit changes only what it edits.
struct ScenarioRecord {
    ScenarioKey key;
    bool listed = true;  // false once the file dropped it (unplugged)
};

struct ScenarioTracker {
    std::string file;  // the SIMFIDO_SCENARIO last looked at
    bool seen = false;
    bool exists = false;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    std::map<std::string, ScenarioRecord> keys;
};

struct State {
    std::vector<std::unique_ptr<Device>> devices;  // plug-in order
    uint64_t next_gen = 1;
    int manifest_error = 0;
    bool null_info_strings = false;

    struct Injection {
        int status = 0;
        int count = 0;  // -1 always
    };
    std::map<std::string, Injection> injections;
    std::set<std::string> unplug_on;
    std::map<std::string, int> block_in;
    std::map<std::string, uint64_t> block_releases;  // bumped when a block is cleared

    std::map<std::string, size_t> calls;
    std::map<std::string, int> last_timeout;
    size_t open_now = 0;
    size_t open_max = 0;
    size_t freed_open = 0;
    size_t blocked_now = 0;
    int last_init_flags = -1;
    int touch_wait_max_ms = -1;

    const void *set_pin_new_ptr = nullptr;
    const void *set_pin_old_ptr = nullptr;
    std::string set_pin_new;
    std::string set_pin_old;
    const void *cred_pin_ptr = nullptr;
    const void *assert_pin_ptr = nullptr;

    ScenarioTracker scenario;

    Device *find(const std::string &path);
};

extern std::mutex g_mu;
extern std::condition_variable g_cv;
extern State g_state;

// State changes for callers that hold g_mu.
Device &plug_in_locked(const std::string &path);
void unplug_locked(Device &d);
void replug_locked(Device &d);
void store_credential_locked(Device &d, Credential c);

// Applies $SIMFIDO_SCENARIO when it names a file not applied yet or changed
// since (caller holds g_mu).
void scenario_poll();

// Crypto and encoding helpers (simfido_crypto.cpp).
Bytes sha256(const uint8_t *p, size_t n);
Bytes random_bytes(size_t n);
// Derives 04||X||Y from a 32-byte scalar; false if the scalar is invalid.
bool p256_public_from_private(const Bytes &priv, Bytes &pub);
// Fresh key pair.
bool p256_generate(Bytes &priv, Bytes &pub);
// DER ECDSA-SHA256 signature of msg.
bool p256_sign(const Bytes &priv, const Bytes &pub, const Bytes &msg, Bytes &sig);
// The same signature as r || s (64 bytes).
bool p256_sign_raw(const Bytes &priv, const Bytes &pub, const Bytes &msg, Bytes &rs);
void cbor_head(Bytes &out, uint8_t major, uint64_t value);
Bytes cbor_byte_string(const Bytes &raw);

}  // namespace sim

// The objects behind libfido2's opaque types.
struct fido_dev_info {
    bool filled = false;
    std::string path;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    int16_t vendor = 0;
    int16_t product_id = 0;
};

struct fido_dev {
    bool open = false;
    std::string path;
    uint64_t gen = 0;
    int timeout_ms = -1;
    bool timeout_set = false;
    uint64_t cancel_seq = 0;
    bool touch_active = false;
    uint64_t touch_seq = 0;
    // Flags cached at open from getInfo, as libfido2 does.
    bool is_fido2 = false;
    bool is_winhello = false;
    bool credman = false;
    bool pin_supported = false;
    bool pin_set = false;
    bool uv_supported = false;
    bool uv_set = false;
};

struct fido_cbor_info {
    std::vector<std::string> versions_s;
    std::vector<char *> versions;  // point into versions_s
    std::vector<std::string> ext_s;
    std::vector<char *> extensions;
    std::vector<std::string> opt_names_s;
    std::vector<char *> opt_names;
    std::unique_ptr<bool[]> opt_values;
    size_t opt_len = 0;
    sim::Bytes aaguid;
    uint64_t minpinlen = 0;
    uint64_t maxpinlen = 0;
    int64_t rk_remaining = -1;
    uint64_t uv_modality = 0;
    void clear();
};

struct fido_cred {
    int type = 0;
    sim::Bytes cdh;
    std::optional<std::string> rp_id;
    std::optional<std::string> rp_name;
    sim::Bytes user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> user_display_name;
    std::optional<std::string> user_icon;
    fido_opt_t rk = FIDO_OPT_OMIT;
    fido_opt_t uv = FIDO_OPT_OMIT;
    int ext_mask = 0;
    int prot = 0;
    // Results of fido_dev_make_cred.
    sim::Bytes id;
    sim::Bytes pubkey;  // X||Y, 64 bytes
    sim::Bytes authdata_raw;
    sim::Bytes authdata_cbor;
    uint8_t flags = 0;
    uint32_t sigcount = 0;
    void clear_results();
};

struct fido_assert {
    std::optional<std::string> rp_id;
    sim::Bytes cdh;
    fido_opt_t up = FIDO_OPT_OMIT;
    fido_opt_t uv = FIDO_OPT_OMIT;
    std::vector<sim::Bytes> allow;
    struct Stmt {
        sim::Bytes id;
        sim::Bytes user_id;
        sim::Bytes authdata_raw;
        sim::Bytes authdata_cbor;
        sim::Bytes sig;
        uint8_t flags = 0;
        uint32_t sigcount = 0;
    };
    std::vector<Stmt> stmts;
};
