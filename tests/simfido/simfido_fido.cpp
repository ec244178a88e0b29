// libfido2's functions, with its exact C signatures, over the simulated keys.
#include "simfido_control.h"
#include "simfido_internal.h"

#include <algorithm>
#include <cstring>

#ifndef SIMFIDO_WITHOUT_NEWER_API
// Not in Debian's libfido2 1.12 header; newer libfido2 has them.
extern "C" {
// Declared here so that this file can define these functions with C linkage even when the
// installed libfido2 header does not declare them.
const unsigned char *fido_assert_authdata_raw_ptr(const fido_assert_t *, size_t);
size_t fido_assert_authdata_raw_len(const fido_assert_t *, size_t);
uint64_t fido_cbor_info_maxpinlen(const fido_cbor_info_t *);
}
#endif

using namespace sim;

namespace {

using Lock = std::unique_lock<std::mutex>;

// The extension bits fido_cred_set_extensions accepts; a mask with any other bit set is refused
// with FIDO_ERR_INVALID_ARGUMENT.
constexpr int kExtCredMask = FIDO_EXT_HMAC_SECRET | FIDO_EXT_CRED_PROTECT | FIDO_EXT_LARGEBLOB_KEY |
                             FIDO_EXT_CRED_BLOB | FIDO_EXT_MINPINLEN;
constexpr int kKeyGiveUpMs = 30000;  // a real key stops waiting for touch after ~30 s

// Reported by fido_dev_get_cbor_info and written into the attested credential data of every
// credential fido_dev_make_cred creates.
const uint8_t kAaguid[16] = {0x73, 0x69, 0x6d, 0x66, 0x69, 0x64, 0x6f, 0x2d,
                             0x61, 0x61, 0x67, 0x75, 0x69, 0x64, 0x00, 0x01};

void count_call(const char *fn)
{
    // Runs under the lock taken by SIM_ENTER, before any injection or argument check, so calls
    // that fail still count.
    g_state.calls[fn]++;
}

// True when an injected status applies to this call of fn.
bool injected(const char *fn, int &status)
{
    // A positive count goes down on each use and the entry is erased when it reaches zero, so
    // count 2 makes two calls fail and lets the third run; a negative count is never decremented
    // and keeps applying.
    auto it = g_state.injections.find(fn);
    if (it == g_state.injections.end())
        return false;
    status = it->second.status;
    if (it->second.count > 0 && --it->second.count == 0)
        g_state.injections.erase(it);
    return true;
}

// The device behind an open handle, if still the same plug-in.
Device *live(const fido_dev_t *dev)
{
    // A handle counts as live only while it is open and its key is plugged with the same gen
    // recorded at open, so a key plugged again since then is treated as another key.
    if (dev == nullptr || !dev->open)
        return nullptr;
    Device *d = g_state.find(dev->path);
    if (d == nullptr || !d->plugged || d->gen != dev->gen)
        return nullptr;
    return d;
}

// Resolves the key of an open handle for a call of fn, applying unplug_on.
int resolve(fido_dev_t *dev, const char *fn, Device *&out, int unopened = FIDO_ERR_TX)
{
    // unopened is what a handle that was never opened gets: FIDO_ERR_TX by default,
    // FIDO_ERR_INVALID_ARGUMENT for cancel and FIDO_ERR_INTERNAL for set_pin.
    if (dev == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    if (!dev->open)
        return unopened;
    Device *d = g_state.find(dev->path);
    // unplug_on is one-shot: erase removes the entry for fn, and the key is pulled just before the
    // call would act, so live below fails and the call returns FIDO_ERR_TX.
    if (d != nullptr && d->plugged && g_state.unplug_on.erase(fn) > 0)
        unplug_locked(*d);
    if ((out = live(dev)) == nullptr)
        return FIDO_ERR_TX;
    return FIDO_OK;
}

// Waits up to ms (-1: no limit). Ends early on fido_dev_cancel of dev
// (FIDO_ERR_KEEPALIVE_CANCEL), an unplug (FIDO_ERR_TX) or, when use_handle_timeout,
// the handle's fido_dev_set_timeout (FIDO_ERR_RX). FIDO_OK when ms ran out or,
// for the wait of a simfido_block_in (block_fn), when that block was cleared.
int wait_on(Lock &lk, fido_dev_t *dev, int ms, bool use_handle_timeout, const char *block_fn = nullptr)
{
    // The cancel sequence, release count, path and gen are captured before waiting, because the
    // lock is released during the wait and each wake-up compares against them.
    const uint64_t seq = dev->cancel_seq;
    auto release_count = [&] { return block_fn != nullptr ? g_state.block_releases[block_fn] : 0; };
    const uint64_t releases = release_count();
    const std::string path = dev->path;
    const uint64_t gen = dev->gen;
    int limit = ms;
    bool by_handle = false;
    // The handle timeout takes over only when it is shorter: with ms = -1 and a 2000 ms timeout
    // the wait is 2000 ms and running out gives FIDO_ERR_RX; with ms = 500 it stays 500 ms and
    // running out gives FIDO_OK.
    if (use_handle_timeout && dev->timeout_ms >= 0 && (ms < 0 || dev->timeout_ms < ms)) {
        limit = dev->timeout_ms;
        by_handle = true;
    }
    auto gone = [&] {
        Device *d = g_state.find(path);
        return d == nullptr || !d->plugged || d->gen != gen;
    };
    auto released = [&] { return release_count() != releases; };
    auto pred = [&] { return dev->cancel_seq != seq || gone() || released(); };
    // blocked_now counts the calls that are waiting right now, so a test can see that a call has
    // blocked before it cancels it.
    g_state.blocked_now++;
    bool woke = true;
    if (limit < 0)
        g_cv.wait(lk, pred);
    else
        woke = g_cv.wait_for(lk, std::chrono::milliseconds(limit), pred);
    g_state.blocked_now--;
    // After a wake-up, an unplug wins over a cancel; a wake-up caused only by a released block
    // returns FIDO_OK.
    if (woke) {
        if (gone())
            return FIDO_ERR_TX;
        return dev->cancel_seq != seq ? FIDO_ERR_KEEPALIVE_CANCEL : FIDO_OK;
    }
    return by_handle ? FIDO_ERR_RX : FIDO_OK;
}

// simfido_block_in for fn; on FIDO_OK, *d is re-resolved (the state may have
// changed while the lock was released).
int block_point(Lock &lk, fido_dev_t *dev, const char *fn, Device *&d)
{
    // No block is registered for fn, so the call runs without waiting.
    auto it = g_state.block_in.find(fn);
    if (it == g_state.block_in.end())
        return FIDO_OK;
    // The block's ms is passed on as the limit, -1 meaning until cancel, with the handle timeout
    // applied.
    const int r = wait_on(lk, dev, it->second, true, fn);
    if (r != FIDO_OK)
        return r;
    // The key may have been unplugged or replaced while the lock was released, so the Device
    // pointer is looked up again instead of reusing the old one.
    if ((d = live(dev)) == nullptr)
        return FIDO_ERR_TX;
    return FIDO_OK;
}

// User presence for make_cred, up assertions and reset.
int wait_for_touch(const fido_dev_t *dev, const Device &d)
{
    // Mode 1 counts as touched at once here; touch_polls only matters to
    // fido_dev_get_touch_status.
    if (d.touch_mode == 1)
        return FIDO_OK;
    // Never touched: libfido2 gives up first when the handle's timeout is
    // shorter than the key's own limit, else the key reports the timeout.
    if (dev->timeout_ms >= 0 && dev->timeout_ms < kKeyGiveUpMs)
        return FIDO_ERR_RX;
    return FIDO_ERR_USER_ACTION_TIMEOUT;
}

size_t utf8_code_points(const std::string &s)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the 3 bytes c3 a9 31
    // make 2 code points.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80)
            n++;
    return n;
}

// A PIN check on the key (CTAP2 clientPIN rules).
int verify_pin(Device &d, const char *pin)
{
    // The two blocked checks come before the decrement, so a blocked key answers without using a
    // retry.
    if (d.retries <= 0)
        return FIDO_ERR_PIN_BLOCKED;
    if (d.consecutive_wrong >= 3)
        return FIDO_ERR_PIN_AUTH_BLOCKED;
    // A retry is spent before the compare, and a correct PIN restores the full count; an unset PIN
    // or a null pin never matches.
    d.retries--;
    if (d.pin && pin != nullptr && *d.pin == pin) {
        d.retries = kMaxRetries;
        d.consecutive_wrong = 0;
        return FIDO_OK;
    }
    // With retries 8, three wrong PINs in a row give PIN_INVALID at 7 and 6, then PIN_AUTH_BLOCKED
    // at 5; later checks stop at the guard above until consecutive_wrong is cleared. When a wrong
    // PIN drops retries to 0, PIN_BLOCKED takes precedence.
    d.consecutive_wrong++;
    if (d.retries <= 0)
        return FIDO_ERR_PIN_BLOCKED;
    if (d.consecutive_wrong >= 3)
        return FIDO_ERR_PIN_AUTH_BLOCKED;
    return FIDO_ERR_PIN_INVALID;
}

bool option_value(const Device &d, const char *name, bool &value)
{
    // Returns false when the key does not report the option at all, so callers can tell an absent
    // option from one reported as false.
    for (const auto &o : d.reported_options())
        if (o.first == name) {
            value = o.second;
            return true;
        }
    return false;
}

void put_be32(Bytes &out, uint32_t v)
{
    // Big-endian, most significant byte first: 258 is appended as 00 00 01 02.
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

void put_text(Bytes &out, const std::string &s)
{
    // CBOR text string: major type 3 with the byte length, then the bytes with no terminator.
    cbor_head(out, 3, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

Bytes cose_es256(const Bytes &pub65)
{
    // pub65 must hold the 65-byte uncompressed point; X (bytes 1..32) and Y (bytes 33..64) are
    // spliced after fixed prefix bytes, giving a 77-byte key: 10 + 32 + 3 + 32.
    Bytes k = {0xa5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
    k.insert(k.end(), pub65.begin() + 1, pub65.begin() + 33);
    k.push_back(0x22);
    k.push_back(0x58);
    k.push_back(0x20);
    k.insert(k.end(), pub65.begin() + 33, pub65.begin() + 65);
    return k;
}

const char *opt_cstr(const std::optional<std::string> &s)
{
    // The pointer refers into the optional's own string, so it stays valid only while that object
    // lives and the field is not reassigned.
    return s ? s->c_str() : nullptr;
}

std::optional<std::string> opt_copy(const char *s)
{
    // A null pointer becomes nullopt rather than an empty string, so 'not given' remains distinct
    // from "".
    if (s == nullptr)
        return std::nullopt;
    return std::string(s);
}

}  // namespace

// Holds the global mutex for the whole call, so every entry point is serialized; the lock is only
// let go inside condition-variable waits. inj_status is declared for SIM_INJECT, and the void cast
// keeps functions that never inject from warning.
#define SIM_ENTER(fn)  \
    Lock lk(g_mu);     \
    count_call(fn);    \
    int inj_status = 0; \
    (void)inj_status

// Returns the injected status from wherever it is placed, so any check written after it never runs
// for an injected call.
#define SIM_INJECT(fn)                  \
    do {                                \
        if (injected(fn, inj_status))   \
            return inj_status;          \
    } while (0)

// Resetting to a default object drops every vector and string from an earlier query, so reusing
// one info object never mixes results.
void fido_cbor_info::clear()
{
    *this = fido_cbor_info{};
}

// Only outputs are wiped; type, client data hash, rp, user and options stay, so a failed make_cred
// leaves the request intact and no stale results.
void fido_cred::clear_results()
{
    id.clear();
    pubkey.clear();
    authdata_raw.clear();
    authdata_cbor.clear();
    flags = 0;
    sigcount = 0;
}

extern "C" {

/* ---- library ---- */

void fido_init(int flags)
{
    SIM_ENTER("fido_init");
    // fido_dev_open reads these flags to choose between U2F fallback and failure; -1 is what the
    // flags read before any fido_init.
    g_state.last_init_flags = flags;
    scenario_poll();
}

const char *fido_strerr(int n)
{
    // Each case returns its macro's own name through stringification; codes not listed map to
    // "FIDO_ERR_UNKNOWN".
    switch (n) {
#define SIM_ERR(x) \
    case x:        \
        return #x;
        SIM_ERR(FIDO_ERR_SUCCESS)
        SIM_ERR(FIDO_ERR_INVALID_COMMAND)
        SIM_ERR(FIDO_ERR_INVALID_PARAMETER)
        SIM_ERR(FIDO_ERR_INVALID_LENGTH)
        SIM_ERR(FIDO_ERR_INVALID_SEQ)
        SIM_ERR(FIDO_ERR_TIMEOUT)
        SIM_ERR(FIDO_ERR_CHANNEL_BUSY)
        SIM_ERR(FIDO_ERR_LOCK_REQUIRED)
        SIM_ERR(FIDO_ERR_INVALID_CHANNEL)
        SIM_ERR(FIDO_ERR_CBOR_UNEXPECTED_TYPE)
        SIM_ERR(FIDO_ERR_INVALID_CBOR)
        SIM_ERR(FIDO_ERR_MISSING_PARAMETER)
        SIM_ERR(FIDO_ERR_LIMIT_EXCEEDED)
        SIM_ERR(FIDO_ERR_UNSUPPORTED_EXTENSION)
        SIM_ERR(FIDO_ERR_FP_DATABASE_FULL)
        SIM_ERR(FIDO_ERR_LARGEBLOB_STORAGE_FULL)
        SIM_ERR(FIDO_ERR_CREDENTIAL_EXCLUDED)
        SIM_ERR(FIDO_ERR_PROCESSING)
        SIM_ERR(FIDO_ERR_INVALID_CREDENTIAL)
        SIM_ERR(FIDO_ERR_USER_ACTION_PENDING)
        SIM_ERR(FIDO_ERR_OPERATION_PENDING)
        SIM_ERR(FIDO_ERR_NO_OPERATIONS)
        SIM_ERR(FIDO_ERR_UNSUPPORTED_ALGORITHM)
        SIM_ERR(FIDO_ERR_OPERATION_DENIED)
        SIM_ERR(FIDO_ERR_KEY_STORE_FULL)
        SIM_ERR(FIDO_ERR_NOT_BUSY)
        SIM_ERR(FIDO_ERR_NO_OPERATION_PENDING)
        SIM_ERR(FIDO_ERR_UNSUPPORTED_OPTION)
        SIM_ERR(FIDO_ERR_INVALID_OPTION)
        SIM_ERR(FIDO_ERR_KEEPALIVE_CANCEL)
        SIM_ERR(FIDO_ERR_NO_CREDENTIALS)
        SIM_ERR(FIDO_ERR_USER_ACTION_TIMEOUT)
        SIM_ERR(FIDO_ERR_NOT_ALLOWED)
        SIM_ERR(FIDO_ERR_PIN_INVALID)
        SIM_ERR(FIDO_ERR_PIN_BLOCKED)
        SIM_ERR(FIDO_ERR_PIN_AUTH_INVALID)
        SIM_ERR(FIDO_ERR_PIN_AUTH_BLOCKED)
        SIM_ERR(FIDO_ERR_PIN_NOT_SET)
        SIM_ERR(FIDO_ERR_PIN_REQUIRED)
        SIM_ERR(FIDO_ERR_PIN_POLICY_VIOLATION)
        SIM_ERR(FIDO_ERR_PIN_TOKEN_EXPIRED)
        SIM_ERR(FIDO_ERR_REQUEST_TOO_LARGE)
        SIM_ERR(FIDO_ERR_ACTION_TIMEOUT)
        SIM_ERR(FIDO_ERR_UP_REQUIRED)
        SIM_ERR(FIDO_ERR_UV_BLOCKED)
        SIM_ERR(FIDO_ERR_UV_INVALID)
        SIM_ERR(FIDO_ERR_UNAUTHORIZED_PERM)
        SIM_ERR(FIDO_ERR_ERR_OTHER)
        SIM_ERR(FIDO_ERR_SPEC_LAST)
        SIM_ERR(FIDO_ERR_TX)
        SIM_ERR(FIDO_ERR_RX)
        SIM_ERR(FIDO_ERR_RX_NOT_CBOR)
        SIM_ERR(FIDO_ERR_RX_INVALID_CBOR)
        SIM_ERR(FIDO_ERR_INVALID_PARAM)
        SIM_ERR(FIDO_ERR_INVALID_SIG)
        SIM_ERR(FIDO_ERR_INVALID_ARGUMENT)
        SIM_ERR(FIDO_ERR_USER_PRESENCE_REQUIRED)
        SIM_ERR(FIDO_ERR_INTERNAL)
        SIM_ERR(FIDO_ERR_NOTFOUND)
        SIM_ERR(FIDO_ERR_COMPRESS)
#undef SIM_ERR
    default:
        return "FIDO_ERR_UNKNOWN";
    }
}

/* ---- device list ---- */

fido_dev_info_t *fido_dev_info_new(size_t n)
{
    SIM_ENTER("fido_dev_info_new");
    // n = 0 still allocates one slot, so a non-null list comes back; nothrow turns an allocation
    // failure into nullptr.
    return new (std::nothrow) fido_dev_info[n == 0 ? 1 : n];
}

void fido_dev_info_free(fido_dev_info_t **devlist_p, size_t n)
{
    (void)n;
    SIM_ENTER("fido_dev_info_free");
    if (devlist_p == nullptr || *devlist_p == nullptr)
        return;
    // delete[] pairs with the new[] in fido_dev_info_new; the n argument plays no part.
    delete[] *devlist_p;
    *devlist_p = nullptr;
}

int fido_dev_info_manifest(fido_dev_info_t *devlist, size_t ilen, size_t *olen)
{
    SIM_ENTER("fido_dev_info_manifest");
    // The scenario is polled before anything else, so keys named in a changed scenario file appear
    // in this very listing.
    scenario_poll();
    if (olen == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    *olen = 0;
    SIM_INJECT("fido_dev_info_manifest");
    // The manifest error is consumed here, so only the next call fails.
    if (g_state.manifest_error != 0) {
        const int r = g_state.manifest_error;
        g_state.manifest_error = 0;
        return r;
    }
    // With ilen 0 the call succeeds with zero devices, even when devlist is null.
    if (ilen == 0)
        return FIDO_OK;
    if (devlist == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // A missing string becomes "" unless null_info_strings is on, in which case the slot keeps no
    // string and the getters return nullptr.
    auto str = [](const std::optional<std::string> &s) -> std::optional<std::string> {
        if (s)
            return s;
        if (g_state.null_info_strings)
            return std::nullopt;
        return std::string();
    };
    size_t n = 0;
    // Keys are listed in the order of g_state.devices, skipping unplugged ones and stopping at
    // ilen: with three plugged keys and ilen 2, *olen is 2.
    for (const auto &d : g_state.devices) {
        if (!d->plugged)
            continue;
        if (n == ilen)
            break;
        fido_dev_info &slot = devlist[n++];
        slot.filled = true;
        slot.path = d->path;
        slot.manufacturer = str(d->manufacturer);
        slot.product = str(d->product);
        slot.vendor = d->vendor;
        slot.product_id = d->product_id;
    }
    *olen = n;
    return FIDO_OK;
}

const fido_dev_info_t *fido_dev_info_ptr(const fido_dev_info_t *devlist, size_t i)
{
    SIM_ENTER("fido_dev_info_ptr");
    // Returns the address of slot i without checking it against the list length.
    return devlist != nullptr ? &devlist[i] : nullptr;
}

const char *fido_dev_info_path(const fido_dev_info_t *di)
{
    SIM_ENTER("fido_dev_info_path");
    // Slots the manifest did not fill report no path.
    return di != nullptr && di->filled ? di->path.c_str() : nullptr;
}

const char *fido_dev_info_manufacturer_string(const fido_dev_info_t *di)
{
    SIM_ENTER("fido_dev_info_manufacturer_string");
    return di != nullptr ? opt_cstr(di->manufacturer) : nullptr;
}

const char *fido_dev_info_product_string(const fido_dev_info_t *di)
{
    SIM_ENTER("fido_dev_info_product_string");
    return di != nullptr ? opt_cstr(di->product) : nullptr;
}

int16_t fido_dev_info_vendor(const fido_dev_info_t *di)
{
    SIM_ENTER("fido_dev_info_vendor");
    return di != nullptr ? di->vendor : 0;
}

int16_t fido_dev_info_product(const fido_dev_info_t *di)
{
    SIM_ENTER("fido_dev_info_product");
    return di != nullptr ? di->product_id : 0;
}

/* ---- device handles ---- */

fido_dev_t *fido_dev_new(void)
{
    SIM_ENTER("fido_dev_new");
    return new (std::nothrow) fido_dev;
}

void fido_dev_free(fido_dev_t **dev_p)
{
    SIM_ENTER("fido_dev_free");
    if (dev_p == nullptr || *dev_p == nullptr)
        return;
    // Freeing a handle that is still open also takes it off open_now and counts it in freed_open,
    // so the open tally stays right.
    if ((*dev_p)->open) {
        g_state.open_now--;
        g_state.freed_open++;
    }
    delete *dev_p;
    *dev_p = nullptr;
}

int fido_dev_open(fido_dev_t *dev, const char *path)
{
    SIM_ENTER("fido_dev_open");
    // Injection precedes argument checks, so even a null handle gets the injected status.
    SIM_INJECT("fido_dev_open");
    if (dev == nullptr || path == nullptr || dev->open)
        return FIDO_ERR_INVALID_ARGUMENT;
    Device *d = g_state.find(path);
    if (d != nullptr && d->plugged && g_state.unplug_on.erase("fido_dev_open") > 0)
        unplug_locked(*d);
    // libfido2 fails to open a missing hidraw node with FIDO_ERR_INTERNAL.
    if (d == nullptr || !d->plugged)
        return FIDO_ERR_INTERNAL;
    // Path and gen are stored before the block wait so wait_on can notice an unplug or replug of
    // this key meanwhile.
    dev->path = path;
    dev->gen = d->gen;
    if (g_state.block_in.count("fido_dev_open") > 0) {
        const int r = wait_on(lk, dev, g_state.block_in["fido_dev_open"], true, "fido_dev_open");
        if (r != FIDO_OK)
            return r == FIDO_ERR_TX ? FIDO_ERR_INTERNAL : r;
        d = g_state.find(path);
        if (d == nullptr || !d->plugged || d->gen != dev->gen)
            return FIDO_ERR_INTERNAL;
    }
    // As libfido2: a FIDO2 key is asked for getInfo at open, and the flags
    // below come from its options; if getInfo fails, libfido2 falls back to
    // U2F unless FIDO_DISABLE_U2F_FALLBACK was given to fido_init.
    dev->is_fido2 = d->fido2;
    dev->is_winhello = d->winhello;
    // Every capability flag is cleared first, so reopening a handle never keeps flags from an
    // earlier key.
    dev->credman = dev->pin_supported = dev->pin_set = dev->uv_supported = dev->uv_set = false;
    if (d->fido2 && d->cbor_info_error != 0) {
        // last_init_flags is -1 when fido_init was never called, which counts as fallback allowed.
        if (g_state.last_init_flags >= 0 && (g_state.last_init_flags & FIDO_DISABLE_U2F_FALLBACK) != 0)
            return d->cbor_info_error;
        dev->is_fido2 = false;
    } else if (d->fido2) {
        // clientPin being present means PIN support and its value means a PIN is set; credMgmt and
        // credentialMgmtPreview are ORed together; uv works like clientPin.
        for (const auto &o : d->reported_options()) {
            if (o.first == "clientPin") {
                dev->pin_supported = true;
                dev->pin_set = o.second;
            } else if (o.first == "credMgmt" || o.first == "credentialMgmtPreview") {
                dev->credman = dev->credman || o.second;
            } else if (o.first == "uv") {
                dev->uv_supported = true;
                dev->uv_set = o.second;
            }
        }
    }
    dev->open = true;
    dev->touch_active = false;
    g_state.open_now++;
    // open_max records the highest number of handles open at once.
    g_state.open_max = std::max(g_state.open_max, g_state.open_now);
    // A timeout set before open is recorded against the path only now, once the handle has a path.
    if (dev->timeout_set)
        g_state.last_timeout[dev->path] = dev->timeout_ms;
    return FIDO_OK;
}

int fido_dev_close(fido_dev_t *dev)
{
    SIM_ENTER("fido_dev_close");
    SIM_INJECT("fido_dev_close");
    if (dev == nullptr || !dev->open)
        return FIDO_ERR_INVALID_ARGUMENT;
    // Only the handle is touched, so closing a handle whose key was pulled still succeeds.
    dev->open = false;
    dev->touch_active = false;
    g_state.open_now--;
    return FIDO_OK;
}

int fido_dev_cancel(fido_dev_t *dev)
{
    // Written out rather than with SIM_ENTER because the lock must be released before notify_all.
    Lock lk(g_mu);
    count_call("fido_dev_cancel");
    int inj_status = 0;
    if (injected("fido_dev_cancel", inj_status))
        return inj_status;
    if (dev == nullptr || !dev->open)
        return FIDO_ERR_INVALID_ARGUMENT;
    Device *d = nullptr;
    const int r = resolve(dev, "fido_dev_cancel", d, FIDO_ERR_INVALID_ARGUMENT);
    if (r != FIDO_OK)
        return r;
    // Bumping cancel_seq is what waiting calls and touch requests compare against; it never
    // touches the Device.
    dev->cancel_seq++;
    // Unlocking first lets the woken waiters take the mutex at once.
    lk.unlock();
    g_cv.notify_all();
    return FIDO_OK;
}

int fido_dev_set_timeout(fido_dev_t *dev, int ms)
{
    SIM_ENTER("fido_dev_set_timeout");
    SIM_INJECT("fido_dev_set_timeout");
    // -1 means no limit and is accepted; anything lower is refused.
    if (dev == nullptr || ms < -1)
        return FIDO_ERR_INVALID_ARGUMENT;
    dev->timeout_ms = ms;
    dev->timeout_set = true;
    // On a handle that is not open, the value is only kept on the handle until fido_dev_open
    // records it.
    if (dev->open)
        g_state.last_timeout[dev->path] = ms;
    return FIDO_OK;
}

// Each generated getter returns false for a null handle and otherwise reads a flag fixed at open;
// supports_cred_prot simply follows is_fido2, and has_uv needs both uv flags.
#define SIM_DEV_FLAG(name, expr)                  \
    bool fido_dev_##name(const fido_dev_t *dev)   \
    {                                             \
        SIM_ENTER("fido_dev_" #name);             \
        return dev != nullptr && (expr);          \
    }

SIM_DEV_FLAG(is_fido2, dev->is_fido2)
SIM_DEV_FLAG(is_winhello, dev->is_winhello)
SIM_DEV_FLAG(supports_credman, dev->credman)
SIM_DEV_FLAG(supports_cred_prot, dev->is_fido2)
SIM_DEV_FLAG(supports_pin, dev->pin_supported)
SIM_DEV_FLAG(has_pin, dev->pin_set)
SIM_DEV_FLAG(supports_uv, dev->uv_supported)
SIM_DEV_FLAG(has_uv, dev->uv_supported && dev->uv_set)
#undef SIM_DEV_FLAG

/* ---- authenticator info ---- */

fido_cbor_info_t *fido_cbor_info_new(void)
{
    SIM_ENTER("fido_cbor_info_new");
    return new (std::nothrow) fido_cbor_info;
}

void fido_cbor_info_free(fido_cbor_info_t **ci_p)
{
    SIM_ENTER("fido_cbor_info_free");
    if (ci_p == nullptr || *ci_p == nullptr)
        return;
    delete *ci_p;
    *ci_p = nullptr;
}

int fido_dev_get_cbor_info(fido_dev_t *dev, fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_dev_get_cbor_info");
    SIM_INJECT("fido_dev_get_cbor_info");
    if (dev == nullptr || ci == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // The info is cleared before the key is resolved, so any failure leaves it empty.
    ci->clear();
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_get_cbor_info", d);
    if (r == FIDO_OK)
        r = block_point(lk, dev, "fido_dev_get_cbor_info", d);
    if (r != FIDO_OK)
        return r;
    // A key that is not FIDO2 has no getInfo, so it answers INVALID_COMMAND.
    if (!d->fido2)
        return FIDO_ERR_INVALID_COMMAND;
    if (d->cbor_info_error != 0)
        return d->cbor_info_error;
    // The pointer array is built only after the owning vector is complete, since a later push_back
    // could move the strings and leave the pointers dangling.
    ci->versions_s = d->versions;
    for (auto &s : ci->versions_s)
        ci->versions.push_back(s.data());
    ci->ext_s = {"credProtect", "hmac-secret"};
    for (auto &s : ci->ext_s)
        ci->extensions.push_back(s.data());
    const auto opts = d->reported_options();
    ci->opt_len = opts.size();
    // At least one element is allocated so the array is never null, even with no options.
    ci->opt_values = std::make_unique<bool[]>(opts.size() == 0 ? 1 : opts.size());
    for (size_t i = 0; i < opts.size(); i++) {
        ci->opt_names_s.push_back(opts[i].first);
        ci->opt_values[i] = opts[i].second;
    }
    // Names are pointed to only after all of them are pushed, for the same reason as the versions
    // above.
    for (auto &s : ci->opt_names_s)
        ci->opt_names.push_back(s.data());
    ci->aaguid.assign(kAaguid, kAaguid + sizeof(kAaguid));
    ci->minpinlen = d->minpinlen;
    ci->maxpinlen = d->maxpinlen;
    // rk_remaining is read now, so it reflects credentials stored up to this call.
    ci->rk_remaining = d->rk_remaining();
    ci->uv_modality = d->uv_modality;
    return FIDO_OK;
}

uint64_t fido_cbor_info_minpinlen(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_minpinlen");
    return ci != nullptr ? ci->minpinlen : 0;
}

#ifndef SIMFIDO_WITHOUT_NEWER_API
uint64_t fido_cbor_info_maxpinlen(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_maxpinlen");
    return ci != nullptr ? ci->maxpinlen : 0;
}
#endif

int64_t fido_cbor_info_rk_remaining(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_rk_remaining");
    // -1 for a null info matches the value used for 'not advertised'.
    return ci != nullptr ? ci->rk_remaining : -1;
}

uint64_t fido_cbor_info_uv_modality(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_uv_modality");
    return ci != nullptr ? ci->uv_modality : 0;
}

size_t fido_cbor_info_versions_len(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_versions_len");
    return ci != nullptr ? ci->versions.size() : 0;
}

char **fido_cbor_info_versions_ptr(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_versions_ptr");
    if (ci == nullptr || ci->versions.empty())
        return nullptr;
    // The const_cast only matches libfido2's char ** return type; the caller must not write
    // through it.
    return const_cast<char **>(ci->versions.data());
}

size_t fido_cbor_info_extensions_len(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_extensions_len");
    return ci != nullptr ? ci->extensions.size() : 0;
}

char **fido_cbor_info_extensions_ptr(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_extensions_ptr");
    if (ci == nullptr || ci->extensions.empty())
        return nullptr;
    return const_cast<char **>(ci->extensions.data());
}

size_t fido_cbor_info_options_len(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_options_len");
    return ci != nullptr ? ci->opt_len : 0;
}

char **fido_cbor_info_options_name_ptr(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_options_name_ptr");
    if (ci == nullptr || ci->opt_len == 0)
        return nullptr;
    return const_cast<char **>(ci->opt_names.data());
}

const bool *fido_cbor_info_options_value_ptr(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_options_value_ptr");
    if (ci == nullptr || ci->opt_len == 0)
        return nullptr;
    return ci->opt_values.get();
}

const unsigned char *fido_cbor_info_aaguid_ptr(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_aaguid_ptr");
    return ci != nullptr && !ci->aaguid.empty() ? ci->aaguid.data() : nullptr;
}

size_t fido_cbor_info_aaguid_len(const fido_cbor_info_t *ci)
{
    SIM_ENTER("fido_cbor_info_aaguid_len");
    return ci != nullptr ? ci->aaguid.size() : 0;
}

/* ---- PIN and reset ---- */

int fido_dev_set_pin(fido_dev_t *dev, const char *pin, const char *oldpin)
{
    SIM_ENTER("fido_dev_set_pin");
    // Pointers and copies are recorded before injection, so tests see them even for injected
    // calls; a null pin is copied as "" while its pointer stays null.
    g_state.set_pin_new_ptr = pin;
    g_state.set_pin_old_ptr = oldpin;
    g_state.set_pin_new = pin != nullptr ? pin : "";
    g_state.set_pin_old = oldpin != nullptr ? oldpin : "";
    SIM_INJECT("fido_dev_set_pin");
    Device *d = nullptr;
    // A handle that was never opened answers FIDO_ERR_INTERNAL here rather than FIDO_ERR_TX.
    int r = resolve(dev, "fido_dev_set_pin", d, FIDO_ERR_INTERNAL);
    if (r == FIDO_OK)
        r = block_point(lk, dev, "fido_dev_set_pin", d);
    if (r != FIDO_OK)
        return r;
    if (!d->fido2 || !d->supports_pin)
        return FIDO_ERR_INVALID_COMMAND;
    // Real libfido2 would crash on strlen(NULL).
    if (pin == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    const std::string newpin(pin);
    // libfido2 pads the new PIN to 64 bytes and refuses 4 > len > 63 itself.
    if (newpin.size() < 4 || newpin.size() > 63)
        return FIDO_ERR_PIN_POLICY_VIOLATION;
    const size_t cps = utf8_code_points(newpin);
    // With an old PIN, the key must have a PIN and the old one must verify, which spends a retry;
    // without one, a key that already has a PIN refuses the first-PIN path.
    if (oldpin != nullptr) {
        if (!d->pin)
            return FIDO_ERR_PIN_NOT_SET;
        if ((r = verify_pin(*d, oldpin)) != FIDO_OK)
            return r;
    } else if (d->pin) {
        // CTAP 2.0 answers setPIN on a key with a PIN by PIN_AUTH_INVALID,
        // CTAP 2.1 by NOT_ALLOWED.
        return d->fido_2_1() ? FIDO_ERR_NOT_ALLOWED : FIDO_ERR_PIN_AUTH_INVALID;
    }
    // The minimum counts code points and the maximum counts bytes; a maxpinlen of 0 turns the
    // maximum off. With min 4, "ééé" is 6 bytes and passes the byte check above but has 3 code
    // points, so it is refused.
    if (cps < d->minpinlen || (d->maxpinlen > 0 && newpin.size() > d->maxpinlen))
        return FIDO_ERR_PIN_POLICY_VIOLATION;
    // A new PIN restores the full retry count and clears the wrong-PIN streak.
    d->pin = newpin;
    d->retries = kMaxRetries;
    d->consecutive_wrong = 0;
    return FIDO_OK;
}

int fido_dev_get_retry_count(fido_dev_t *dev, int *retries)
{
    SIM_ENTER("fido_dev_get_retry_count");
    SIM_INJECT("fido_dev_get_retry_count");
    if (retries == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    *retries = 0;
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_get_retry_count", d);
    if (r == FIDO_OK)
        r = block_point(lk, dev, "fido_dev_get_retry_count", d);
    if (r != FIDO_OK)
        return r;
    if (!d->fido2 || !d->supports_pin)
        return FIDO_ERR_INVALID_COMMAND;
    *retries = d->retries;
    return FIDO_OK;
}

int fido_dev_reset(fido_dev_t *dev)
{
    SIM_ENTER("fido_dev_reset");
    SIM_INJECT("fido_dev_reset");
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_reset", d);
    if (r != FIDO_OK)
        return r;
    if (!d->fido2)
        return FIDO_ERR_INVALID_COMMAND;
    // The window is checked before any block, so a long block cannot make an in-window reset fail.
    if (d->ms_since_plug() > kResetWindowMs)
        return FIDO_ERR_NOT_ALLOWED;
    if ((r = block_point(lk, dev, "fido_dev_reset", d)) != FIDO_OK)
        return r;
    // The touch comes after the block, so a cancel or unplug during the block ends the reset
    // before any touch.
    if ((r = wait_for_touch(dev, *d)) != FIDO_OK)
        return r;
    // The reset clears PIN, retries, wrong-PIN streak and credentials; the signature counter and
    // the key's settings stay.
    d->pin.reset();
    d->retries = kMaxRetries;
    d->consecutive_wrong = 0;
    d->creds.clear();
    return FIDO_OK;
}

/* ---- touch ---- */

int fido_dev_get_touch_begin(fido_dev_t *dev)
{
    SIM_ENTER("fido_dev_get_touch_begin");
    SIM_INJECT("fido_dev_get_touch_begin");
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_get_touch_begin", d);
    if (r == FIDO_OK)
        r = block_point(lk, dev, "fido_dev_get_touch_begin", d);
    if (r != FIDO_OK)
        return r;
    dev->touch_active = true;
    // Any cancel after this point ends the request, because fido_dev_get_touch_status compares
    // cancel_seq against this value.
    dev->touch_seq = dev->cancel_seq;
    // The poll count lives on the key, not the handle, so each begin starts it over from zero.
    d->touch_polls_seen = 0;
    return FIDO_OK;
}

int fido_dev_get_touch_status(fido_dev_t *dev, int *touched, int ms)
{
    SIM_ENTER("fido_dev_get_touch_status");
    if (touched != nullptr)
        *touched = 0;
    // The largest ms is recorded before injection, so injected calls count toward it too.
    g_state.touch_wait_max_ms = std::max(g_state.touch_wait_max_ms, ms);
    SIM_INJECT("fido_dev_get_touch_status");
    if (touched == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_get_touch_status", d);
    if (r == FIDO_OK)
        r = block_point(lk, dev, "fido_dev_get_touch_status", d);
    if (r != FIDO_OK)
        return r;
    // A cancel since begin ends the request once with FIDO_ERR_KEEPALIVE_CANCEL; later calls then
    // see no active request.
    if (dev->touch_active && dev->cancel_seq != dev->touch_seq) {
        dev->touch_active = false;
        return FIDO_ERR_KEEPALIVE_CANCEL;
    }
    // With touch_polls 2, the first two calls find 0 and 1 polls seen and count up, and the third
    // call reports touched; touch_polls 0 reports touched on the first call.
    if (dev->touch_active && d->touch_mode == 1 && d->touch_polls_seen >= d->touch_polls) {
        dev->touch_active = false;
        *touched = 1;
        return FIDO_OK;
    }
    if (dev->touch_active)
        d->touch_polls_seen++;
    // Not touched (yet): wait a little of ms (tests stay fast); a cancel
    // during the wait ends the request.
    const int wait = ms < 0 ? 5 : std::min(ms, 5);
    // The handle timeout is not applied, so this wait can only run out, be cancelled or see an
    // unplug.
    r = wait_on(lk, dev, wait, false);
    // A cancel only ends an active request; with none active the call still returns FIDO_OK.
    if (r == FIDO_ERR_KEEPALIVE_CANCEL && dev->touch_active) {
        dev->touch_active = false;
        return r;
    }
    if (r == FIDO_ERR_TX)
        return r;
    return FIDO_OK;
}

/* ---- credentials ---- */

fido_cred_t *fido_cred_new(void)
{
    SIM_ENTER("fido_cred_new");
    return new (std::nothrow) fido_cred;
}

void fido_cred_free(fido_cred_t **cred_p)
{
    SIM_ENTER("fido_cred_free");
    if (cred_p == nullptr || *cred_p == nullptr)
        return;
    delete *cred_p;
    *cred_p = nullptr;
}

int fido_cred_set_type(fido_cred_t *cred, int cose_alg)
{
    SIM_ENTER("fido_cred_set_type");
    SIM_INJECT("fido_cred_set_type");
    // The type can be set only once per credential; four algorithms are accepted here, but
    // fido_dev_make_cred only supports COSE_ES256.
    if (cred == nullptr || cred->type != 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    if (cose_alg != COSE_ES256 && cose_alg != COSE_ES384 && cose_alg != COSE_RS256 && cose_alg != COSE_EDDSA)
        return FIDO_ERR_INVALID_ARGUMENT;
    cred->type = cose_alg;
    return FIDO_OK;
}

int fido_cred_set_clientdata_hash(fido_cred_t *cred, const unsigned char *ptr, size_t len)
{
    SIM_ENTER("fido_cred_set_clientdata_hash");
    SIM_INJECT("fido_cred_set_clientdata_hash");
    if (cred == nullptr || ptr == nullptr || len == 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    cred->cdh.assign(ptr, ptr + len);
    return FIDO_OK;
}

int fido_cred_set_rp(fido_cred_t *cred, const char *id, const char *name)
{
    SIM_ENTER("fido_cred_set_rp");
    SIM_INJECT("fido_cred_set_rp");
    if (cred == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // A null id is stored as unset, which fido_dev_make_cred later refuses with
    // FIDO_ERR_MISSING_PARAMETER.
    cred->rp_id = opt_copy(id);
    cred->rp_name = opt_copy(name);
    return FIDO_OK;
}

int fido_cred_set_user(fido_cred_t *cred, const unsigned char *user_id, size_t user_id_len, const char *name,
                       const char *display_name, const char *icon)
{
    SIM_ENTER("fido_cred_set_user");
    SIM_INJECT("fido_cred_set_user");
    if (cred == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // Cleared first, so a null user_id leaves no user id, which fido_dev_make_cred then refuses as
    // a missing parameter.
    cred->user_id.clear();
    if (user_id != nullptr)
        cred->user_id.assign(user_id, user_id + user_id_len);
    cred->user_name = opt_copy(name);
    cred->user_display_name = opt_copy(display_name);
    cred->user_icon = opt_copy(icon);
    return FIDO_OK;
}

int fido_cred_set_rk(fido_cred_t *cred, fido_opt_t rk)
{
    SIM_ENTER("fido_cred_set_rk");
    SIM_INJECT("fido_cred_set_rk");
    if (cred == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // Only FIDO_OPT_TRUE makes the credential resident; every other value stores nothing on the
    // key.
    cred->rk = rk;
    return FIDO_OK;
}

int fido_cred_set_uv(fido_cred_t *cred, fido_opt_t uv)
{
    SIM_ENTER("fido_cred_set_uv");
    SIM_INJECT("fido_cred_set_uv");
    if (cred == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    cred->uv = uv;
    return FIDO_OK;
}

int fido_cred_set_extensions(fido_cred_t *cred, int ext)
{
    SIM_ENTER("fido_cred_set_extensions");
    SIM_INJECT("fido_cred_set_extensions");
    if (cred == nullptr || (ext & ~kExtCredMask) != 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    // As libfido2: the mask is replaced, so this drops a credProtect enabled
    // earlier by fido_cred_set_prot unless FIDO_EXT_CRED_PROTECT is in ext.
    cred->ext_mask = ext;
    return FIDO_OK;
}

int fido_cred_set_prot(fido_cred_t *cred, int prot)
{
    SIM_ENTER("fido_cred_set_prot");
    SIM_INJECT("fido_cred_set_prot");
    if (cred == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    if (prot == 0) {
        // Level 0 removes both the credProtect bit and the level.
        cred->ext_mask &= ~FIDO_EXT_CRED_PROTECT;
        cred->prot = 0;
        return FIDO_OK;
    }
    if (prot != FIDO_CRED_PROT_UV_OPTIONAL && prot != FIDO_CRED_PROT_UV_OPTIONAL_WITH_ID &&
        prot != FIDO_CRED_PROT_UV_REQUIRED)
        return FIDO_ERR_INVALID_ARGUMENT;
    // A valid level turns the extension bit on as well, so credProtect needs no separate
    // fido_cred_set_extensions call.
    cred->ext_mask |= FIDO_EXT_CRED_PROTECT;
    cred->prot = prot;
    return FIDO_OK;
}

int fido_dev_make_cred(fido_dev_t *dev, fido_cred_t *cred, const char *pin)
{
    SIM_ENTER("fido_dev_make_cred");
    // The pin pointer is recorded before injection so tests can check it on every call.
    g_state.cred_pin_ptr = pin;
    SIM_INJECT("fido_dev_make_cred");
    if (dev == nullptr || cred == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // Outputs are cleared after the null check but before validation, so a failed call leaves no
    // old id or authdata behind.
    cred->clear_results();
    if (cred->cdh.empty() || cred->type == 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_make_cred", d);
    if (r != FIDO_OK)
        return r;
    const bool rk = cred->rk == FIDO_OPT_TRUE;
    // A key that is not FIDO2 cannot store resident credentials or take a PIN.
    if (!d->fido2 && (rk || pin != nullptr))
        return FIDO_ERR_UNSUPPORTED_OPTION;
    if (!cred->rp_id || cred->user_id.empty())
        return FIDO_ERR_MISSING_PARAMETER;
    if (cred->type != COSE_ES256)
        return FIDO_ERR_UNSUPPORTED_ALGORITHM;
    // This catches the credProtect bit set through fido_cred_set_extensions without any level from
    // fido_cred_set_prot.
    if ((cred->ext_mask & FIDO_EXT_CRED_PROTECT) != 0 && cred->prot == 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    bool uv = false;
    if (pin != nullptr) {
        if (!d->supports_pin)
            return FIDO_ERR_UNSUPPORTED_OPTION;
        if (!d->pin)
            return FIDO_ERR_PIN_NOT_SET;
        if ((r = verify_pin(*d, pin)) != FIDO_OK)
            return r;
        uv = true;
    } else if (d->pin) {
        bool not_rqd = false;
        if (rk || !option_value(*d, "makeCredUvNotRqd", not_rqd) || !not_rqd)
            return FIDO_ERR_PIN_REQUIRED;
    } else if (cred->uv == FIDO_OPT_TRUE && !d->supports_uv) {
        return FIDO_ERR_UNSUPPORTED_OPTION;
    }
    // A full key still accepts a credential that replaces an existing rp id and user id pair,
    // since that takes no new slot.
    if (rk && d->rk_remaining() == 0) {
        // Replacing rp + user needs no new slot.
        bool replaces = false;
        for (const auto &c : d->creds)
            replaces = replaces || (c.rp_id == *cred->rp_id && c.user_id == cred->user_id);
        if (!replaces)
            return FIDO_ERR_KEY_STORE_FULL;
    }
    // The block comes after every parameter check, so a blocked call has already passed
    // validation; d is resolved again afterwards.
    if ((r = block_point(lk, dev, "fido_dev_make_cred", d)) != FIDO_OK)
        return r;
    if ((r = wait_for_touch(dev, *d)) != FIDO_OK)
        return r;

    Credential c;
    if (!p256_generate(c.priv, c.pub))
        return FIDO_ERR_INTERNAL;
    c.rp_id = *cred->rp_id;
    c.rp_name = cred->rp_name.value_or("");
    // Resident credentials get 16-byte ids, others 64-byte ids.
    c.id = random_bytes(rk ? 16 : 64);
    c.user_id = cred->user_id;
    c.user_name = cred->user_name.value_or("");
    c.user_display_name = cred->user_display_name.value_or("");
    const int asked_prot = (cred->ext_mask & FIDO_EXT_CRED_PROTECT) != 0 ? cred->prot : 0;
    const bool asked_hmac = (cred->ext_mask & FIDO_EXT_HMAC_SECRET) != 0;
    // An override of -1 keeps what was asked; for hmac-secret, 0 forces it off and 1 forces it on,
    // whatever was requested.
    c.cred_protect = d->created_cred_protect >= 0 ? d->created_cred_protect : asked_prot;
    c.hmac_secret = d->created_hmac_secret >= 0 ? d->created_hmac_secret == 1 : asked_hmac;
    if (!d->fido2) {
        c.cred_protect = 0;
        c.hmac_secret = false;
    }

    Bytes ext;
    // A CBOR map with one or two entries, holding only the extensions this credential really has.
    if (c.cred_protect != 0 || c.hmac_secret) {
        cbor_head(ext, 5, (c.cred_protect != 0 ? 1u : 0u) + (c.hmac_secret ? 1u : 0u));
        if (c.cred_protect != 0) {
            put_text(ext, "credProtect");
            cbor_head(ext, 0, static_cast<uint64_t>(c.cred_protect));
        }
        if (c.hmac_secret) {
            put_text(ext, "hmac-secret");
            ext.push_back(0xf5);
        }
    }
    // One counter per key, bumped before use, so a key at 5 gives this credential 6.
    d->counter++;
    uint8_t flags = CTAP_AUTHDATA_USER_PRESENT | CTAP_AUTHDATA_ATT_CRED;
    if (uv)
        flags |= CTAP_AUTHDATA_USER_VERIFIED;
    if (!ext.empty())
        flags |= CTAP_AUTHDATA_EXT_DATA;
    // authData is rpIdHash(32), flags(1), counter(4), AAGUID(16), id length(2, big-endian), id,
    // COSE key(77), extensions; a resident credential without extensions is 32+1+4+16+2+16+77 =
    // 148 bytes.
    const Bytes rp_hash = sha256(reinterpret_cast<const uint8_t *>(c.rp_id.data()), c.rp_id.size());
    Bytes ad = rp_hash;
    ad.push_back(flags);
    put_be32(ad, d->counter);
    ad.insert(ad.end(), kAaguid, kAaguid + sizeof(kAaguid));
    ad.push_back(static_cast<uint8_t>(c.id.size() >> 8));
    ad.push_back(static_cast<uint8_t>(c.id.size() & 0xff));
    ad.insert(ad.end(), c.id.begin(), c.id.end());
    const Bytes cose = cose_es256(c.pub);
    ad.insert(ad.end(), cose.begin(), cose.end());
    ad.insert(ad.end(), ext.begin(), ext.end());

    cred->id = c.id;
    // The public key is returned as X||Y, 64 bytes, without the leading 0x04.
    cred->pubkey.assign(c.pub.begin() + 1, c.pub.end());
    cred->authdata_raw = ad;
    cred->authdata_cbor = cbor_byte_string(ad);
    cred->flags = flags;
    cred->sigcount = d->counter;

    // Results are returned even when nothing is stored, as for non-resident credentials or with
    // drop_writes; a stored credential replaces any earlier one with the same rp id and user id
    // and takes the next creation number, which orders assertions.
    if (rk && !d->drop_writes) {
        auto &cs = d->creds;
        cs.erase(std::remove_if(cs.begin(), cs.end(),
                                [&](const Credential &o) { return o.rp_id == c.rp_id && o.user_id == c.user_id; }),
                 cs.end());
        c.created = d->next_created++;
        cs.push_back(std::move(c));
    }
    return FIDO_OK;
}

// Each generated pair returns nullptr and 0 for an empty field; authdata maps to the CBOR-wrapped
// bytes and authdata_raw to the bare bytes.
#define SIM_CRED_BYTES(name, field)                                                   \
    const unsigned char *fido_cred_##name##_ptr(const fido_cred_t *cred)              \
    {                                                                                 \
        SIM_ENTER("fido_cred_" #name "_ptr");                                         \
        return cred != nullptr && !cred->field.empty() ? cred->field.data() : nullptr; \
    }                                                                                 \
    size_t fido_cred_##name##_len(const fido_cred_t *cred)                            \
    {                                                                                 \
        SIM_ENTER("fido_cred_" #name "_len");                                         \
        return cred != nullptr ? cred->field.size() : 0;                              \
    }

SIM_CRED_BYTES(id, id)
SIM_CRED_BYTES(pubkey, pubkey)
SIM_CRED_BYTES(authdata, authdata_cbor)
SIM_CRED_BYTES(authdata_raw, authdata_raw)
SIM_CRED_BYTES(user_id, user_id)
#undef SIM_CRED_BYTES

uint8_t fido_cred_flags(const fido_cred_t *cred)
{
    SIM_ENTER("fido_cred_flags");
    return cred != nullptr ? cred->flags : 0;
}

uint32_t fido_cred_sigcount(const fido_cred_t *cred)
{
    SIM_ENTER("fido_cred_sigcount");
    return cred != nullptr ? cred->sigcount : 0;
}

int fido_cred_type(const fido_cred_t *cred)
{
    SIM_ENTER("fido_cred_type");
    return cred != nullptr ? cred->type : 0;
}

/* ---- assertions ---- */

fido_assert_t *fido_assert_new(void)
{
    SIM_ENTER("fido_assert_new");
    return new (std::nothrow) fido_assert;
}

void fido_assert_free(fido_assert_t **assert_p)
{
    SIM_ENTER("fido_assert_free");
    if (assert_p == nullptr || *assert_p == nullptr)
        return;
    delete *assert_p;
    *assert_p = nullptr;
}

int fido_assert_set_clientdata_hash(fido_assert_t *assert, const unsigned char *ptr, size_t len)
{
    SIM_ENTER("fido_assert_set_clientdata_hash");
    SIM_INJECT("fido_assert_set_clientdata_hash");
    if (assert == nullptr || ptr == nullptr || len == 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    assert->cdh.assign(ptr, ptr + len);
    return FIDO_OK;
}

int fido_assert_set_rp(fido_assert_t *assert, const char *id)
{
    SIM_ENTER("fido_assert_set_rp");
    SIM_INJECT("fido_assert_set_rp");
    // Unlike fido_cred_set_rp, a null rp id is refused here.
    if (assert == nullptr || id == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    assert->rp_id = std::string(id);
    return FIDO_OK;
}

int fido_assert_set_up(fido_assert_t *assert, fido_opt_t up)
{
    SIM_ENTER("fido_assert_set_up");
    SIM_INJECT("fido_assert_set_up");
    if (assert == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    // Only FIDO_OPT_FALSE turns user presence off in fido_dev_get_assert.
    assert->up = up;
    return FIDO_OK;
}

int fido_assert_set_uv(fido_assert_t *assert, fido_opt_t uv)
{
    SIM_ENTER("fido_assert_set_uv");
    SIM_INJECT("fido_assert_set_uv");
    if (assert == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    assert->uv = uv;
    return FIDO_OK;
}

int fido_assert_allow_cred(fido_assert_t *assert, const unsigned char *ptr, size_t len)
{
    SIM_ENTER("fido_assert_allow_cred");
    SIM_INJECT("fido_assert_allow_cred");
    if (assert == nullptr || ptr == nullptr || len == 0)
        return FIDO_ERR_INVALID_ARGUMENT;
    // Ids are appended as given, so duplicates stay in the list.
    assert->allow.emplace_back(ptr, ptr + len);
    return FIDO_OK;
}

int fido_dev_get_assert(fido_dev_t *dev, fido_assert_t *assert, const char *pin)
{
    SIM_ENTER("fido_dev_get_assert");
    // The pin pointer is recorded before injection so tests can check it on every call.
    g_state.assert_pin_ptr = pin;
    SIM_INJECT("fido_dev_get_assert");
    if (dev == nullptr || assert == nullptr)
        return FIDO_ERR_INVALID_ARGUMENT;
    if (!assert->rp_id || assert->cdh.empty())
        return FIDO_ERR_INVALID_ARGUMENT;
    // Old statements are dropped only after the argument checks, so a call refused for bad
    // arguments keeps the previous results.
    assert->stmts.clear();
    Device *d = nullptr;
    int r = resolve(dev, "fido_dev_get_assert", d);
    if (r != FIDO_OK)
        return r;
    // A key that is not FIDO2 can only answer with an allow list and no PIN.
    if (!d->fido2 && (assert->allow.empty() || pin != nullptr))
        return FIDO_ERR_UNSUPPORTED_OPTION;
    bool uv = false;
    if (pin != nullptr) {
        if (!d->supports_pin)
            return FIDO_ERR_UNSUPPORTED_OPTION;
        if (!d->pin)
            return FIDO_ERR_PIN_NOT_SET;
        if ((r = verify_pin(*d, pin)) != FIDO_OK)
            return r;
        uv = true;
    } else if (assert->uv == FIDO_OPT_TRUE && !d->supports_uv) {
        return FIDO_ERR_UNSUPPORTED_OPTION;
    }
    const bool up = assert->up != FIDO_OPT_FALSE;
    // The silent-assert error applies only when user presence is off.
    if (!up && d->silent_assert_error != 0)
        return d->silent_assert_error;

    std::vector<const Credential *> found;
    for (const auto &c : d->creds) {
        if (c.rp_id != *assert->rp_id)
            continue;
        const bool listed = std::find(assert->allow.begin(), assert->allow.end(), c.id) != assert->allow.end();
        if (!assert->allow.empty() && !listed)
            continue;
        if (c.cred_protect == FIDO_CRED_PROT_UV_REQUIRED && !uv)
            continue;
        // For example, a level-2 credential without a PIN is found only when its id is in the
        // allow list; a level-3 credential always needs the PIN.
        if (c.cred_protect == FIDO_CRED_PROT_UV_OPTIONAL_WITH_ID && !uv && !listed)
            continue;
        found.push_back(&c);
    }
    if (found.empty())
        return FIDO_ERR_NO_CREDENTIALS;
    // Newest first by creation number.
    std::sort(found.begin(), found.end(), [](const Credential *a, const Credential *b) { return a->created > b->created; });
    // With an allow list only the newest matching credential answers.
    if (!assert->allow.empty())
        found.resize(1);
    // Copies: the lock is released while blocking.
    std::vector<Credential> chosen;
    for (const Credential *c : found)
        chosen.push_back(*c);
    if ((r = block_point(lk, dev, "fido_dev_get_assert", d)) != FIDO_OK)
        return r;
    // The touch comes after the block and only when user presence is wanted.
    if (up && (r = wait_for_touch(dev, *d)) != FIDO_OK)
        return r;

    const Bytes rp_hash =
        sha256(reinterpret_cast<const uint8_t *>(assert->rp_id->data()), assert->rp_id->size());
    uint8_t flags = 0;
    if (up)
        flags |= CTAP_AUTHDATA_USER_PRESENT;
    if (uv)
        flags |= CTAP_AUTHDATA_USER_VERIFIED;
    std::vector<fido_assert::Stmt> stmts;
    // Each statement takes its own counter value: two credentials on a key at 5 give sigcounts 6
    // and 7. authData is rpIdHash, flags and counter (37 bytes), and the signature covers authData
    // followed by the client data hash.
    for (const Credential &c : chosen) {
        fido_assert::Stmt s;
        d->counter++;
        s.id = c.id;
        s.user_id = c.user_id;
        s.authdata_raw = rp_hash;
        s.authdata_raw.push_back(flags);
        put_be32(s.authdata_raw, d->counter);
        s.authdata_cbor = cbor_byte_string(s.authdata_raw);
        Bytes msg = s.authdata_raw;
        msg.insert(msg.end(), assert->cdh.begin(), assert->cdh.end());
        if (!p256_sign(c.priv, c.pub, msg, s.sig))
            return FIDO_ERR_INTERNAL;
        s.flags = flags;
        s.sigcount = d->counter;
        stmts.push_back(std::move(s));
    }
    // Statements are published only when every signature succeeded; a signing failure leaves none,
    // though the counter has already moved on.
    assert->stmts = std::move(stmts);
    return FIDO_OK;
}

size_t fido_assert_count(const fido_assert_t *assert)
{
    SIM_ENTER("fido_assert_count");
    return assert != nullptr ? assert->stmts.size() : 0;
}

const char *fido_assert_rp_id(const fido_assert_t *assert)
{
    SIM_ENTER("fido_assert_rp_id");
    return assert != nullptr ? opt_cstr(assert->rp_id) : nullptr;
}

// Each generated pair answers nullptr and 0 for an index past the last statement; the pointer is
// also nullptr when the field is empty.
#define SIM_STMT_BYTES(name, field)                                                   \
    const unsigned char *fido_assert_##name##_ptr(const fido_assert_t *assert, size_t idx) \
    {                                                                                 \
        SIM_ENTER("fido_assert_" #name "_ptr");                                       \
        if (assert == nullptr || idx >= assert->stmts.size() || assert->stmts[idx].field.empty()) \
            return nullptr;                                                           \
        return assert->stmts[idx].field.data();                                       \
    }                                                                                 \
    size_t fido_assert_##name##_len(const fido_assert_t *assert, size_t idx)          \
    {                                                                                 \
        SIM_ENTER("fido_assert_" #name "_len");                                       \
        if (assert == nullptr || idx >= assert->stmts.size())                         \
            return 0;                                                                 \
        return assert->stmts[idx].field.size();                                       \
    }

SIM_STMT_BYTES(id, id)
SIM_STMT_BYTES(user_id, user_id)
SIM_STMT_BYTES(sig, sig)
SIM_STMT_BYTES(authdata, authdata_cbor)
#ifndef SIMFIDO_WITHOUT_NEWER_API
SIM_STMT_BYTES(authdata_raw, authdata_raw)
#endif
#undef SIM_STMT_BYTES

uint8_t fido_assert_flags(const fido_assert_t *assert, size_t idx)
{
    SIM_ENTER("fido_assert_flags");
    // An out-of-range index gives 0 rather than an error.
    return assert != nullptr && idx < assert->stmts.size() ? assert->stmts[idx].flags : 0;
}

uint32_t fido_assert_sigcount(const fido_assert_t *assert, size_t idx)
{
    SIM_ENTER("fido_assert_sigcount");
    return assert != nullptr && idx < assert->stmts.size() ? assert->stmts[idx].sigcount : 0;
}

}  // extern "C"
