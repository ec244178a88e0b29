#pragma once

#include <fido.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "abstractions/Bytes.h"
#include "abstractions/FidoErrors.h"

// Newer libfido2 functions that Debian's 1.12 header lacks; resolved as
// optional at run time.
extern "C" {
const unsigned char* fido_assert_authdata_raw_ptr(const fido_assert_t*, size_t);
size_t fido_assert_authdata_raw_len(const fido_assert_t*, size_t);
uint64_t fido_cbor_info_maxpinlen(const fido_cbor_info_t*);
}

namespace tavix {

// A libfido2 function that cannot be called: the library is not loaded, or it
// lacks the symbol. Callers treat it as an ordinary operation failure.
class FidoBindingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace FidoNative {

// Resolves a libfido2 symbol in the loaded library; throws FidoBindingError.
void* Resolve(const char* name);
// Whether the loaded library has the symbol (false before loading).
bool Has(const char* name) noexcept;

template <typename Signature>
struct Binding;

// One libfido2 function, resolved by name at its first call and remembered.
template <typename R, typename... Args>
struct Binding<R(Args...)> {
    const char* name;
    mutable std::atomic<void*> address{nullptr};

    R operator()(Args... args) const {
        void* fn = address.load(std::memory_order_acquire);
        if (fn == nullptr) {
            fn = Resolve(name);
            address.store(fn, std::memory_order_release);
        }
        return reinterpret_cast<R (*)(Args...)>(fn)(args...);
    }
};

#define TAVIX_FIDO_BIND(fn) inline Binding<decltype(::fn)> fn{#fn}

TAVIX_FIDO_BIND(fido_init);
TAVIX_FIDO_BIND(fido_strerr);

TAVIX_FIDO_BIND(fido_dev_info_new);
TAVIX_FIDO_BIND(fido_dev_info_manifest);
TAVIX_FIDO_BIND(fido_dev_info_ptr);
TAVIX_FIDO_BIND(fido_dev_info_path);
TAVIX_FIDO_BIND(fido_dev_info_manufacturer_string);
TAVIX_FIDO_BIND(fido_dev_info_product_string);
TAVIX_FIDO_BIND(fido_dev_info_vendor);
TAVIX_FIDO_BIND(fido_dev_info_product);
TAVIX_FIDO_BIND(fido_dev_info_free);

TAVIX_FIDO_BIND(fido_dev_new);
TAVIX_FIDO_BIND(fido_dev_open);
TAVIX_FIDO_BIND(fido_dev_close);
TAVIX_FIDO_BIND(fido_dev_free);
TAVIX_FIDO_BIND(fido_dev_cancel);
TAVIX_FIDO_BIND(fido_dev_set_timeout);
TAVIX_FIDO_BIND(fido_dev_is_fido2);
TAVIX_FIDO_BIND(fido_dev_is_winhello);
TAVIX_FIDO_BIND(fido_dev_supports_credman);
TAVIX_FIDO_BIND(fido_dev_supports_pin);
TAVIX_FIDO_BIND(fido_dev_has_pin);
TAVIX_FIDO_BIND(fido_dev_supports_uv);

TAVIX_FIDO_BIND(fido_cbor_info_new);
TAVIX_FIDO_BIND(fido_dev_get_cbor_info);
TAVIX_FIDO_BIND(fido_cbor_info_maxpinlen);
TAVIX_FIDO_BIND(fido_cbor_info_minpinlen);
TAVIX_FIDO_BIND(fido_cbor_info_rk_remaining);
TAVIX_FIDO_BIND(fido_cbor_info_uv_modality);
TAVIX_FIDO_BIND(fido_cbor_info_versions_len);
TAVIX_FIDO_BIND(fido_cbor_info_versions_ptr);
TAVIX_FIDO_BIND(fido_cbor_info_options_len);
TAVIX_FIDO_BIND(fido_cbor_info_options_name_ptr);
TAVIX_FIDO_BIND(fido_cbor_info_free);

TAVIX_FIDO_BIND(fido_dev_set_pin);
TAVIX_FIDO_BIND(fido_dev_get_retry_count);
TAVIX_FIDO_BIND(fido_dev_reset);
TAVIX_FIDO_BIND(fido_dev_get_touch_begin);
TAVIX_FIDO_BIND(fido_dev_get_touch_status);

TAVIX_FIDO_BIND(fido_cred_new);
TAVIX_FIDO_BIND(fido_cred_free);
TAVIX_FIDO_BIND(fido_cred_set_type);
TAVIX_FIDO_BIND(fido_cred_set_clientdata_hash);
TAVIX_FIDO_BIND(fido_cred_set_rp);
TAVIX_FIDO_BIND(fido_cred_set_user);
TAVIX_FIDO_BIND(fido_cred_set_rk);
TAVIX_FIDO_BIND(fido_cred_set_extensions);
TAVIX_FIDO_BIND(fido_cred_set_prot);
TAVIX_FIDO_BIND(fido_dev_make_cred);
TAVIX_FIDO_BIND(fido_cred_id_ptr);
TAVIX_FIDO_BIND(fido_cred_id_len);
TAVIX_FIDO_BIND(fido_cred_pubkey_ptr);
TAVIX_FIDO_BIND(fido_cred_pubkey_len);
TAVIX_FIDO_BIND(fido_cred_authdata_raw_ptr);
TAVIX_FIDO_BIND(fido_cred_authdata_raw_len);

TAVIX_FIDO_BIND(fido_assert_new);
TAVIX_FIDO_BIND(fido_assert_free);
TAVIX_FIDO_BIND(fido_assert_set_clientdata_hash);
TAVIX_FIDO_BIND(fido_assert_set_rp);
TAVIX_FIDO_BIND(fido_assert_set_up);
TAVIX_FIDO_BIND(fido_dev_get_assert);
TAVIX_FIDO_BIND(fido_assert_count);
TAVIX_FIDO_BIND(fido_assert_id_ptr);
TAVIX_FIDO_BIND(fido_assert_id_len);
TAVIX_FIDO_BIND(fido_assert_user_id_ptr);
TAVIX_FIDO_BIND(fido_assert_user_id_len);
TAVIX_FIDO_BIND(fido_assert_sig_ptr);
TAVIX_FIDO_BIND(fido_assert_sig_len);
TAVIX_FIDO_BIND(fido_assert_authdata_ptr);
TAVIX_FIDO_BIND(fido_assert_authdata_len);
TAVIX_FIDO_BIND(fido_assert_authdata_raw_ptr);
TAVIX_FIDO_BIND(fido_assert_authdata_raw_len);

#undef TAVIX_FIDO_BIND

// Aliases under the names the rest of the core uses for the string getters.
inline auto& fido_dev_info_path_ptr = fido_dev_info_path;
inline auto& fido_dev_info_manufacturer_string_ptr = fido_dev_info_manufacturer_string;
inline auto& fido_dev_info_product_string_ptr = fido_dev_info_product_string;
inline auto& fido_cred_set_user_bytes = fido_cred_set_user;

// libfido2's text for a code, or "error 0x" + the code when it gives none or
// cannot be called.
std::string fido_strerr_safe(int code);

// Largest PIN length the key accepts; 63 when the loaded library cannot tell.
std::uint64_t MaxPinLength(const fido_cbor_info_t* info);

// Raw authenticator data of assertion i. Libraries without the raw getters
// hand out the data wrapped in a CBOR byte string, which is unwrapped here.
Bytes AssertionAuthDataRaw(const fido_assert_t* assertion, std::size_t i);

// Makes libfido2's texts (fido_strerr_safe) the process-wide error texts.
void InstallErrorTextProvider();

}  // namespace FidoNative

// The error-text provider backed by the loaded libfido2's fido_strerr.
class MacFidoErrorTextProvider final : public IFidoErrorTextProvider {
public:
    std::optional<std::string> GetErrorString(std::int32_t code) override;
};

class NativeLibraryLoader {
public:
    // File loaded from the directory given to Initialize.
    static constexpr const char* kLibraryFileName = "libfido2.so.1";

    // Loads libfido2 from directory and calls fido_init once; 0 on success
    // (also when already initialised), 1 on failure with one stderr line. A
    // directory that is not valid UTF-8 is refused.
    static int Initialize(const std::string& directory, bool debug);
    static bool IsInitialized() noexcept;
};

}  // namespace tavix
