#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavix {

// No retry handle is left: the counter reached the largest 32-bit value.
class RetryHandlesExhausted : public std::overflow_error {
public:
    RetryHandlesExhausted() : std::overflow_error("No retry handle is left for this process.") {}
};

// Integer handles for objects that the C interface keeps between calls.
// Handles are given out from 1 in increasing order and never reused; one
// object (by identity) is held under one handle at most. The lock is held only
// for lookups and changes, never while an entry is used.
template <typename T>
class RetryHandleTable {
public:
    using Entry = std::shared_ptr<T>;

    // The object's handle: the one it already has, else a new one.
    std::int32_t Register(const Entry& entry) {
        std::lock_guard guard(lock_);
        for (const auto& [handle, held] : entries_) {
            if (held == entry) {
                return handle;
            }
        }
        if (nextHandle_ == std::numeric_limits<std::int32_t>::max()) {
            throw RetryHandlesExhausted();
        }
        ++nextHandle_;
        entries_[nextHandle_] = entry;
        return nextHandle_;
    }

    // The entry of a handle, or null when the handle is unknown.
    Entry Find(std::int32_t handle) const {
        std::lock_guard guard(lock_);
        const auto it = entries_.find(handle);
        return it == entries_.end() ? nullptr : it->second;
    }

    // Whether the handle still holds this very object.
    bool Holds(std::int32_t handle, const Entry& entry) const {
        std::lock_guard guard(lock_);
        const auto it = entries_.find(handle);
        return it != entries_.end() && it->second == entry;
    }

    // Removes the handle and returns its entry (null when unknown).
    Entry Take(std::int32_t handle) {
        std::lock_guard guard(lock_);
        const auto it = entries_.find(handle);
        if (it == entries_.end()) {
            return nullptr;
        }
        Entry entry = std::move(it->second);
        entries_.erase(it);
        return entry;
    }

    std::size_t Size() const {
        std::lock_guard guard(lock_);
        return entries_.size();
    }

    // The last handle given out (0 before the first).
    std::int32_t LastHandle() const {
        std::lock_guard guard(lock_);
        return nextHandle_;
    }

    // Tests start the counter near its end.
    void SetLastHandleForTesting(std::int32_t handle) {
        std::lock_guard guard(lock_);
        nextHandle_ = handle;
    }

private:
    mutable std::mutex lock_;
    std::map<std::int32_t, Entry> entries_;
    std::int32_t nextHandle_ = 0;
};

}  // namespace tavix
