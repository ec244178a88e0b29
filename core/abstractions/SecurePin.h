#pragma once

#include <cstdint>
#include <optional>

#include "abstractions/SecureBytes.h"

namespace tavix {

// One PIN for the time of one operation, as UTF-8 bytes in a buffer that is
// wiped when the holder is disposed. The bytes never leave the holder except
// through ToUtf8NullTerminated, whose buffer wipes itself too.
class SecurePin {
public:
    SecurePin() = default;  // an empty PIN
    explicit SecurePin(SecureBytes utf8);
    SecurePin(SecurePin&&) noexcept = default;
    SecurePin& operator=(SecurePin&&) noexcept = default;
    SecurePin(const SecurePin&) = delete;
    SecurePin& operator=(const SecurePin&) = delete;
    ~SecurePin() { Dispose(); }

    // Decodes count bytes as UTF-8; each maximal invalid subsequence becomes
    // U+FFFD. A NULL pointer or a count of 0 or less gives an empty PIN.
    static SecurePin FromUtf8Bytes(const std::uint8_t* bytes, std::int32_t count);

    // The PIN in UTF-8 followed by one zero byte, or none when the holder is
    // empty or disposed.
    std::optional<SecureBytes> ToUtf8NullTerminated() const;

    bool IsEmpty() const noexcept { return disposed_ || utf8_.empty(); }
    // Overwrites the bytes with zeros; the holder is empty from then on.
    void Dispose() noexcept {
        utf8_.Wipe();
        disposed_ = true;
    }

    // For tests: the holder's own buffer, to show that it is wiped.
    const SecureBytes& BufferForTesting() const noexcept { return utf8_; }

private:
    SecureBytes utf8_;
    bool disposed_ = false;
};

}  // namespace tavix
