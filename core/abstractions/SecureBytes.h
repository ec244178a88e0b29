#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavix {

// A heap buffer for secrets (PIN bytes, private scalars). It is never copied,
// and its bytes are overwritten with zeros whenever it is wiped, moved from or
// destroyed, so no readable copy outlives its owner.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }

    // Overwrites the bytes with zeros; the buffer keeps its size.
    void Wipe() noexcept;
    // Wipes and releases the buffer.
    void Reset() noexcept;

    // Tests observe each buffer as it is released (after wiping) to prove
    // that no secret is left in freed memory.
    using ReleaseObserver = void (*)(const std::uint8_t* data, std::size_t size);
    static void SetReleaseObserverForTesting(ReleaseObserver observer) noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace tavix
