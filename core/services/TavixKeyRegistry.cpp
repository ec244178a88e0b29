/*
 * Keeps a process-wide map from device path to TavixKeyStatus behind a single mutex. Get reads an
 * entry, Set inserts or overwrites one, and Prune drops paths that are no longer present. The
 * map's comparator ignores ASCII letter case, so two spellings of a path that differ only in case
 * share one entry.
 */
#include "services/TavixKeyRegistry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

namespace tavix {

namespace {

// Device paths are compared ordinally, ignoring ASCII letter case.
struct CaseInsensitiveLess {
    using is_transparent = void;
    // The transparent comparator lets find and contains take a string_view without building a
    // std::string. Characters pass through unsigned char because toupper needs a non-negative
    // value.
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
        });
    }
};

struct Registry {
    std::mutex lock;
    std::map<std::string, TavixKeyStatus, CaseInsensitiveLess> entries;
};

Registry& Instance() {
    // A function-local static is constructed on first use, and C++ makes that initialization
    // thread-safe.
    static Registry registry;
    return registry;
}

}  // namespace

std::string_view ToString(TavixKeyStatus status) {
    switch (status) {
        case TavixKeyStatus::Verified: return "Verified";
        case TavixKeyStatus::NotTavixKey: return "NotTavixKey";
        case TavixKeyStatus::NeedsTouch: return "NeedsTouch";
    }
    // Reached only by a value outside the enumeration.
    return "Unknown";
}

std::optional<TavixKeyStatus> TavixKeyRegistry::Get(std::string_view path) {
    Registry& registry = Instance();
    std::lock_guard guard(registry.lock);
    const auto found = registry.entries.find(path);
    if (found == registry.entries.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TavixKeyRegistry::Set(std::string_view path, TavixKeyStatus status) {
    Registry& registry = Instance();
    std::lock_guard guard(registry.lock);
    // An existing entry keeps the spelling it was first stored with. A new path is copied into an
    // owned string.
    const auto found = registry.entries.find(path);
    if (found != registry.entries.end()) {
        found->second = status;
    } else {
        registry.entries.emplace(std::string(path), status);
    }
}

void TavixKeyRegistry::Prune(const std::vector<std::string>& presentPaths) {
    // The set only views the caller's strings and is built before the lock is taken. An empty list
    // removes every entry.
    const std::set<std::string_view, CaseInsensitiveLess> present(presentPaths.begin(), presentPaths.end());
    Registry& registry = Instance();
    std::lock_guard guard(registry.lock);
    std::erase_if(registry.entries, [&](const auto& entry) { return !present.contains(entry.first); });
}

}  // namespace tavix
