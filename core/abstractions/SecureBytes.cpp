/*
 * Owns one zero-initialised heap buffer whose bytes are cleansed with OPENSSL_cleanse before they
 * are released. Moves hand the pointer over and leave the source empty. Reset is the one release
 * path, used by both move assignment and the destructor. A process-wide atomic observer, set only
 * through the testing hook, sees each non-null buffer after it is wiped and just before delete[].
 */
#include "abstractions/SecureBytes.h"

#include <openssl/crypto.h>

#include <atomic>
#include <new>
#include <utility>

namespace tavix {

namespace {
std::atomic<SecureBytes::ReleaseObserver> g_releaseObserver{nullptr};
}

void SecureBytes::SetReleaseObserverForTesting(ReleaseObserver observer) noexcept { g_releaseObserver.store(observer); }

SecureBytes::SecureBytes(std::size_t size) : size_(size) {
    if (size_ > 0) {
        // The trailing () value-initialises every byte to zero, and SecurePin relies on that for
        // its terminating NUL.
        data_ = new std::uint8_t[size_]();
    }
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        Reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecureBytes::~SecureBytes() { Reset(); }

void SecureBytes::Wipe() noexcept {
    if (data_ != nullptr && size_ > 0) {
        OPENSSL_cleanse(data_, size_);
    }
}

void SecureBytes::Reset() noexcept {
    Wipe();
    if (data_ != nullptr) {
        if (ReleaseObserver observer = g_releaseObserver.load()) {
            observer(data_, size_);
        }
    }
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tavix
