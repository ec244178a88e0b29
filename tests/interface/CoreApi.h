// The C interface as the application sees it: libTavixManagerCore.so loaded
// with dlopen and its 16 functions resolved by name.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tavix_core.h"

// Loads the core library with dlopen and resolves each tavix_core_ export into a function-pointer
// member of the matching declared type. Take copies a returned document into a std::string and
// hands the buffer back to the library's free_string. The object cannot be copied and never closes
// the handle.
class CoreApi {
public:
    explicit CoreApi(const std::string& file = TAVIX_CORE_LIBRARY) {
        // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than
        // at first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            // dlerror can return null, hence the placeholder text.
            const char* e = dlerror();
            throw std::runtime_error("dlopen " + file + ": " + (e != nullptr ? e : "?"));
        }
// decltype of the prototype in tavix_core.h gives each member its exact type, and the exported
// name is built by prefixing tavix_core_ to the member name.
#define TAVIX_RESOLVE(name) name = Resolve<decltype(::tavix_core_##name)>("tavix_core_" #name);
        TAVIX_RESOLVE(ping)
        TAVIX_RESOLVE(initialize)
        TAVIX_RESOLVE(free_string)
        TAVIX_RESOLVE(enumerate_devices)
        TAVIX_RESOLVE(enumerate_manifest)
        TAVIX_RESOLVE(get_retry_count)
        TAVIX_RESOLVE(set_pin)
        TAVIX_RESOLVE(change_pin)
        TAVIX_RESOLVE(verify_touch)
        TAVIX_RESOLVE(tavix_check)
        TAVIX_RESOLVE(reset_double_touch)
        TAVIX_RESOLVE(reset_retry)
        TAVIX_RESOLVE(reset_release)
        TAVIX_RESOLVE(rescue_candidates)
        TAVIX_RESOLVE(rescue_begin)
        TAVIX_RESOLVE(rescue_complete)
#undef TAVIX_RESOLVE
    }
    // The library stays loaded: its process-wide state lives until exit.
    CoreApi(const CoreApi&) = delete;
    CoreApi& operator=(const CoreApi&) = delete;

    // Copies a result document and releases it; fails the test on NULL.
    std::string Take(char* document) const {
        if (document == nullptr) {
            throw std::runtime_error("the C interface returned NULL");
        }
        std::string text(document);
        // The buffer was allocated by the library, so it is released through the library's own
        // free_string, and only after the text has been copied.
        free_string(document);
        return text;
    }

    // Each pointer stays null when the export is missing, and calling it then would crash.
    decltype(::tavix_core_ping)* ping = nullptr;
    decltype(::tavix_core_initialize)* initialize = nullptr;
    decltype(::tavix_core_free_string)* free_string = nullptr;
    decltype(::tavix_core_enumerate_devices)* enumerate_devices = nullptr;
    decltype(::tavix_core_enumerate_manifest)* enumerate_manifest = nullptr;
    decltype(::tavix_core_get_retry_count)* get_retry_count = nullptr;
    decltype(::tavix_core_set_pin)* set_pin = nullptr;
    decltype(::tavix_core_change_pin)* change_pin = nullptr;
    decltype(::tavix_core_verify_touch)* verify_touch = nullptr;
    decltype(::tavix_core_tavix_check)* tavix_check = nullptr;
    decltype(::tavix_core_reset_double_touch)* reset_double_touch = nullptr;
    decltype(::tavix_core_reset_retry)* reset_retry = nullptr;
    decltype(::tavix_core_reset_release)* reset_release = nullptr;
    decltype(::tavix_core_rescue_candidates)* rescue_candidates = nullptr;
    decltype(::tavix_core_rescue_begin)* rescue_begin = nullptr;
    decltype(::tavix_core_rescue_complete)* rescue_complete = nullptr;

private:
    // Null when the library lacks the function (the export test names it).
    template <typename F>
    F* Resolve(const char* name) const {
        // dlsym returns null for an unknown name; the object-to-function pointer cast is the POSIX
        // way to use dlsym's result.
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

    void* handle_ = nullptr;
};
