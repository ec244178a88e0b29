// Feeds arbitrary bytes to the authenticator-data parser and to the CBOR
// reader on its own: every input must end in a result or a FormatError,
// never a crash or a read past the end.
#include <cstddef>
#include <cstdint>

#include "services/AuthenticatorData.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tavix::ByteSpan input(data, size);
    try {
        const tavix::AuthenticatorData parsed = tavix::AuthenticatorData::Parse(input);
        Require(size >= tavix::AuthenticatorData::FixedLength);
        Require(parsed.CredentialId().has_value() ==
                ((parsed.Flags() & tavix::AuthenticatorData::FlagAttestedCredential) != 0));
        if (parsed.CredentialId()) Require(parsed.CredentialId()->size() <= size);
        if (parsed.CredProtect()) Require(*parsed.CredProtect() <= 0x7FFFFFFFFFFFFFFFull);
    } catch (const tavix::FormatError&) {
    }

    // The reader alone: skip items until the data ends or is malformed.
    tavix::AuthenticatorData::CborReader reader(input);
    try {
        while (!reader.AtEnd()) {
            const std::size_t before = reader.Position();
            reader.Skip();
            Require(reader.Position() > before && reader.Position() <= size);
        }
    } catch (const tavix::FormatError&) {
    }
    return 0;
}
