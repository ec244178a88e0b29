#pragma once

#include <string_view>
#include <vector>

#include "abstractions/Bytes.h"

namespace tavix {

// The maker's marker: an ECDSA P-256 / SHA-256 signature (r || s, 64 bytes)
// by a trusted maker key over
//   MarkerDomainTag (16) | rp id of A (UTF-8) | 0x00 | X of A (32) | Y of A (32)
// stored as the user id of the marker credential M.
struct TavixMarker {
    static constexpr std::size_t MarkerLength = 64;
    static constexpr std::size_t PublicKeyXyLength = 64;

    // The configured trusted keys (slot 1, then slot 2; unset slots left out).
    // Entries are not validated here; Verify skips the malformed ones.
    static std::vector<Bytes> TrustedKeys();
    // At least one trusted key is configured: the brand rules apply.
    static bool HasProductionKeys();

    // The marker message for A's public key (X || Y). Throws ArgumentError
    // (parameter "pubkeyXy") for a key that is not 64 bytes. The first form
    // takes the domain tag from the settings.
    static Bytes Message(ByteSpan pubkeyXy, std::string_view rpId);
    static Bytes Message(ByteSpan domainTag, ByteSpan pubkeyXy, std::string_view rpId);

    // True when a trusted key signed the marker over the message of a public
    // key recovered from A's assertion (signatureDer over
    // SHA-256(authData || clientDataHash)). A malformed signature gives false;
    // a trusted key that is not a curve point throws CryptoError.
    static bool Verify(ByteSpan marker, ByteSpan signatureDer, ByteSpan authData, ByteSpan clientDataHash,
                       const std::vector<Bytes>& trustedKeys, std::string_view rpId);
    static bool Verify(ByteSpan domainTag, ByteSpan marker, ByteSpan signatureDer, ByteSpan authData,
                       ByteSpan clientDataHash, const std::vector<Bytes>& trustedKeys, std::string_view rpId);
};

}  // namespace tavix
