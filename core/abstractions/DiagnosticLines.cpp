/*
 * Decides, under one lock, whether a diagnostic reason is new to the process and writes its line
 * to standard error only then.
 */
#include "abstractions/DiagnosticLines.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace tavix::diagnostics {

namespace {

constexpr std::size_t kMaxReasons = 64;

std::mutex g_lock;
std::set<std::string, std::less<>> g_reported;

}  // namespace

bool FirstReport(std::string_view reason) {
    std::lock_guard guard(g_lock);
    if (g_reported.find(reason) != g_reported.end()) {
        return false;
    }
    // At the 64-reason cap, new reasons are not stored, so each repeat of them returns true again;
    // reasons already stored still return false.
    if (g_reported.size() < kMaxReasons) {
        g_reported.emplace(reason);
    }
    return true;
}

void WriteOnce(std::string_view reason, std::string_view line) noexcept {
    try {
        if (!FirstReport(reason)) {
            return;
        }
        std::string text(line);
        if (text.empty() || text.back() != '\n') {
            text.push_back('\n');
        }
        // The line and its added break go out in a single fwrite and are flushed at once.
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Nothing else can be reported when not even the line can be built.
    }
}

}  // namespace tavix::diagnostics
