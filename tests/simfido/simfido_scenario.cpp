// Scenario files: the keys of a whole machine described in JSON, so the real
// program can run against simulated keys. $SIMFIDO_SCENARIO names the file; it
// is read at fido_init and read again at any fido_dev_info_manifest after its
// modification time, size or inode changed. An edit acts like the user's hand:
// a key that appears is plugged in, a key that disappears is unplugged, a new
// "plugGeneration" replugs it, and a changed PIN, retry count, PIN limit or
// touch setting is applied; fields that did not change are left alone, so what
// the program did to a key (a PIN it set, a reset) survives unrelated edits.
// Credentials and the maker's marker are put on a key when it first appears (and
// the marker again when "marker" changes). A file that cannot be used leaves the
// keys as they were and writes one line to standard error.
#include "simfido_internal.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// Looked up again by scenario_poll on every call, and the tracker compares the name as well as the
// file's metadata, so pointing this variable at another file makes the next poll load that file.
constexpr const char *kEnvironmentVariable = "SIMFIDO_SCENARIO";
// 1 << 20 is 1048576 bytes, the "1 MiB" that read_file reports; the size is checked from metadata
// before any byte of the file is read.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// Marks problems found while reading, parsing or seeding. scenario_poll catches std::exception, so
// this type and library exceptions (file streams, std::stoi) all end as the same single line on
// standard error.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The maker's side of a scenario: the key that signs markers and the names the
// core's settings use (their defaults unless the file overrides them).
struct Maker {
    // Filled only by parse_maker_key, which also derives pub from it; parse_scenario rejects any
    // key with a "valid" marker while this stays empty.
    Bytes priv;  // empty when the file names no maker key
    Bytes pub;
    // Used unless the file sets "factoryRpId" or "markerRpId"; seed_maker_credentials also matches
    // stored credentials by these names when it removes the old ones.
    std::string factory_rp_id = "factory.tavix.example";
    std::string marker_rp_id = "marker.tavix.example";
    // Sixteen bytes, the length a "markerDomainTag" override must have; marker_message puts it at
    // the start of every marker message.
    Bytes domain_tag = Bytes{'T', 'a', 'v', 'i', 'x', 'M', 'a', 'r', 'k', 'e', 'r', 'T', 'a', 'g', 'V', '1'};
};

// parse_scenario builds this whole before apply runs, so a file that fails to read or parse
// changes no key.
struct Scenario {
    Maker maker;
    std::vector<ScenarioKey> keys;
};

// Builds messages such as "\"keys\"[2].pin: must be a string"; an empty where yields the problem
// alone, which parse_scenario and read_file use for whole-document errors.
[[noreturn]] void fail(const std::string &where, const std::string &problem)
{
    throw ScenarioError(where.empty() ? problem : where + ": " + problem);
}

std::string in_quotes(const std::string &name)
{
    return "\"" + name + "\"";
}

// Two digits per byte, in either case: "0aFF" gives {0x0a, 0xff}. When exact_bytes is nonzero the
// text must have exactly twice as many digits (32 bytes means 64 digits); zero accepts any even
// length.
Bytes parse_hex(const json &value, const std::string &where, size_t exact_bytes = 0)
{
    if (!value.is_string())
        fail(where, "must be a string of hexadecimal digits");
    std::string text = value.get<std::string>();
    if (text.size() % 2 != 0 || (exact_bytes != 0 && text.size() != exact_bytes * 2))
        fail(where, exact_bytes != 0 ? "must be " + std::to_string(exact_bytes * 2) + " hexadecimal digits"
                                     : "must be an even number of hexadecimal digits");
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        // Both characters are checked before std::stoi because stoi on its own would also accept a
        // pair such as "+f" or " f".
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            fail(where, "must hold hexadecimal digits only");
        out.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
    }
    return out;
}

std::string parse_string(const json &value, const std::string &where)
{
    if (!value.is_string())
        fail(where, "must be a string");
    return value.get<std::string>();
}

std::optional<std::string> parse_optional_string(const json &value, const std::string &where)
{
    if (value.is_null())
        return std::nullopt;
    return parse_string(value, where);
}

// Both bounds are inclusive. An unsigned value above INT64_MAX, e.g. 18446744073709551615, cannot
// be read as int64_t, so it is flagged too_large and fails with the range message rather than
// wrapping; 3.0 fails the whole-number check.
int64_t parse_integer(const json &value, const std::string &where, int64_t min, int64_t max)
{
    if (!value.is_number_integer())
        fail(where, "must be a whole number");
    const bool too_large = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX);
    const int64_t n = too_large ? INT64_MAX : value.get<int64_t>();
    if (too_large || n < min || n > max)
        fail(where, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    return n;
}

// USB ids: a number 0..65535 or a text such as "0x1050".
int16_t parse_usb_id(const json &value, const std::string &where)
{
    int64_t n = 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        size_t used = 0;
        try {
            // Base 0 lets std::stoll read "0x1050" as 4176, "4176" as decimal and a leading 0 as
            // octal. stoll throws when there are no digits or on overflow; setting used to 0 sends
            // both cases to the same message as trailing junk such as "0x10zz".
            n = std::stoll(text, &used, 0);
        } catch (const std::exception &) {
            used = 0;
        }
        if (used == 0 || used != text.size())
            fail(where, "must be a number such as 4176 or \"0x1050\"");
        if (n < 0 || n > 0xFFFF)
            fail(where, "must be between 0 and 65535 (0xffff)");
    } else {
        n = parse_integer(value, where, 0, 0xFFFF);
    }
    // Going through uint16_t keeps the 16-bit pattern in the signed field: 0x1050 stays 4176,
    // while 0xFFFF is stored as -1.
    return static_cast<int16_t>(static_cast<uint16_t>(n));
}

bool parse_bool(const json &value, const std::string &where)
{
    if (!value.is_boolean())
        fail(where, "must be true or false");
    return value.get<bool>();
}

// A relative name is resolved against the scenario file's directory, not the working directory:
// "keys/m.hex" next to /tmp/s.json gives /tmp/keys/m.hex.
std::filesystem::path relative_to(const std::filesystem::path &file, const std::string &name)
{
    const std::filesystem::path path(name);
    return path.is_absolute() ? path : file.parent_path() / path;
}

// The maker key: "privateKey" (64 hex digits) or "privateKeyFile" (a file
// holding them, as the core's key files do; relative to the scenario file).
void parse_maker_key(const json &value, const std::filesystem::path &file, Maker &maker)
{
    const std::string where = in_quotes("maker");
    if (!value.is_object())
        fail(where, "must be an object with \"privateKey\" or \"privateKeyFile\"");
    // Stays null unless one of the two fields sets it; if both appear, whichever items() yields
    // last wins.
    json scalar;
    for (const auto &[name, field] : value.items()) {
        if (name == "privateKey") {
            scalar = field;
        } else if (name == "privateKeyFile") {
            const std::filesystem::path key_file = relative_to(file, parse_string(field, where + "." + name));
            std::ifstream in(key_file);
            std::string text;
            // The stream reads only the first whitespace-separated word, so a trailing newline in
            // the key file does not count as a digit.
            if (!in || !(in >> text))
                fail(where + "." + name, "cannot read " + key_file.string());
            scalar = text;
        } else {
            fail(where, "unknown field " + in_quotes(name));
        }
    }
    if (scalar.is_null())
        fail(where, "needs \"privateKey\" or \"privateKeyFile\"");
    // The scalar must be exactly 64 hex digits and must also yield a public key; pub is stored
    // with priv because p256_sign_raw takes both.
    maker.priv = parse_hex(scalar, where + ".privateKey", 32);
    if (!p256_public_from_private(maker.priv, maker.pub))
        fail(where + ".privateKey", "is not a valid P-256 private key");
}

void parse_touch(const json &value, const std::string &where, ScenarioKey &key)
{
    // Comparing json with a string literal is false for non-strings, so a number falls through to
    // the integer branch. "immediate" is mode 1 with zero polls, n is mode 1 with n polls before
    // the touch, and true or any other string fails.
    if (value == "immediate") {
        key.touch_mode = 1;
        key.touch_polls = 0;
    } else if (value == "never") {
        key.touch_mode = 0;
        key.touch_polls = 0;
    } else if (value.is_number_integer()) {
        key.touch_mode = 1;
        key.touch_polls = static_cast<int>(parse_integer(value, where, 0, 1000000));
    } else {
        fail(where, "must be \"immediate\", \"never\" or the number of touch polls before the touch");
    }
}

// A missing "credentialId" or "userId" stays empty; seed_credentials then draws random 16- and
// 32-byte values.
ScenarioCredential parse_credential(const json &value, const std::string &where)
{
    if (!value.is_object())
        fail(where, "must be an object");
    ScenarioCredential c;
    bool has_rp = false;
    for (const auto &[name, field] : value.items()) {
        const std::string at = where + "." + name;
        if (name == "rpId") {
            c.rp_id = parse_string(field, at);
            // has_rp follows the value, so an explicit "rpId": "" is rejected just like a missing
            // one.
            has_rp = !c.rp_id.empty();
        } else if (name == "credentialId") {
            c.id = parse_hex(field, at);
        } else if (name == "userId") {
            c.user_id = parse_hex(field, at);
        } else if (name == "credProtect") {
            c.cred_protect = static_cast<int>(parse_integer(field, at, 0, 3));
        } else if (name == "hmacSecret") {
            c.hmac_secret = parse_bool(field, at);
        } else {
            fail(where, "unknown field " + in_quotes(name));
        }
    }
    if (!has_rp)
        fail(where, "needs a non-empty \"rpId\"");
    return c;
}

ScenarioKey parse_key(const json &value, const std::string &where)
{
    if (!value.is_object())
        fail(where, "must be an object");
    // Fields absent from the object keep ScenarioKey's defaults: kMaxRetries retries, PIN lengths
    // 4 to 63, immediate touch and no marker.
    ScenarioKey key;
    bool has_path = false;
    for (const auto &[name, field] : value.items()) {
        const std::string at = where + "." + name;
        if (name == "path") {
            key.path = parse_string(field, at);
            has_path = !key.path.empty();
        } else if (name == "description") {
            // Only the type is checked and the text is thrown away, so a description can never
            // affect a key.
            parse_string(field, at);
        } else if (name == "product") {
            key.product = parse_optional_string(field, at);
        } else if (name == "manufacturer") {
            key.manufacturer = parse_optional_string(field, at);
        } else if (name == "vendorId") {
            key.vendor = parse_usb_id(field, at);
        } else if (name == "productId") {
            key.product_id = parse_usb_id(field, at);
        } else if (name == "plugGeneration") {
            key.plug_generation = static_cast<uint64_t>(parse_integer(field, at, 0, INT64_MAX));
        } else if (name == "pin") {
            key.pin = parse_optional_string(field, at);
        } else if (name == "pinRetries") {
            // The upper bound kMaxRetries is also the value a fresh Device starts with.
            key.retries = static_cast<int>(parse_integer(field, at, 0, kMaxRetries));
        } else if (name == "minPinLength") {
            key.minpinlen = static_cast<uint64_t>(parse_integer(field, at, 1, 255));
        } else if (name == "maxPinLength") {
            key.maxpinlen = static_cast<uint64_t>(parse_integer(field, at, 1, 255));
        } else if (name == "touch") {
            parse_touch(field, at, key);
        } else if (name == "marker") {
            if (field == "valid")
                key.marker = ScenarioKey::Marker::Valid;
            else if (field == "missing")
                key.marker = ScenarioKey::Marker::Missing;
            else if (field == "forged")
                key.marker = ScenarioKey::Marker::Forged;
            else if (field == "none")
                key.marker = ScenarioKey::Marker::None;
            else
                fail(at, "must be \"valid\", \"missing\", \"forged\" or \"none\"");
        } else if (name == "credentials") {
            if (!field.is_array())
                fail(at, "must be an array");
            for (size_t i = 0; i < field.size(); i++)
                key.credentials.push_back(parse_credential(field[i], at + "[" + std::to_string(i) + "]"));
        } else {
            fail(where, "unknown field " + in_quotes(name));
        }
    }
    if (!has_path)
        fail(where, "needs a non-empty \"path\"");
    // Checked after the loop because the two lengths may come in either order; a minimum of 8 with
    // a maximum of 6 is refused.
    if (key.minpinlen > key.maxpinlen)
        fail(where, "\"minPinLength\" is larger than \"maxPinLength\"");
    return key;
}

Scenario parse_scenario(const std::string &text, const std::filesystem::path &file)
{
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception &e) {
        fail("", std::string("not valid JSON: ") + e.what());
    }
    if (!document.is_object())
        fail("", "the document must be a JSON object with a \"keys\" array");
    Scenario scenario;
    bool has_keys = false;
    for (const auto &[name, field] : document.items()) {
        const std::string at = in_quotes(name);
        if (name == "description") {
            parse_string(field, at);
        } else if (name == "maker") {
            parse_maker_key(field, file, scenario.maker);
        } else if (name == "factoryRpId") {
            scenario.maker.factory_rp_id = parse_string(field, at);
        } else if (name == "markerRpId") {
            scenario.maker.marker_rp_id = parse_string(field, at);
        } else if (name == "markerDomainTag") {
            scenario.maker.domain_tag = parse_hex(field, at, 16);
        } else if (name == "keys") {
            if (!field.is_array())
                fail(at, "must be an array");
            // A path appearing twice in one array is refused, so each path in apply's pass maps to
            // exactly one ScenarioKey and one record.
            std::set<std::string> paths;
            for (size_t i = 0; i < field.size(); i++) {
                ScenarioKey key = parse_key(field[i], at + "[" + std::to_string(i) + "]");
                if (!paths.insert(key.path).second)
                    fail(at, "lists the path " + in_quotes(key.path) + " twice");
                scenario.keys.push_back(std::move(key));
            }
            has_keys = true;
        } else {
            fail("", "unknown field " + at);
        }
    }
    if (!has_keys)
        fail("", "the document needs a \"keys\" array (it may be empty)");
    // This runs after the field loop because "maker" may be visited after "keys".
    for (const ScenarioKey &key : scenario.keys)
        if (key.marker == ScenarioKey::Marker::Valid && scenario.maker.priv.empty())
            fail("", "the key " + in_quotes(key.path) + " has a \"valid\" marker but the scenario names no \"maker\" key");
    return scenario;
}

// The maker's marker message: domain tag | factory rp id | 0x00 | X | Y. The
// core's TavixMarker::Message builds the same bytes; the simulator stands in
// for libfido2, which the core loads, so it does not link the core and repeats
// the layout here (tests/core/scenario checks that the core accepts it).
Bytes marker_message(const Maker &maker, const Bytes &factory_pub65)
{
    // The tag, then the rp id bytes with no length prefix, a 0x00 separator and the 64 coordinate
    // bytes; begin() + 1 skips the 0x04 prefix of the 65-byte public key.
    Bytes message = maker.domain_tag;
    message.insert(message.end(), maker.factory_rp_id.begin(), maker.factory_rp_id.end());
    message.push_back(0x00);
    message.insert(message.end(), factory_pub65.begin() + 1, factory_pub65.end());
    return message;
}

// Each call generates a fresh P-256 pair. A failure throws ScenarioError, which propagates through
// apply to scenario_poll.
Credential new_credential(const std::string &rp_id, Bytes user_id, Bytes id, int cred_protect, bool hmac_secret)
{
    Credential c;
    c.rp_id = rp_id;
    c.user_id = std::move(user_id);
    c.id = std::move(id);
    c.cred_protect = cred_protect;
    c.hmac_secret = hmac_secret;
    if (!p256_generate(c.priv, c.pub))
        throw ScenarioError("cannot generate a credential key");
    return c;
}

// The maker's credentials as the maker writes them: the factory credential,
// then (unless missing) the marker over its public key.
void seed_maker_credentials(Device &d, ScenarioKey::Marker marker, const Maker &maker)
{
    // The maker's old credentials go first, so a marker change replaces them instead of adding
    // more, and "none" leaves neither kind on the key.
    std::erase_if(d.creds, [&](const Credential &c) {
        return c.rp_id == maker.factory_rp_id || c.rp_id == maker.marker_rp_id;
    });
    if (marker == ScenarioKey::Marker::None)
        return;
    // A random 32-byte user id, a 16-byte credential id, credProtect 1 and hmac-secret on.
    Credential factory = new_credential(maker.factory_rp_id, random_bytes(32), random_bytes(16), 1, true);
    // The message is taken before factory is moved into the store, because the move can leave
    // factory.pub empty.
    const Bytes message = marker_message(maker, factory.pub);
    store_credential_locked(d, std::move(factory));
    if (marker == ScenarioKey::Marker::Missing)
        return;
    Bytes signer_priv = maker.priv;
    Bytes signer_pub = maker.pub;
    // For "forged", the same message is signed by a freshly generated key instead of the maker's,
    // so the signature does not come from the maker key.
    if (marker == ScenarioKey::Marker::Forged && !p256_generate(signer_priv, signer_pub))
        throw ScenarioError("cannot generate a stranger's key");
    Bytes signature;
    if (!p256_sign_raw(signer_priv, signer_pub, message, signature))
        throw ScenarioError("cannot sign the marker");
    // The marker credential carries the 64-byte r||s signature in its user id field, with a random
    // 16-byte credential id.
    store_credential_locked(d, new_credential(maker.marker_rp_id, std::move(signature), random_bytes(16), 1, false));
}

void seed_credentials(Device &d, const ScenarioKey &key)
{
    // value_or evaluates random_bytes even when the file gave an id; the drawn bytes are then
    // simply discarded.
    for (const ScenarioCredential &c : key.credentials)
        store_credential_locked(d, new_credential(c.rp_id, c.user_id.value_or(random_bytes(32)),
                                                  c.id.value_or(random_bytes(16)), c.cred_protect, c.hmac_secret));
}

// Applies key to d; old is what the file said last time (nullptr for a key
// seen for the first time), so only edited fields change.
void apply_key(Device &d, const ScenarioKey &key, const ScenarioKey *old, const Maker &maker)
{
    // Descriptive fields always follow the file. Every later field changes only when it differs
    // from old, so a PIN the program set survives until the file's own "pin" value changes.
    d.product = key.product;
    d.manufacturer = key.manufacturer;
    d.vendor = key.vendor;
    d.product_id = key.product_id;
    if (old == nullptr || old->pin != key.pin)
        d.pin = key.pin;
    if (old == nullptr || old->retries != key.retries)
        d.retries = key.retries;
    // The two lengths are copied together, so the device always gets a pair that parse_key already
    // checked for minimum ≤ maximum.
    if (old == nullptr || old->minpinlen != key.minpinlen || old->maxpinlen != key.maxpinlen) {
        d.minpinlen = key.minpinlen;
        d.maxpinlen = key.maxpinlen;
    }
    if (old == nullptr || old->touch_mode != key.touch_mode || old->touch_polls != key.touch_polls) {
        d.touch_mode = key.touch_mode;
        d.touch_polls = key.touch_polls;
        // The poll counter restarts so a new setting of, e.g., 3 polls counts 3 from now and
        // ignores polls already seen.
        d.touch_polls_seen = 0;
    }
    if (old == nullptr || old->marker != key.marker)
        seed_maker_credentials(d, key.marker, maker);
    // Credentials are seeded only when a key is first seen; editing "credentials" later does not
    // touch a key that is already known.
    if (old == nullptr)
        seed_credentials(d, key);
}

void apply(const Scenario &scenario)
{
    auto &records = g_state.scenario.keys;
    std::set<std::string> listed;
    for (const ScenarioKey &key : scenario.keys) {
        listed.insert(key.path);
        Device *d = g_state.find(key.path);
        auto record = records.find(key.path);
        const ScenarioKey *old = record != records.end() ? &record->second.key : nullptr;
        // A path the simulator does not know is plugged in and treated as new even if a record
        // exists, so everything, credentials included, is seeded.
        if (d == nullptr) {
            d = &plug_in_locked(key.path);
            old = nullptr;
        } else if (old == nullptr ? !d->plugged
                                  : !record->second.listed || old->plug_generation != key.plug_generation) {
            // Without a record, a device added by other means is replugged only if it is
            // unplugged. With a record, a replug happens when a dropped key comes back or
            // "plugGeneration" differs (e.g. 3 then 4).
            replug_locked(*d);
        }
        apply_key(*d, key, old, scenario.maker);
        // The whole key, as now listed, becomes the baseline that the next edit is compared
        // against.
        records[key.path] = ScenarioRecord{key, true};
    }
    // A key listed last time but missing now is handled once: listed becomes false so later polls
    // skip it, and a return goes through the replug branch above.
    for (auto &[path, record] : records) {
        if (listed.count(path) != 0 || !record.listed)
            continue;
        record.listed = false;
        // The device may already be unplugged by other means, in which case nothing is done.
        if (Device *d = g_state.find(path); d != nullptr && d->plugged)
            unplug_locked(*d);
    }
}

std::string read_file(const std::string &file)
{
    std::error_code ec;
    // Checked through metadata first, so an oversized file is refused without being read into
    // memory.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec)
        fail("", "cannot be read: " + ec.message());
    if (size > kMaxFileBytes)
        fail("", "is larger than 1 MiB");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail("", std::string("cannot be read: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Expected to run with g_mu held, since it reads and changes g_state.
void scenario_poll()
{
    const char *named = std::getenv(kEnvironmentVariable);
    // With the variable unset or empty, nothing happens and the keys are left alone.
    if (named == nullptr || *named == '\0')
        return;
    ScenarioTracker &t = g_state.scenario;
    struct stat st {};
    // A missing file is also a state: exists is false and all fields zero, so it is reported once
    // and then ignored until it appears.
    const bool exists = ::stat(named, &st) == 0;
    const int64_t mtime_ns = exists ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
    const uint64_t inode = exists ? uint64_t(st.st_ino) : 0;
    const int64_t size = exists ? int64_t(st.st_size) : 0;
    // All five must match to skip. A rewrite within the same mtime tick usually changes the size,
    // and a file renamed over the old one has a new inode.
    if (t.seen && t.file == named && t.exists == exists && t.inode == inode && t.size == size &&
        t.mtime_ns == mtime_ns)
        return;
    // The tracker is updated before parsing, so a broken file prints its one line once instead of
    // on every poll, until it changes again.
    t.seen = true;
    t.file = named;
    t.exists = exists;
    t.inode = inode;
    t.size = size;
    t.mtime_ns = mtime_ns;
    try {
        // The name is also passed as a path so "privateKeyFile" resolves beside the scenario file.
        apply(parse_scenario(read_file(named), named));
    } catch (const std::exception &e) {
        // Reached by read, parse and seeding errors alike; devices already changed by apply before
        // a throw keep those changes.
        std::fprintf(stderr, "simfido: scenario %s: %s; keys left as they were\n", named, e.what());
        std::fflush(stderr);
    }
}

}  // namespace sim
