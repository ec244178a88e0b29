#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "abstractions/Bytes.h"
#include "services/FormatError.h"

namespace tavix {

// The values of a key's authenticator data that the write checks need: the
// rpIdHash, flags, signature counter, the credential id of the attested
// credential data (the public key is skipped) and the "credProtect" and
// "hmac-secret" extension outputs. Every defect is a FormatError.
class AuthenticatorData {
public:
    static constexpr std::size_t FixedLength = 37;
    static constexpr std::uint8_t FlagAttestedCredential = 0x40;
    static constexpr std::uint8_t FlagExtensionData = 0x80;

    // Nesting deeper than this inside one CBOR item is rejected; device data
    // never comes close, and it keeps Skip's recursion bounded.
    static constexpr int MaxCborDepth = 32;

    static AuthenticatorData Parse(ByteSpan data);

    const std::array<std::uint8_t, 32>& RpIdHash() const noexcept { return rpIdHash_; }
    std::uint8_t Flags() const noexcept { return flags_; }
    std::uint32_t SignCount() const noexcept { return signCount_; }
    const std::optional<Bytes>& CredentialId() const noexcept { return credentialId_; }
    const std::optional<std::uint64_t>& CredProtect() const noexcept { return credProtect_; }
    const std::optional<bool>& HmacSecret() const noexcept { return hmacSecret_; }

    // A minimal CBOR cursor over one byte span (definite lengths only). The
    // span must outlive the reader.
    class CborReader {
    public:
        explicit CborReader(ByteSpan data) noexcept : data_(data) {}

        std::size_t Position() const noexcept { return pos_; }
        bool AtEnd() const noexcept { return pos_ >= data_.size(); }

        int PeekMajor() const;
        Bytes ReadRaw(std::int64_t n);
        // (argument, major type)
        std::pair<std::uint64_t, int> ReadHead();
        static std::int32_t Len(std::uint64_t argument);
        std::int32_t ReadMapHeader();
        // Text keys are kept as their bytes with ill-formed UTF-8 replaced by
        // U+FFFD.
        std::string ReadText();
        std::uint64_t ReadUInt();
        bool ReadBool();
        void Skip();

    private:
        void SkipAt(int depth);
        // Checks that n more bytes exist and returns where they start.
        std::size_t Take(std::uint64_t n);

        ByteSpan data_;
        std::size_t pos_ = 0;
    };

private:
    AuthenticatorData() = default;

    std::array<std::uint8_t, 32> rpIdHash_{};
    std::uint8_t flags_ = 0;
    std::uint32_t signCount_ = 0;
    std::optional<Bytes> credentialId_;
    std::optional<std::uint64_t> credProtect_;
    std::optional<bool> hmacSecret_;
};

}  // namespace tavix
