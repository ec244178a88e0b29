/*
 * Builds and checks the marker that ties A's public key to a trusted signing key. Message
 * concatenates the domain tag, the rp id, a zero byte and the X || Y key. Verify recovers
 * candidate keys from A's assertion signature and succeeds when any trusted key signed the message
 * for any candidate. The overloads without a domain tag take it from the current settings.
 */
#include "services/TavixMarker.h"

#include "abstractions/CoreSettings.h"
#include "services/EcCrypto.h"
#include "services/FormatError.h"
#include "services/P256Recovery.h"

namespace tavix {

std::vector<Bytes> TavixMarker::TrustedKeys() { return CoreSettings::Current().TrustedKeys(); }

// True when the settings list at least one trusted key.
bool TavixMarker::HasProductionKeys() { return !TrustedKeys().empty(); }

Bytes TavixMarker::Message(ByteSpan pubkeyXy, std::string_view rpId) {
    return Message(CoreSettings::Current().MarkerDomainTag, pubkeyXy, rpId);
}

Bytes TavixMarker::Message(ByteSpan domainTag, ByteSpan pubkeyXy, std::string_view rpId) {
    if (pubkeyXy.size() != PublicKeyXyLength) {
        throw ArgumentError("A 的公鑰必須是 64 bytes(x‖y)", "pubkeyXy");
    }
    Bytes message;
    message.reserve(domainTag.size() + rpId.size() + 1 + pubkeyXy.size());
    message.insert(message.end(), domainTag.begin(), domainTag.end());
    message.insert(message.end(), rpId.begin(), rpId.end());
    // A zero byte separates the rp id from the key. For example, a tag T and rp id "a.b" give T,
    // 'a', '.', 'b', 0x00 and then the key bytes.
    message.push_back(0x00);
    message.insert(message.end(), pubkeyXy.begin(), pubkeyXy.end());
    return message;
}

bool TavixMarker::Verify(ByteSpan marker, ByteSpan signatureDer, ByteSpan authData, ByteSpan clientDataHash,
                         const std::vector<Bytes>& trustedKeys, std::string_view rpId) {
    // A wrong marker length or an empty key list returns false before the settings are read.
    if (marker.size() != MarkerLength || trustedKeys.empty()) {
        return false;
    }
    return Verify(CoreSettings::Current().MarkerDomainTag, marker, signatureDer, authData, clientDataHash,
                  trustedKeys, rpId);
}

bool TavixMarker::Verify(ByteSpan domainTag, ByteSpan marker, ByteSpan signatureDer, ByteSpan authData,
                         ByteSpan clientDataHash, const std::vector<Bytes>& trustedKeys, std::string_view rpId) {
    if (marker.size() != MarkerLength || trustedKeys.empty()) {
        return false;
    }
    std::vector<Bytes> candidates;
    try {
        // The digest is SHA-256 over authData followed by clientDataHash, the data an assertion
        // signs. Bad DER or a curve argument error means no match rather than an exception.
        candidates = P256Recovery::Recover(signatureDer, EcCrypto::Sha256(authData, clientDataHash));
    } catch (const FormatError&) {
        return false;
    } catch (const ArgumentError&) {
        return false;
    }
    for (const Bytes& trusted : trustedKeys) {
        // Only keys of UncompressedLength bytes that begin with 0x04, the uncompressed SEC 1 form,
        // are tried; others are skipped.
        if (trusted.size() != EcCrypto::UncompressedLength || trusted[0] != 0x04) {
            continue;
        }
        const EvpPkeyPtr key = EcCrypto::ImportP256PublicKey(trusted);
        for (const Bytes& candidate : candidates) {
            // Every trusted key is tried against every candidate, and the first verifying pair
            // returns true.
            if (EcCrypto::VerifyP1363Sha256(key.get(), marker, Message(domainTag, candidate, rpId))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace tavix
