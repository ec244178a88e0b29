/*
 * Turns each TavixResetError kind into the exact spelling of its enumerator, through a switch that
 * lists every named value.
 */
#include "services/TavixResetError.h"

namespace tavix {

std::string_view ToString(TavixResetError kind) {
    switch (kind) {
        case TavixResetError::NoTrustedKeys: return "NoTrustedKeys";
        case TavixResetError::ResetKeyUnavailable: return "ResetKeyUnavailable";
        case TavixResetError::ReadFailed: return "ReadFailed";
        case TavixResetError::NoMarker: return "NoMarker";
        case TavixResetError::NotVerified: return "NotVerified";
        case TavixResetError::ResetWindowExpired: return "ResetWindowExpired";
        case TavixResetError::TouchTimeout: return "TouchTimeout";
        case TavixResetError::Cancelled: return "Cancelled";
        case TavixResetError::ResetFailed: return "ResetFailed";
        case TavixResetError::RewriteFailedRetryable: return "RewriteFailedRetryable";
        case TavixResetError::RewriteFailed: return "RewriteFailed";
    }
    // Reached only for an integer cast into the enum outside its eleven named values.
    return "Unknown";
}

}  // namespace tavix
