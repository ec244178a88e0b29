#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "services/TavixProcedureException.h"

namespace tavix {

// Kinds of failure of the marker procedures (reading, reset and rewrite). The
// names are what the C interface reports and what the application's text keys
// are built from.
enum class TavixResetError : std::int32_t {
    NoTrustedKeys = 0,
    ResetKeyUnavailable = 1,
    ReadFailed = 2,
    NoMarker = 3,
    NotVerified = 4,
    ResetWindowExpired = 5,
    TouchTimeout = 6,
    Cancelled = 7,
    ResetFailed = 8,
    RewriteFailedRetryable = 9,
    RewriteFailed = 10,
};

// The kind's name ("ReadFailed"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TavixResetError kind);

// A failure of reading or writing the maker's credentials.
class TavixResetException : public TavixProcedureException<TavixResetError> {
public:
    using TavixProcedureException::TavixProcedureException;
};

}  // namespace tavix
