#pragma once

#include <string_view>

namespace tavix::diagnostics {

// Lines on standard error that describe a lasting condition (a settings file
// that is refused, a libfido2 that cannot be loaded) are written once per
// process: the application retries on every poll, and the same line every
// 2.5 s would bury everything else.

// True the first time reason is given in this process. Once many distinct
// reasons are recorded, every further one counts as first (nothing more is
// kept).
bool FirstReport(std::string_view reason);

// Writes line to standard error in one write, unless reason was reported
// before. A line break is added when line has none at its end.
void WriteOnce(std::string_view reason, std::string_view line) noexcept;
// The same where the line is its own reason.
inline void WriteOnce(std::string_view line) noexcept { WriteOnce(line, line); }

}  // namespace tavix::diagnostics
