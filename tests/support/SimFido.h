// Test helper: loads the simulated keys (a directory's libfido2.so.1, the same
// file the core dlopens, so both see one set of keys) and resolves the control
// API of tests/simfido/simfido_control.h.
//
//   SimFido sim;                       // SIMFIDO_DIR, all keys removed
//   sim.add_device("/dev/hidraw0", "Tavix Key", "Tavix", 0x1234, 0x5678);
//   auto open = sim.fido<decltype(fido_dev_open)>("fido_dev_open");
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "simfido/simfido_control.h"

// Holds one dlopen handle to the simulator library plus a typed pointer for each control function.
// Because the core dlopens the same file, the dynamic loader gives both the same loaded copy, so
// keys set here are the keys the core sees.
class SimFido {
public:
    // dir defaults to the SIMFIDO_DIR macro. With reset true, reset_all runs only after every
    // symbol has been resolved, so each test starts with no keys.
    explicit SimFido(const std::string &dir = SIMFIDO_DIR, bool reset = true)
    {
        const std::string file = dir + "/libfido2.so.1";
        // RTLD_NOW binds every undefined symbol at load time, so a library that cannot be fully
        // linked fails here rather than at its first call.
        handle_ = dlopen(file.c_str(), RTLD_NOW);
        if (handle_ == nullptr) {
            // dlerror can return null, in which case "?" stands in the message.
            const char *e = dlerror();
            throw std::runtime_error("SimFido: dlopen " + file + ": " + (e != nullptr ? e : "?"));
        }
// Pastes the name into its member and takes the pointer type from the declaration in
// simfido_control.h, so the pointer follows any change to a signature there; resolve throws on the
// first missing symbol, which aborts construction.
#define SIMFIDO_RESOLVE(name) name##_ = resolve<decltype(::name)>(#name);
        SIMFIDO_RESOLVE(simfido_reset_all)
        SIMFIDO_RESOLVE(simfido_add_device)
        SIMFIDO_RESOLVE(simfido_unplug)
        SIMFIDO_RESOLVE(simfido_replug)
        SIMFIDO_RESOLVE(simfido_set_manifest_error)
        SIMFIDO_RESOLVE(simfido_set_fido2)
        SIMFIDO_RESOLVE(simfido_set_capabilities)
        SIMFIDO_RESOLVE(simfido_set_versions)
        SIMFIDO_RESOLVE(simfido_set_options)
        SIMFIDO_RESOLVE(simfido_set_pin_limits)
        SIMFIDO_RESOLVE(simfido_set_rk_remaining)
        SIMFIDO_RESOLVE(simfido_set_uv_modality)
        SIMFIDO_RESOLVE(simfido_set_cbor_info_error)
        SIMFIDO_RESOLVE(simfido_set_pin)
        SIMFIDO_RESOLVE(simfido_get_pin)
        SIMFIDO_RESOLVE(simfido_set_retries)
        SIMFIDO_RESOLVE(simfido_get_retries)
        SIMFIDO_RESOLVE(simfido_set_touch)
        SIMFIDO_RESOLVE(simfido_set_ms_since_plug)
        SIMFIDO_RESOLVE(simfido_add_credential)
        SIMFIDO_RESOLVE(simfido_credential_count)
        SIMFIDO_RESOLVE(simfido_credential_user_id)
        SIMFIDO_RESOLVE(simfido_credential_pubkey)
        SIMFIDO_RESOLVE(simfido_set_silent_assert_error)
        SIMFIDO_RESOLVE(simfido_set_drop_writes)
        SIMFIDO_RESOLVE(simfido_set_created_extensions)
        SIMFIDO_RESOLVE(simfido_inject)
        SIMFIDO_RESOLVE(simfido_unplug_on)
        SIMFIDO_RESOLVE(simfido_block_in)
        SIMFIDO_RESOLVE(simfido_call_count)
        SIMFIDO_RESOLVE(simfido_last_timeout_ms)
        SIMFIDO_RESOLVE(simfido_open_now)
        SIMFIDO_RESOLVE(simfido_open_max)
        SIMFIDO_RESOLVE(simfido_last_init_flags)
        SIMFIDO_RESOLVE(simfido_last_set_pin_new_ptr)
        SIMFIDO_RESOLVE(simfido_last_set_pin_old_ptr)
        SIMFIDO_RESOLVE(simfido_last_set_pin_new)
        SIMFIDO_RESOLVE(simfido_last_set_pin_old)
        SIMFIDO_RESOLVE(simfido_last_cred_pin_ptr)
        SIMFIDO_RESOLVE(simfido_last_assert_pin_ptr)
        SIMFIDO_RESOLVE(simfido_set_null_info_strings)
        SIMFIDO_RESOLVE(simfido_credential_info)
        SIMFIDO_RESOLVE(simfido_freed_open_count)
        SIMFIDO_RESOLVE(simfido_blocked_now)
        SIMFIDO_RESOLVE(simfido_touch_wait_max_ms)
#undef SIMFIDO_RESOLVE
        if (reset)
            reset_all();
    }
    // dlclose drops this object's reference; the library stays loaded while any other dlopen of
    // it, such as the core's, is still open.
    ~SimFido()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    // A copy would share handle_, and both destructors would dlclose it for a single dlopen.
    SimFido(const SimFido &) = delete;
    SimFido &operator=(const SimFido &) = delete;

    // Any exported symbol, e.g. a libfido2 function:
    //   auto f = sim.fido<decltype(fido_dev_new)>("fido_dev_new");
    template <typename F>
    F *fido(const char *name) const
    {
        // Unlike find, this throws std::runtime_error when the symbol is absent, so a test fails
        // at lookup rather than calling through null.
        return resolve<F>(name);
    }
    // nullptr when the library does not export name.
    void *find(const char *name) const { return dlsym(handle_, name); }
    // The raw handle, for callers that need dlsym or dlinfo themselves.
    void *handle() const { return handle_; }

    // Control API: same names as simfido_control.h without the prefix.
    void reset_all() { simfido_reset_all_(); }
    // When a test only needs a path, the product and manufacturer strings and USB ids fall back to
    // these defaults; the control call's status is returned unchanged.
    int add_device(const char *path, const char *product = "Sim Key", const char *manufacturer = "Sim",
                   int16_t vendor = 0x1050, int16_t product_id = 0x0407)
    {
        return simfido_add_device_(path, product, manufacturer, vendor, product_id);
    }
    int unplug(const char *path) { return simfido_unplug_(path); }
    int replug(const char *path) { return simfido_replug_(path); }
    void set_manifest_error(int status) { simfido_set_manifest_error_(status); }
    void set_null_info_strings(int on) { simfido_set_null_info_strings_(on); }
    int set_fido2(const char *path, int v) { return simfido_set_fido2_(path, v); }
    int set_capabilities(const char *path, int winhello, int credman, int supports_pin, int supports_uv)
    {
        return simfido_set_capabilities_(path, winhello, credman, supports_pin, supports_uv);
    }
    int set_versions(const char *path, const char *const *v, size_t n) { return simfido_set_versions_(path, v, n); }
    int set_options(const char *path, const char *const *names, const int *values, size_t n)
    {
        return simfido_set_options_(path, names, values, n);
    }
    int set_pin_limits(const char *path, uint64_t minlen, uint64_t maxlen)
    {
        return simfido_set_pin_limits_(path, minlen, maxlen);
    }
    int set_rk_remaining(const char *path, int64_t n) { return simfido_set_rk_remaining_(path, n); }
    int set_uv_modality(const char *path, uint64_t m) { return simfido_set_uv_modality_(path, m); }
    int set_cbor_info_error(const char *path, int status) { return simfido_set_cbor_info_error_(path, status); }
    int set_pin(const char *path, const char *pin) { return simfido_set_pin_(path, pin); }
    int get_pin(const char *path, char *buf, size_t buflen) { return simfido_get_pin_(path, buf, buflen); }
    // Reads into a 256-byte buffer. A negative result becomes an empty string, so use get_pin when
    // the status matters.
    std::string pin(const char *path)
    {
        char buf[256];
        return simfido_get_pin_(path, buf, sizeof(buf)) < 0 ? std::string() : std::string(buf);
    }
    int set_retries(const char *path, int n) { return simfido_set_retries_(path, n); }
    int get_retries(const char *path) { return simfido_get_retries_(path); }
    // polls defaults to 0, which together with mode 1 matches the immediate touch of a fresh
    // device.
    int set_touch(const char *path, int mode, int polls = 0) { return simfido_set_touch_(path, mode, polls); }
    int set_ms_since_plug(const char *path, int64_t ms) { return simfido_set_ms_since_plug_(path, ms); }
    // priv, cred_protect and hmac_secret default to nullptr, 0 and 0, so most tests pass only the
    // ids.
    int add_credential(const char *path, const char *rp_id, const uint8_t *cred_id, size_t cred_id_len,
                       const uint8_t *user_id, size_t user_id_len, const uint8_t *priv = nullptr,
                       int cred_protect = 0, int hmac_secret = 0)
    {
        return simfido_add_credential_(path, rp_id, cred_id, cred_id_len, user_id, user_id_len, priv, cred_protect,
                                       hmac_secret);
    }
    size_t credential_count(const char *path, const char *rp_id) { return simfido_credential_count_(path, rp_id); }
    int credential_user_id(const char *path, const char *rp_id, size_t i, uint8_t *buf, size_t buflen, size_t *len)
    {
        return simfido_credential_user_id_(path, rp_id, i, buf, buflen, len);
    }
    int credential_pubkey(const char *path, const char *rp_id, size_t i, uint8_t out[65])
    {
        return simfido_credential_pubkey_(path, rp_id, i, out);
    }
    int credential_info(const char *path, const char *rp_id, size_t i, uint8_t *id_buf, size_t id_buflen,
                        size_t *id_len, int *cred_protect, int *hmac_secret)
    {
        return simfido_credential_info_(path, rp_id, i, id_buf, id_buflen, id_len, cred_protect, hmac_secret);
    }
    int set_silent_assert_error(const char *path, int status) { return simfido_set_silent_assert_error_(path, status); }
    int set_drop_writes(const char *path, int drop) { return simfido_set_drop_writes_(path, drop); }
    int set_created_extensions(const char *path, int cred_protect, int hmac_secret)
    {
        return simfido_set_created_extensions_(path, cred_protect, hmac_secret);
    }
    // count defaults to 1; it is forwarded as given to the library's own injection table.
    void inject(const char *function, int status, int count = 1) { simfido_inject_(function, status, count); }
    void unplug_on(const char *function) { simfido_unplug_on_(function); }
    void block_in(const char *function, int ms) { simfido_block_in_(function, ms); }
    size_t call_count(const char *function) { return simfido_call_count_(function); }
    int last_timeout_ms(const char *path) { return simfido_last_timeout_ms_(path); }
    size_t open_now() { return simfido_open_now_(); }
    size_t open_max() { return simfido_open_max_(); }
    size_t freed_open_count() { return simfido_freed_open_count_(); }
    size_t blocked_now() { return simfido_blocked_now_(); }
    int touch_wait_max_ms() { return simfido_touch_wait_max_ms_(); }
    int last_init_flags() { return simfido_last_init_flags_(); }
    const void *last_set_pin_new_ptr() { return simfido_last_set_pin_new_ptr_(); }
    const void *last_set_pin_old_ptr() { return simfido_last_set_pin_old_ptr_(); }
    // Copies exactly the count the control call returns into the string instead of scanning for a
    // terminator.
    std::string last_set_pin_new()
    {
        char buf[256];
        const size_t n = simfido_last_set_pin_new_(buf, sizeof(buf));
        return std::string(buf, n);
    }
    std::string last_set_pin_old()
    {
        char buf[256];
        const size_t n = simfido_last_set_pin_old_(buf, sizeof(buf));
        return std::string(buf, n);
    }
    const void *last_cred_pin_ptr() { return simfido_last_cred_pin_ptr_(); }
    const void *last_assert_pin_ptr() { return simfido_last_assert_pin_ptr_(); }

private:
    // Turning dlsym's void pointer into a function pointer is conditionally supported in C++ and
    // relied upon with POSIX dlsym; F is the function type, so F * is the callable pointer.
    template <typename F>
    F *resolve(const char *name) const
    {
        void *p = dlsym(handle_, name);
        if (p == nullptr)
            throw std::runtime_error(std::string("SimFido: missing symbol ") + name);
        return reinterpret_cast<F *>(p);
    }

    // Null until dlopen succeeds; the destructor checks it before closing.
    void *handle_ = nullptr;
// Declares `decltype(::name) *name_`, a pointer to the function type from simfido_control.h, left
// null until the constructor resolves it.
#define SIMFIDO_MEMBER(name) decltype(::name) *name##_ = nullptr;
    SIMFIDO_MEMBER(simfido_reset_all)
    SIMFIDO_MEMBER(simfido_add_device)
    SIMFIDO_MEMBER(simfido_unplug)
    SIMFIDO_MEMBER(simfido_replug)
    SIMFIDO_MEMBER(simfido_set_manifest_error)
    SIMFIDO_MEMBER(simfido_set_fido2)
    SIMFIDO_MEMBER(simfido_set_capabilities)
    SIMFIDO_MEMBER(simfido_set_versions)
    SIMFIDO_MEMBER(simfido_set_options)
    SIMFIDO_MEMBER(simfido_set_pin_limits)
    SIMFIDO_MEMBER(simfido_set_rk_remaining)
    SIMFIDO_MEMBER(simfido_set_uv_modality)
    SIMFIDO_MEMBER(simfido_set_cbor_info_error)
    SIMFIDO_MEMBER(simfido_set_pin)
    SIMFIDO_MEMBER(simfido_get_pin)
    SIMFIDO_MEMBER(simfido_set_retries)
    SIMFIDO_MEMBER(simfido_get_retries)
    SIMFIDO_MEMBER(simfido_set_touch)
    SIMFIDO_MEMBER(simfido_set_ms_since_plug)
    SIMFIDO_MEMBER(simfido_add_credential)
    SIMFIDO_MEMBER(simfido_credential_count)
    SIMFIDO_MEMBER(simfido_credential_user_id)
    SIMFIDO_MEMBER(simfido_credential_pubkey)
    SIMFIDO_MEMBER(simfido_set_silent_assert_error)
    SIMFIDO_MEMBER(simfido_set_drop_writes)
    SIMFIDO_MEMBER(simfido_set_created_extensions)
    SIMFIDO_MEMBER(simfido_inject)
    SIMFIDO_MEMBER(simfido_unplug_on)
    SIMFIDO_MEMBER(simfido_block_in)
    SIMFIDO_MEMBER(simfido_call_count)
    SIMFIDO_MEMBER(simfido_last_timeout_ms)
    SIMFIDO_MEMBER(simfido_open_now)
    SIMFIDO_MEMBER(simfido_open_max)
    SIMFIDO_MEMBER(simfido_last_init_flags)
    SIMFIDO_MEMBER(simfido_last_set_pin_new_ptr)
    SIMFIDO_MEMBER(simfido_last_set_pin_old_ptr)
    SIMFIDO_MEMBER(simfido_last_set_pin_new)
    SIMFIDO_MEMBER(simfido_last_set_pin_old)
    SIMFIDO_MEMBER(simfido_last_cred_pin_ptr)
    SIMFIDO_MEMBER(simfido_last_assert_pin_ptr)
    SIMFIDO_MEMBER(simfido_set_null_info_strings)
    SIMFIDO_MEMBER(simfido_credential_info)
    SIMFIDO_MEMBER(simfido_freed_open_count)
    SIMFIDO_MEMBER(simfido_blocked_now)
    SIMFIDO_MEMBER(simfido_touch_wait_max_ms)
#undef SIMFIDO_MEMBER
};
