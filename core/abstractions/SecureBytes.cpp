#include "abstractions/SecureBytes.h"

#include <openssl/crypto.h>

#include <new>
#include <utility>

namespace tavix {

SecureBytes::SecureBytes(std::size_t size) : size_(size) {
    if (size_ > 0) {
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
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tavix
