#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "abstractions/Bytes.h"
#include "abstractions/SecureBytes.h"
#include "services/EcCrypto.h"

namespace tavix {

// The reset signing key: a P-256 key pair whose public key is one of the
// trusted maker keys, used to sign the marker written after a factory reset.
struct TavixResetKey {
    // Tries the configured entries in order and returns the first working key
    // pair, or none. trustedKeys none: the configured trusted keys. An entry
    // whose public key is not trusted is skipped without reading its key file;
    // an unreadable key file is skipped with one line on standard error.
    static EvpPkeyPtr Load(const std::optional<std::vector<Bytes>>& trustedKeys = std::nullopt);

    // Imports the key pair from its public key (04 || X || Y) and private
    // scalar and proves it by signing and verifying a test message; none when
    // anything fails. The scalar is wiped on every path.
    static EvpPkeyPtr Create(ByteSpan publicKey, SecureBytes scalar);
};

// Whether the brand rules apply, the trusted keys, and how to get the reset
// signing key.
struct TavixResetPolicy {
    bool Enforced = false;
    std::vector<Bytes> TrustedKeys;
    std::function<EvpPkeyPtr()> LoadResetKey;

    // Enforced exactly when a trusted key is configured.
    static TavixResetPolicy Default();
};

}  // namespace tavix
