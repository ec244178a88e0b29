// The control API of simfido_control.h, and the shared simulator state.
#include "simfido_control.h"

#include "simfido_internal.h"

#include <algorithm>
#include <cstring>

namespace sim {

// The simulator's single lock; every control function and record view takes it before reading or
// changing g_state.
std::mutex g_mu;
// Notified on unplug, replug, reset and block release, so threads waiting on the simulator
// re-check the state.
std::condition_variable g_cv;
// All simulated devices and per-function records; simfido_reset_all replaces it wholesale.
State g_state;

int64_t Device::ms_since_plug() const
{
    // Measured from plug_time, which simfido_set_ms_since_plug moves back to fake an older plug.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - plug_time).count();
}

int64_t Device::rk_remaining() const
{
    // -1 means the key advertises no count; otherwise capacity minus stored credentials, floored
    // at 0, so capacity 5 with 7 credentials gives 0.
    if (!rk_advertised)
        return -1;
    const int64_t left = rk_capacity - static_cast<int64_t>(creds.size());
    return left < 0 ? 0 : left;
}

bool Device::fido_2_1() const
{
    return std::find(versions.begin(), versions.end(), "FIDO_2_1") != versions.end();
}

std::vector<std::pair<std::string, bool>> Device::reported_options() const
{
    // Explicitly set options come first and win: add skips a name already present, so an option
    // set to false overrides its default.
    auto out = options;
    auto add = [&out](const char *name, bool value) {
        for (const auto &o : out)
            if (o.first == name)
                return;
        out.emplace_back(name, value);
    };
    add("rk", true);
    add("up", true);
    // clientPin is reported true only once a PIN is set.
    if (supports_pin)
        add("clientPin", pin.has_value());
    if (credman)
        add("credMgmt", true);
    if (supports_uv)
        add("uv", true);
    return out;
}

Device *State::find(const std::string &path)
{
    // Linear search over every record, unplugged devices included, since unplugging only clears a
    // flag.
    for (auto &d : devices)
        if (d->path == path)
            return d.get();
    return nullptr;
}

// Called with g_mu held, as simfido_add_device does; the new device takes the next generation
// number and the current time as its plug time.
Device &plug_in_locked(const std::string &path)
{
    auto d = std::make_unique<Device>();
    d->path = path;
    d->gen = g_state.next_gen++;
    d->plug_time = Clock::now();
    g_state.devices.push_back(std::move(d));
    return *g_state.devices.back();
}

void unplug_locked(Device &d)
{
    // The record and its credentials stay; only the flag and generation change, so a replug brings
    // the same key back.
    d.plugged = false;
    d.gen = g_state.next_gen++;
    g_cv.notify_all();
}

void replug_locked(Device &d)
{
    d.plugged = true;
    d.gen = g_state.next_gen++;
    d.plug_time = Clock::now();
    // A replug clears the wrong-PIN run and the touch poll count but keeps the PIN, retries and
    // credentials.
    d.consecutive_wrong = 0;
    d.touch_polls_seen = 0;
    g_cv.notify_all();
}

void store_credential_locked(Device &d, Credential c)
{
    // Stamps a per-device creation counter, so a later credential is always newer than an earlier
    // one on the same key.
    c.created = d.next_created++;
    d.creds.push_back(std::move(c));
}

}  // namespace sim

using namespace sim;

namespace {

Device *dev_of(const char *path)
{
    // Avoids building a std::string from NULL; a NULL path behaves like an unknown one.
    return path != nullptr ? g_state.find(path) : nullptr;
}

// Runs f(Device&) under the lock; -1 when the path is unknown.
template <typename F>
int with_dev(const char *path, F f)
{
    // f runs with g_mu held, so it must not call anything else that locks g_mu.
    std::lock_guard lk(g_mu);
    Device *d = dev_of(path);
    if (d == nullptr)
        return -1;
    return f(*d);
}

std::vector<Credential *> creds_of(Device &d, const char *rp_id)
{
    std::vector<Credential *> out;
    // Keeps insertion order, so index i in the accessors below means the i-th credential stored
    // for that rp; a NULL rp_id matches nothing.
    for (auto &c : d.creds)
        if (rp_id != nullptr && c.rp_id == rp_id)
            out.push_back(&c);
    return out;
}

size_t copy_str(const std::string &s, char *buf, size_t buflen)
{
    if (buf == nullptr || buflen == 0)
        return 0;
    // Truncates to buflen - 1 bytes and always terminates: "123456" into 4 bytes gives "123" and
    // returns 3.
    const size_t n = std::min(s.size(), buflen - 1);
    std::memcpy(buf, s.data(), n);
    buf[n] = '\0';
    return n;
}

}  // namespace

extern "C" {

void simfido_reset_all(void)
{
    {
        std::lock_guard lk(g_mu);
        // Jumping the generation past every number already handed out keeps stale handles from
        // matching a device added after the reset.
        const uint64_t gen = g_state.next_gen + 1000;
        // Handles still open and calls still blocked outlive the reset: keep
        // counting them so their close/return cannot underflow the counts.
        const size_t open_now = g_state.open_now;
        const size_t blocked_now = g_state.blocked_now;
        g_state = State{};
        g_state.next_gen = gen;  // handles of removed keys never match again
        g_state.open_now = open_now;
        // open_max restarts from the current open count, so a peak from before the reset is not
        // reported after it.
        g_state.open_max = open_now;
        g_state.blocked_now = blocked_now;
    }
    // Notified after the lock is released, so woken waiters can take g_mu at once and see the
    // fresh state.
    g_cv.notify_all();
}

int simfido_add_device(const char *path, const char *product, const char *manufacturer, int16_t vendor,
                       int16_t product_id)
{
    if (path == nullptr)
        return -1;
    std::lock_guard lk(g_mu);
    // A duplicate path is refused, so a known key is brought back with simfido_replug, not added
    // again.
    if (g_state.find(path) != nullptr)
        return -1;
    Device &d = plug_in_locked(path);
    // A NULL product or manufacturer leaves the Device default in place.
    if (product != nullptr)
        d.product = product;
    if (manufacturer != nullptr)
        d.manufacturer = manufacturer;
    d.vendor = vendor;
    d.product_id = product_id;
    return 0;
}

int simfido_unplug(const char *path)
{
    // Like the other path functions here, returns -1 for an unknown or NULL path.
    return with_dev(path, [](Device &d) {
        unplug_locked(d);
        return 0;
    });
}

int simfido_replug(const char *path)
{
    return with_dev(path, [](Device &d) {
        replug_locked(d);
        return 0;
    });
}

void simfido_set_manifest_error(int status)
{
    std::lock_guard lk(g_mu);
    // Applies to every device, not to one path.
    g_state.manifest_error = status;
}

void simfido_set_null_info_strings(int on)
{
    std::lock_guard lk(g_mu);
    g_state.null_info_strings = on != 0;
}

int simfido_set_fido2(const char *path, int is_fido2)
{
    return with_dev(path, [&](Device &d) {
        d.fido2 = is_fido2 != 0;
        return 0;
    });
}

int simfido_set_capabilities(const char *path, int winhello, int credman, int supports_pin, int supports_uv)
{
    return with_dev(path, [&](Device &d) {
        d.winhello = winhello != 0;
        d.credman = credman != 0;
        d.supports_pin = supports_pin != 0;
        d.supports_uv = supports_uv != 0;
        return 0;
    });
}

int simfido_set_versions(const char *path, const char *const *versions, size_t n)
{
    if (n > 0 && versions == nullptr)
        return -1;
    return with_dev(path, [&](Device &d) {
        d.versions.clear();
        for (size_t i = 0; i < n; i++)
            d.versions.emplace_back(versions[i] != nullptr ? versions[i] : "");
        return 0;
    });
}

int simfido_set_options(const char *path, const char *const *names, const int *values, size_t n)
{
    if (n > 0 && (names == nullptr || values == nullptr))
        return -1;
    return with_dev(path, [&](Device &d) {
        // Replaces the whole explicit option list; reported_options still fills in defaults for
        // names not given.
        d.options.clear();
        for (size_t i = 0; i < n; i++)
            d.options.emplace_back(names[i] != nullptr ? names[i] : "", values[i] != 0);
        return 0;
    });
}

int simfido_set_pin_limits(const char *path, uint64_t minpinlen, uint64_t maxpinlen)
{
    return with_dev(path, [&](Device &d) {
        d.minpinlen = minpinlen;
        d.maxpinlen = maxpinlen;
        return 0;
    });
}

int simfido_set_rk_remaining(const char *path, int64_t rk_remaining)
{
    return with_dev(path, [&](Device &d) {
        d.rk_advertised = rk_remaining >= 0;
        // Capacity is the requested remainder plus the credentials already stored: with 3 stored
        // and 2 requested it is 5, so rk_remaining() gives 2 now and 1 after another add; a
        // negative request hides the count behind a large capacity.
        d.rk_capacity = (rk_remaining >= 0 ? rk_remaining : 1000000) + static_cast<int64_t>(d.creds.size());
        return 0;
    });
}

int simfido_set_uv_modality(const char *path, uint64_t modality)
{
    return with_dev(path, [&](Device &d) {
        d.uv_modality = modality;
        return 0;
    });
}

int simfido_set_cbor_info_error(const char *path, int status)
{
    return with_dev(path, [&](Device &d) {
        d.cbor_info_error = status;
        return 0;
    });
}

int simfido_set_pin(const char *path, const char *pin)
{
    return with_dev(path, [&](Device &d) {
        // A NULL pin removes the PIN, so reported_options gives clientPin false again.
        if (pin != nullptr)
            d.pin = std::string(pin);
        else
            d.pin.reset();
        return 0;
    });
}

int simfido_get_pin(const char *path, char *buf, size_t buflen)
{
    return with_dev(path, [&](Device &d) {
        if (!d.pin)
            return -1;
        copy_str(*d.pin, buf, buflen);
        // Returns the full PIN length even when buf was too small, so a six-character PIN with
        // buflen 4 copies three characters and returns 6; -1 when no PIN is set.
        return static_cast<int>(d.pin->size());
    });
}

int simfido_set_retries(const char *path, int retries)
{
    return with_dev(path, [&](Device &d) {
        d.retries = retries;
        return 0;
    });
}

int simfido_get_retries(const char *path)
{
    return with_dev(path, [&](Device &d) { return d.retries; });
}

int simfido_set_touch(const char *path, int mode, int polls)
{
    // Only modes 0 and 1 are accepted; negative polls clamp to 0, and the seen count restarts.
    if (mode != 0 && mode != 1)
        return -1;
    return with_dev(path, [&](Device &d) {
        d.touch_mode = mode;
        d.touch_polls = polls < 0 ? 0 : polls;
        d.touch_polls_seen = 0;
        return 0;
    });
}

int simfido_set_ms_since_plug(const char *path, int64_t ms)
{
    return with_dev(path, [&](Device &d) {
        // Backdates plug_time so ms_since_plug reads ms from now on.
        d.plug_time = Clock::now() - std::chrono::milliseconds(ms);
        return 0;
    });
}

int simfido_add_credential(const char *path, const char *rp_id, const uint8_t *cred_id, size_t cred_id_len,
                           const uint8_t *user_id, size_t user_id_len, const uint8_t *priv, int cred_protect,
                           int hmac_secret)
{
    // Arguments are checked before the lock: cred_protect must be 0 to 3, and a NULL buffer is
    // allowed only with length 0.
    if (rp_id == nullptr || (cred_id == nullptr && cred_id_len > 0) || (user_id == nullptr && user_id_len > 0) ||
        cred_protect < 0 || cred_protect > 3)
        return -1;
    Credential c;
    c.rp_id = rp_id;
    c.id.assign(cred_id, cred_id + cred_id_len);
    c.user_id.assign(user_id, user_id + user_id_len);
    c.cred_protect = cred_protect;
    c.hmac_secret = hmac_secret != 0;
    if (priv != nullptr) {
        // A given private key is read as exactly 32 bytes and its public key derived; otherwise a
        // fresh P-256 pair is made, and this happens before the path lookup, so an unknown path
        // still ends in -1.
        c.priv.assign(priv, priv + 32);
        if (!p256_public_from_private(c.priv, c.pub))
            return -1;
    } else if (!p256_generate(c.priv, c.pub)) {
        return -1;
    }
    return with_dev(path, [&](Device &d) {
        store_credential_locked(d, std::move(c));
        return 0;
    });
}

size_t simfido_credential_count(const char *path, const char *rp_id)
{
    std::lock_guard lk(g_mu);
    Device *d = dev_of(path);
    if (d == nullptr)
        return 0;
    // A NULL rp_id counts every credential of the key; an unknown path counts 0.
    if (rp_id == nullptr)
        return d->creds.size();
    return creds_of(*d, rp_id).size();
}

int simfido_credential_user_id(const char *path, const char *rp_id, size_t i, uint8_t *buf, size_t buflen,
                               size_t *len)
{
    return with_dev(path, [&](Device &d) {
        auto cs = creds_of(d, rp_id);
        if (i >= cs.size())
            return -1;
        const Bytes &u = cs[i]->user_id;
        // The length is written before the buffer check, so a call with a NULL buffer learns the
        // size and returns -1.
        if (len != nullptr)
            *len = u.size();
        if (buf == nullptr || buflen < u.size())
            return -1;
        std::copy(u.begin(), u.end(), buf);
        return 0;
    });
}

int simfido_credential_pubkey(const char *path, const char *rp_id, size_t i, uint8_t out[65])
{
    return with_dev(path, [&](Device &d) {
        auto cs = creds_of(d, rp_id);
        if (i >= cs.size() || out == nullptr)
            return -1;
        // Copies the stored public key; the fixture reads it as a leading byte followed by X and
        // Y.
        std::copy(cs[i]->pub.begin(), cs[i]->pub.end(), out);
        return 0;
    });
}

int simfido_credential_info(const char *path, const char *rp_id, size_t i, uint8_t *id_buf, size_t id_buflen,
                            size_t *id_len, int *cred_protect, int *hmac_secret)
{
    return with_dev(path, [&](Device &d) {
        auto cs = creds_of(d, rp_id);
        if (i >= cs.size())
            return -1;
        const Credential &c = *cs[i];
        // Each output pointer is optional; the scalar outputs are filled before the id buffer is
        // checked, so a too-small buffer returns -1 with them already set.
        if (id_len != nullptr)
            *id_len = c.id.size();
        if (cred_protect != nullptr)
            *cred_protect = c.cred_protect;
        if (hmac_secret != nullptr)
            *hmac_secret = c.hmac_secret ? 1 : 0;
        if (id_buf != nullptr) {
            if (id_buflen < c.id.size())
                return -1;
            std::copy(c.id.begin(), c.id.end(), id_buf);
        }
        return 0;
    });
}

int simfido_set_silent_assert_error(const char *path, int status)
{
    return with_dev(path, [&](Device &d) {
        d.silent_assert_error = status;
        return 0;
    });
}

int simfido_set_drop_writes(const char *path, int drop)
{
    return with_dev(path, [&](Device &d) {
        // While on, writes the key accepts are lost; the reset tests use this to force a retryable
        // rewrite failure.
        d.drop_writes = drop != 0;
        return 0;
    });
}

int simfido_set_created_extensions(const char *path, int cred_protect, int hmac_secret)
{
    // Both take -1 beside their normal ranges, 0 to 3 and 0 or 1.
    if (cred_protect < -1 || cred_protect > 3 || hmac_secret < -1 || hmac_secret > 1)
        return -1;
    return with_dev(path, [&](Device &d) {
        d.created_cred_protect = cred_protect;
        d.created_hmac_secret = hmac_secret;
        return 0;
    });
}

void simfido_inject(const char *function, int status, int count)
{
    if (function == nullptr)
        return;
    std::lock_guard lk(g_mu);
    // A count of 0 removes the injection for that function; any other count replaces the previous
    // entry.
    if (count == 0)
        g_state.injections.erase(function);
    else
        g_state.injections[function] = State::Injection{status, count};
}

void simfido_unplug_on(const char *function)
{
    if (function == nullptr)
        return;
    std::lock_guard lk(g_mu);
    // Names only accumulate; none is removed short of simfido_reset_all.
    g_state.unplug_on.insert(function);
}

void simfido_block_in(const char *function, int ms)
{
    if (function == nullptr)
        return;
    {
        std::lock_guard lk(g_mu);
        // ms 0 lifts the block and bumps a per-function release counter, then wakes waiters once
        // the lock is released.
        if (ms == 0) {
            g_state.block_in.erase(function);
            ++g_state.block_releases[function];
        } else {
            g_state.block_in[function] = ms;
        }
    }
    if (ms == 0)
        g_cv.notify_all();
}

size_t simfido_call_count(const char *function)
{
    if (function == nullptr)
        return 0;
    std::lock_guard lk(g_mu);
    auto it = g_state.calls.find(function);
    // A function never called reads 0.
    return it == g_state.calls.end() ? 0 : it->second;
}

int simfido_last_timeout_ms(const char *path)
{
    if (path == nullptr)
        return -2;
    std::lock_guard lk(g_mu);
    auto it = g_state.last_timeout.find(path);
    // -2 stands for a NULL path or a path with no recorded timeout.
    return it == g_state.last_timeout.end() ? -2 : it->second;
}

// Read-only views of the records, each under the simulator's lock.
#define SIM_RECORD(type, name, field)      \
    type name(void)                        \
    {                                      \
        std::lock_guard lk(g_mu);          \
        return g_state.field;              \
    }

// Each view returns the field's value read under g_mu, so a caller never sees it mid-update.
SIM_RECORD(size_t, simfido_open_now, open_now)
SIM_RECORD(size_t, simfido_open_max, open_max)
SIM_RECORD(size_t, simfido_freed_open_count, freed_open)
SIM_RECORD(int, simfido_touch_wait_max_ms, touch_wait_max_ms)
SIM_RECORD(size_t, simfido_blocked_now, blocked_now)
SIM_RECORD(int, simfido_last_init_flags, last_init_flags)
SIM_RECORD(const void *, simfido_last_set_pin_new_ptr, set_pin_new_ptr)
SIM_RECORD(const void *, simfido_last_set_pin_old_ptr, set_pin_old_ptr)
SIM_RECORD(const void *, simfido_last_cred_pin_ptr, cred_pin_ptr)
SIM_RECORD(const void *, simfido_last_assert_pin_ptr, assert_pin_ptr)
#undef SIM_RECORD

size_t simfido_last_set_pin_new(char *buf, size_t buflen)
{
    std::lock_guard lk(g_mu);
    // Copies the last recorded new PIN with copy_str's truncation and returns the copied length,
    // not the full one as simfido_get_pin does.
    return copy_str(g_state.set_pin_new, buf, buflen);
}

size_t simfido_last_set_pin_old(char *buf, size_t buflen)
{
    std::lock_guard lk(g_mu);
    return copy_str(g_state.set_pin_old, buf, buflen);
}

}  // extern "C"
