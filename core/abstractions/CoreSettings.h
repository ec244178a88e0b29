#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "abstractions/Bytes.h"

namespace tavix {

// One configured reset signing key: its public key (65 bytes, 04 || X || Y)
// and the file that holds its private scalar (read only when the key is used).
struct ResetSigningKeyEntry {
    Bytes PublicKey;
    std::filesystem::path PrivateKeyFile;

    bool operator==(const ResetSigningKeyEntry&) const = default;
};

// The settings that tie the core library to the maker's keys.
struct CoreSettings {
    std::vector<std::string> AllowedProductStrings;
    std::optional<Bytes> TrustedKey1;  // 65 bytes, 04 || X || Y
    std::optional<Bytes> TrustedKey2;
    Bytes MarkerDomainTag;              // 16 bytes
    std::string FactoryRpId;
    std::string MarkerRpId;
    Bytes RescueCheckTag;               // 16 bytes
    std::vector<ResetSigningKeyEntry> ResetSigningKeys;

    // The configured trusted keys, in order (TrustedKey1 first).
    std::vector<Bytes> TrustedKeys() const;

    static CoreSettings Defaults();

    // Settings files larger than this are refused.
    static constexpr std::size_t MaxFileBytes = 1024 * 1024;

    // Parses a settings document; throws SettingsError naming source and the
    // problem when it is invalid.
    static CoreSettings Parse(const std::string& json, const std::string& source);
    static CoreSettings LoadFile(const std::filesystem::path& path);

    // Where the process's settings come from: $TAVIX_CORE_SETTINGS (which must
    // exist), else the system-wide file unless it plainly does not exist, else
    // the defaults.
    static CoreSettings LoadForProcess();
    // The same rule for a given variable value (null when unset) and system
    // path. A system path that cannot be looked into (a folder that may not
    // be searched, a link loop) is refused like an unreadable file: the
    // administrator's settings would otherwise be dropped without a word.
    static CoreSettings LoadForProcess(const char* environmentValue, const std::filesystem::path& systemPath);

    // The process's settings. Load() reads them once (throwing SettingsError
    // on an invalid file, after which a later call tries again); Current()
    // loads them on first use.
    static const CoreSettings& Load();
    static const CoreSettings& Current();
    // Replaces the process's settings (tests and the C interface's set-up).
    static void Install(CoreSettings settings);

    bool operator==(const CoreSettings&) const = default;
};

inline constexpr const char* kSettingsEnvironmentVariable = "TAVIX_CORE_SETTINGS";
inline constexpr const char* kSystemSettingsPath = "/etc/tavix-manager/core-settings.json";

// An invalid settings or key file. The message is kept to one line of
// well-formed UTF-8, whatever the file held.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(std::string_view message);
};

// Reads a private scalar file (64 hex digits) after checking that it is a
// regular file owned by the effective user or root, with no group or other
// permission bits. Returns 32 bytes in a wiped buffer; throws SettingsError
// naming the file and the problem.
class SecureBytes;
SecureBytes ReadPrivateScalarFile(const std::filesystem::path& path);

}  // namespace tavix
