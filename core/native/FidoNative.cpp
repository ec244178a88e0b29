#include "native/FidoNative.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "abstractions/DiagnosticLines.h"
#include "abstractions/FidoErrors.h"
#include "abstractions/Utf8.h"

namespace tavix {

namespace {

std::mutex& LoaderLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<void*> g_handle{nullptr};
std::atomic<bool> g_initialized{false};

// A CBOR byte string (major type 2) wrapping raw bytes: returns its content,
// or the input unchanged when it is not exactly one such string.
Bytes UnwrapCborByteString(const unsigned char* data, std::size_t len) {
    if (data == nullptr || len == 0) {
        return {};
    }
    const std::uint8_t head = data[0];
    if ((head >> 5) != 2) {
        return Bytes(data, data + len);
    }
    const std::uint8_t info = head & 0x1F;
    std::size_t offset = 1;
    std::uint64_t length = 0;
    if (info < 24) {
        length = info;
    } else if (info <= 27) {
        const std::size_t width = std::size_t{1} << (info - 24);
        if (len < 1 + width) {
            return Bytes(data, data + len);
        }
        for (std::size_t i = 0; i < width; ++i) {
            length = (length << 8) | data[1 + i];
        }
        offset += width;
    } else {
        return Bytes(data, data + len);
    }
    if (length != len - offset) {
        return Bytes(data, data + len);
    }
    return Bytes(data + offset, data + len);
}

}  // namespace

namespace FidoNative {

void* Resolve(const char* name) {
    void* handle = g_handle.load(std::memory_order_acquire);
    if (handle == nullptr) {
        throw FidoBindingError(std::string("libfido2 is not loaded; cannot call ") + name);
    }
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        throw FidoBindingError(std::string("libfido2 has no function ") + name);
    }
    return address;
}

bool Has(const char* name) noexcept {
    void* handle = g_handle.load(std::memory_order_acquire);
    return handle != nullptr && ::dlsym(handle, name) != nullptr;
}

std::string fido_strerr_safe(int code) {
    try {
        if (const char* text = fido_strerr(code)) {
            return text;
        }
    } catch (...) {
        // fall back to the plain code
    }
    return "error 0x" + HexAtLeast2(code);
}

std::uint64_t MaxPinLength(const fido_cbor_info_t* info) {
    if (!Has("fido_cbor_info_maxpinlen")) {
        return static_cast<std::uint64_t>(63);
    }
    return fido_cbor_info_maxpinlen(info);
}

Bytes AssertionAuthDataRaw(const fido_assert_t* assertion, std::size_t i) {
    if (Has("fido_assert_authdata_raw_ptr") && Has("fido_assert_authdata_raw_len")) {
        const unsigned char* ptr = fido_assert_authdata_raw_ptr(assertion, i);
        const std::size_t len = fido_assert_authdata_raw_len(assertion, i);
        if (ptr == nullptr || len == 0) {
            return {};
        }
        return Bytes(ptr, ptr + len);
    }
    return UnwrapCborByteString(fido_assert_authdata_ptr(assertion, i), fido_assert_authdata_len(assertion, i));
}

void InstallErrorTextProvider() { FidoErrorText::SetProvider(std::make_shared<MacFidoErrorTextProvider>()); }

}  // namespace FidoNative

std::optional<std::string> MacFidoErrorTextProvider::GetErrorString(std::int32_t code) {
    return FidoNative::fido_strerr_safe(code);
}

int NativeLibraryLoader::Initialize(const std::string& directory, bool debug) {
    std::lock_guard guard(LoaderLock());
    if (g_initialized.load()) {
        return 0;
    }
    std::string path;
    try {
        // A directory is never rewritten into another one: loading from a
        // repaired path could run code from a place the caller never named.
        if (!utf8::IsWellFormed(directory)) {
            throw std::invalid_argument("the directory is not valid UTF-8: " + utf8::Printable(directory));
        }
        path = (std::filesystem::path(directory) / kLibraryFileName).string();
        // Only a file plainly absent (ENOENT, ENOTDIR) is "not found"; any
        // other reason it cannot be looked at (a folder that may not be
        // searched, a link loop) is left to the load, whose failure names it.
        std::error_code ec;
        if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
            const std::string line = std::string("[NativeLibraryLoader] 找不到 ") + kLibraryFileName + "：" + path;
            diagnostics::WriteOnce(line);
            return 1;
        }
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            throw std::runtime_error(why != nullptr ? why : ("cannot load " + path));
        }
        // Bindings resolve in this library only once it is fully set up, so a
        // failed attempt leaves nothing behind and a later call starts anew.
        auto* init = reinterpret_cast<decltype(&::fido_init)>(::dlsym(handle, "fido_init"));
        if (init == nullptr) {
            ::dlclose(handle);
            throw FidoBindingError(path + " has no function fido_init");
        }
        init(debug ? FIDO_DEBUG : 0);
        g_handle.store(handle, std::memory_order_release);
        g_initialized.store(true);
        return 0;
    } catch (const std::exception& e) {
        const std::string line = std::string("[NativeLibraryLoader] 初始化失敗：") + e.what();
        diagnostics::WriteOnce(line);
    } catch (...) {
        constexpr std::string_view line = "[NativeLibraryLoader] 初始化失敗：unknown failure";
        diagnostics::WriteOnce(line);
    }
    return 1;
}

bool NativeLibraryLoader::IsInitialized() noexcept { return g_initialized.load(); }


}  // namespace tavix
