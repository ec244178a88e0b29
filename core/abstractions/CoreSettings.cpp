/*
 * Loads the core's settings from a JSON file, checks every field and holds one process-wide
 * current value. LoadForProcess picks the file named by an environment variable or else a system
 * path. LoadFile opens that file without blocking, refuses files that are not regular or are
 * oversized, and hands the text to Parse. Parse refuses duplicate keys, starts from Defaults and
 * overrides each known key. Load creates the current value once under a lock, and Install replaces
 * it; every value ever installed is kept, so earlier references stay valid. ReadPrivateScalarFile
 * reads a 32-byte scalar written as 64 hex digits from an owner-only file.
 */
#include "abstractions/CoreSettings.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "abstractions/SecureBytes.h"
#include "abstractions/Utf8.h"

namespace tavix {

namespace {

using nlohmann::json;

// Guards g_history and g_current in Load and Install.
std::mutex g_settingsLock;
// Every installed settings object stays alive for the process, so references
// handed out by Current() never dangle.
std::deque<CoreSettings> g_history;
// Points into g_history; it is null until the first Load or Install.
const CoreSettings* g_current = nullptr;

// Returns the digit's value from 0 to 15, or -1 for any other character; letters count in both
// cases.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool DecodeHex(std::string_view text, std::uint8_t* out, std::size_t outLen) {
    // The text must hold exactly two digits per byte, with no prefix or separators. Example:
    // "0aFF" decoded into two bytes gives 10 and 255.
    if (text.size() != outLen * 2) {
        return false;
    }
    for (std::size_t i = 0; i < outLen; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    return true;
}

// Takes the text's bytes as they are, with no terminator. A 16-character tag therefore gives 16
// bytes, the size RequireHex demands when the tag is overridden.
Bytes ParseAsciiTag(std::string_view tag) { return Bytes(tag.begin(), tag.end()); }

// Every message starts with "settings" and the source, such as a file path.
[[noreturn]] void Invalid(const std::string& source, const std::string& problem) {
    throw SettingsError("settings " + source + ": " + problem);
}

std::string RequireString(const json& value, const std::string& source, const std::string& key) {
    if (!value.is_string()) {
        Invalid(source, "\"" + key + "\" must be a string");
    }
    return value.get<std::string>();
}

Bytes RequireHex(const json& value, const std::string& source, const std::string& key, std::size_t bytes) {
    const std::string text = RequireString(value, source, key);
    Bytes out(bytes);
    if (!DecodeHex(text, out.data(), out.size())) {
        Invalid(source, "\"" + key + "\" must be " + std::to_string(bytes * 2) + " hexadecimal digits");
    }
    return out;
}

// OptionalKey checks the length and the leading 04 byte before calling this.
bool IsOnP256(const Bytes& uncompressed) {
    struct GroupDeleter {
        void operator()(EC_GROUP* g) const noexcept { EC_GROUP_free(g); }
    };
    struct PointDeleter {
        void operator()(EC_POINT* p) const noexcept { EC_POINT_free(p); }
    };
    const std::unique_ptr<EC_GROUP, GroupDeleter> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group) {
        throw std::bad_alloc();
    }
    const std::unique_ptr<EC_POINT, PointDeleter> point(EC_POINT_new(group.get()));
    if (!point) {
        throw std::bad_alloc();
    }
    // Decoding checks that both coordinates are field elements on the curve.
    const bool decoded = EC_POINT_oct2point(group.get(), point.get(), uncompressed.data(), uncompressed.size(),
                                            nullptr) == 1;
    // A failed decode leaves entries on OpenSSL's error queue; clearing them stops a later call
    // from reading them as its own error.
    ERR_clear_error();
    return decoded;
}

std::optional<Bytes> OptionalKey(const json& value, const std::string& source, const std::string& key) {
    // JSON null means no key, which lets a file clear a key explicitly.
    if (value.is_null()) {
        return std::nullopt;
    }
    // 65 bytes are one 04 byte and two 32-byte coordinates, written as 130 hex digits.
    Bytes bytes = RequireHex(value, source, key, 65);
    if (bytes[0] != 0x04) {
        Invalid(source, "\"" + key + "\" must be an uncompressed P-256 point (starting with 04)");
    }
    if (!IsOnP256(bytes)) {
        Invalid(source, "\"" + key + "\" is not a point on P-256");
    }
    return bytes;
}

// Relying-party identifiers reach libfido2 as C strings: a NUL would cut one
// short, and control characters name no relying party.
std::string RequireRpId(const json& value, const std::string& source, const std::string& key) {
    std::string id = RequireString(value, source, key);
    for (std::size_t pos = 0; pos < id.size();) {
        if (utf8::IsControl(utf8::Next(id, pos))) {
            Invalid(source, "\"" + key + "\" must not contain control characters");
        }
    }
    return id;
}

// Parses the document, refusing a key given twice in one object (the parser
// itself would keep the last one silently).
json ParseWithoutDuplicates(const std::string& text, const std::string& source) {
    // Holds a stack of key sets, one per open object. The same key in two different objects is
    // allowed; only a repeat inside one object counts. Example: {"a":1,"b":{"a":2}} passes, while
    // {"a":1,"a":2} is refused.
    std::vector<std::set<std::string>> objects;
    std::optional<std::string> duplicate;
    const json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                objects.pop_back();
                break;
            case json::parse_event_t::key:
                // Only the first duplicate is kept for the message. Returning true keeps every
                // value in the parse.
                if (!objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    json document;
    try {
        document = json::parse(text, track);
    } catch (const json::parse_error& e) {
        Invalid(source, std::string("not valid JSON: ") + e.what());
    }
    if (duplicate) {
        Invalid(source, "key \"" + *duplicate + "\" is given more than once");
    }
    return document;
}

// A file opened for reading without blocking, so that a FIFO or a device at
// the path cannot stall the open; closed when it goes out of scope.
class NonBlockingFile {
public:
    NonBlockingFile(const std::string& name, int extraFlags)
        : fd_(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags)) {}
    // Closes the descriptor only when the open succeeded.
    ~NonBlockingFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    NonBlockingFile(const NonBlockingFile&) = delete;
    NonBlockingFile& operator=(const NonBlockingFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    std::optional<struct stat> Status() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? std::optional<struct stat>(info) : std::nullopt;
    }
    // Reads until size bytes or the end of the file; nothing on a read error.
    std::optional<std::size_t> ReadUpTo(void* out, std::size_t size) {
        std::size_t total = 0;
        while (total < size) {
            const ssize_t n = ::read(fd_, static_cast<char*>(out) + total, size - total);
            if (n < 0) {
                // An interrupted read is retried; a read of 0 bytes marks the end of the file.
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            total += static_cast<std::size_t>(n);
        }
        return total;
    }

private:
    int fd_;
};

// The problem of a file the system would not let us read, with its reason.
std::string CannotBeRead(int error) {
    // Uses the error value passed in, so callers must capture errno before another call can change
    // it.
    return "cannot be read (" + std::generic_category().message(error) + ")";
}

}  // namespace

// The message is passed through utf8::Printable before it is stored.
SettingsError::SettingsError(std::string_view message) : std::runtime_error(utf8::Printable(message)) {}

std::vector<Bytes> CoreSettings::TrustedKeys() const {
    // Key 1 comes before key 2 and absent keys are skipped, giving zero, one or two entries.
    std::vector<Bytes> keys;
    if (TrustedKey1) keys.push_back(*TrustedKey1);
    if (TrustedKey2) keys.push_back(*TrustedKey2);
    return keys;
}

CoreSettings CoreSettings::Defaults() {
    CoreSettings settings;
    settings.AllowedProductStrings = {"tavix.example Pelmo v1.0", "tavix.example Pelmo v1.1",
                                      "tavix.example Pelmo v1.2"};
    settings.MarkerDomainTag = ParseAsciiTag("TavixMarkerTagV1");
    settings.FactoryRpId = "factory.tavix.example";
    settings.MarkerRpId = "marker.tavix.example";
    settings.RescueCheckTag = ParseAsciiTag("TavixRescueChkV1");
    return settings;
}

CoreSettings CoreSettings::Parse(const std::string& text, const std::string& source) {
    const json document = ParseWithoutDuplicates(text, source);
    if (!document.is_object()) {
        Invalid(source, "the document must be a JSON object");
    }
    // Because parsing starts from Defaults, every key the document leaves out keeps its default
    // value.
    CoreSettings settings = Defaults();
    for (const auto& [key, value] : document.items()) {
        if (key == "AllowedProductStrings") {
            if (!value.is_array()) {
                Invalid(source, "\"AllowedProductStrings\" must be an array of strings");
            }
            // An array replaces the whole default list; an empty array leaves no allowed product
            // string at all.
            settings.AllowedProductStrings.clear();
            for (const auto& item : value) {
                settings.AllowedProductStrings.push_back(RequireString(item, source, key));
            }
        } else if (key == "TrustedKey1") {
            settings.TrustedKey1 = OptionalKey(value, source, key);
        } else if (key == "TrustedKey2") {
            settings.TrustedKey2 = OptionalKey(value, source, key);
        } else if (key == "MarkerDomainTag") {
            settings.MarkerDomainTag = RequireHex(value, source, key, 16);
        } else if (key == "RescueCheckTag") {
            settings.RescueCheckTag = RequireHex(value, source, key, 16);
        } else if (key == "FactoryRpId") {
            settings.FactoryRpId = RequireRpId(value, source, key);
        } else if (key == "MarkerRpId") {
            settings.MarkerRpId = RequireRpId(value, source, key);
        } else if (key == "ResetSigningKeys") {
            // Each entry is appended to the list. A non-array, or an array of three or more
            // entries, is refused before any entry is parsed.
            if (!value.is_array() || value.size() > 2) {
                Invalid(source, "\"ResetSigningKeys\" must be an array of at most two entries");
            }
            for (const auto& entry : value) {
                if (!entry.is_object()) {
                    Invalid(source, "each \"ResetSigningKeys\" entry must be an object");
                }
                ResetSigningKeyEntry parsed;
                bool hasPublic = false;
                bool hasFile = false;
                for (const auto& [field, fieldValue] : entry.items()) {
                    if (field == "PublicKey") {
                        auto key65 = OptionalKey(fieldValue, source, "ResetSigningKeys.PublicKey");
                        // Unlike TrustedKey1 and TrustedKey2, a null public key is refused here.
                        if (!key65) {
                            Invalid(source, "\"ResetSigningKeys.PublicKey\" must not be null");
                        }
                        parsed.PublicKey = *key65;
                        hasPublic = true;
                    } else if (field == "PrivateKeyFile") {
                        parsed.PrivateKeyFile = RequireString(fieldValue, source, "ResetSigningKeys.PrivateKeyFile");
                        if (!parsed.PrivateKeyFile.is_absolute()) {
                            Invalid(source, "\"ResetSigningKeys.PrivateKeyFile\" must be an absolute path");
                        }
                        hasFile = true;
                    } else {
                        Invalid(source, "unknown key \"ResetSigningKeys." + field + "\"");
                    }
                }
                if (!hasPublic || !hasFile) {
                    Invalid(source, "each \"ResetSigningKeys\" entry needs \"PublicKey\" and \"PrivateKeyFile\"");
                }
                settings.ResetSigningKeys.push_back(std::move(parsed));
            }
        } else {
            Invalid(source, "unknown key \"" + key + "\"");
        }
    }
    // Checked after all keys, so overriding only one identifier to equal the other's default is
    // refused as well. Example: setting MarkerRpId alone to "factory.tavix.example" fails here.
    if (settings.FactoryRpId == settings.MarkerRpId) {
        Invalid(source, "\"FactoryRpId\" and \"MarkerRpId\" must differ");
    }
    return settings;
}

CoreSettings CoreSettings::LoadFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    NonBlockingFile file(name, 0);
    if (!file.IsOpen()) {
        // errno is read at once, before another call can overwrite it.
        const int error = errno;
        Invalid(name, error == ENOENT ? "does not exist" : CannotBeRead(error));
    }
    const std::optional<struct stat> info = file.Status();
    if (!info) {
        Invalid(name, CannotBeRead(errno));
    }
    // Anything but a regular file is refused before a byte is read.
    if (!S_ISREG(info->st_mode)) {
        Invalid(name, "not a regular file");
    }
    // One byte more than allowed tells a file that is too large.
    std::string text(MaxFileBytes + 1, '\0');
    const std::optional<std::size_t> read = file.ReadUpTo(text.data(), text.size());
    if (!read) {
        Invalid(name, CannotBeRead(errno));
    }
    // A file of exactly MaxFileBytes is read in full and accepted. A longer file fills the extra
    // byte and is refused.
    if (*read > MaxFileBytes) {
        Invalid(name, "the file is larger than 1 MiB");
    }
    // Trims the buffer to the bytes actually read before parsing.
    text.resize(*read);
    return Parse(text, name);
}

CoreSettings CoreSettings::LoadForProcess() {
    return LoadForProcess(std::getenv(kSettingsEnvironmentVariable), kSystemSettingsPath);
}

CoreSettings CoreSettings::LoadForProcess(const char* environmentValue, const std::filesystem::path& systemPath) {
    // Only a path with plainly nothing at it (no such entry, or a component
    // that is no folder) counts as absent; one that cannot be looked into is
    // left to the open, which names the system's reason.
    const auto plainlyAbsent = [](const std::filesystem::path& path) {
        std::error_code ec;
        // An error code means the path could not be checked, so it is not treated as absent.
        return !std::filesystem::exists(path, ec) && !ec;
    };
    // When the environment variable is set, its file must exist; the system path is not tried as a
    // fallback.
    if (environmentValue != nullptr) {
        const std::filesystem::path path(environmentValue);
        if (plainlyAbsent(path)) {
            Invalid(path.string(), std::string("named by ") + kSettingsEnvironmentVariable + " does not exist");
        }
        return LoadFile(path);
    }
    // Only a missing system file falls back to Defaults. A file that is present but unreadable or
    // invalid throws.
    if (plainlyAbsent(systemPath)) {
        return Defaults();
    }
    return LoadFile(systemPath);
}

const CoreSettings& CoreSettings::Load() {
    std::lock_guard guard(g_settingsLock);
    // If LoadForProcess throws, nothing is stored and g_current stays null, so the next Load tries
    // again.
    if (g_current == nullptr) {
        // push_back on a deque keeps references to the earlier elements valid, which the
        // references handed out by Load depend on.
        g_history.push_back(LoadForProcess());
        g_current = &g_history.back();
    }
    return *g_current;
}

const CoreSettings& CoreSettings::Current() { return Load(); }

void CoreSettings::Install(CoreSettings settings) {
    std::lock_guard guard(g_settingsLock);
    g_history.push_back(std::move(settings));
    // Later Load and Current calls return this value, and references to earlier values stay
    // usable.
    g_current = &g_history.back();
}

SecureBytes ReadPrivateScalarFile(const std::filesystem::path& path) {
    const std::string name = path.string();
    // A FIFO or a device at the path is refused as not a regular file.
    NonBlockingFile file(name, O_NOFOLLOW);
    if (!file.IsOpen()) {
        throw SettingsError("key file " + name + ": cannot be opened (" + std::strerror(errno) + ")");
    }
    const std::optional<struct stat> info = file.Status();
    if (!info || !S_ISREG(info->st_mode)) {
        throw SettingsError("key file " + name + ": not a regular file");
    }
    // The file must be owned by the effective user or by root.
    if (info->st_uid != ::geteuid() && info->st_uid != 0) {
        throw SettingsError("key file " + name + ": not owned by this user or root");
    }
    // Any group or other permission bit refuses the file, not only read bits; modes 0600 and 0400
    // pass.
    if ((info->st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw SettingsError("key file " + name + ": readable or writable by group or others");
    }
    // 64 hex digits, optionally followed by white space (a final line break).
    constexpr std::size_t kMaxFile = 128;
    SecureBytes raw(kMaxFile);
    const std::optional<std::size_t> read = file.ReadUpTo(raw.data(), kMaxFile);
    if (!read) {
        throw SettingsError("key file " + name + ": cannot be read");
    }
    const std::size_t total = *read;
    std::size_t digits = total;
    auto isSpace = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Only trailing spaces, tabs, carriage returns and line feeds are dropped; leading white space
    // stays and fails the decode.
    while (digits > 0 && isSpace(raw.data()[digits - 1])) {
        --digits;
    }
    SecureBytes scalar(32);
    const std::string_view text(reinterpret_cast<const char*>(raw.data()), digits);
    // Reading the full 128 bytes means the file may be longer, so it is refused. Example: 64
    // digits and a line break are 65 bytes; trimming leaves 64 digits, which decode to the 32-byte
    // scalar.
    if (total == kMaxFile || !DecodeHex(text, scalar.data(), scalar.size())) {
        throw SettingsError("key file " + name + ": must hold 64 hexadecimal digits");
    }
    return scalar;
}

}  // namespace tavix
