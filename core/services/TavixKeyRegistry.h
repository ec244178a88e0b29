#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

enum class TavixKeyStatus : std::int32_t {
    // A and a valid marker were found (or written) on the key at this path.
    Verified = 0,
    // The key at this path is not (or no longer) a Tavix key.
    NotTavixKey = 1,
    // The key refused a silent read; unknown until a touch verification.
    NeedsTouch = 2,
};

// The value's name ("NeedsTouch"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TavixKeyStatus status);

// Process-wide memory of what is known about each connected key, by device
// path (compared ignoring ASCII letter case). Nothing is persisted; entries
// leave only through Prune. Thread-safe.
class TavixKeyRegistry {
public:
    static std::optional<TavixKeyStatus> Get(std::string_view path);
    static void Set(std::string_view path, TavixKeyStatus status);
    // Removes every entry whose path is not among the present paths.
    static void Prune(const std::vector<std::string>& presentPaths);
};

}  // namespace tavix
