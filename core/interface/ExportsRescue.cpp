// The rescue of a key that lost its marker: candidates, begin and complete.
#include <string>
#include <utility>
#include <vector>

#include "interface/BridgeSupport.h"
#include "interface/Exports.h"
#include "interface/ExportsFrame.h"
#include "services/FidoRescueService.h"
#include "services/TavixMarker.h"
#include "tavix_core.h"

namespace tavix {

// Builds a fresh service on each call from the process-wide logger, session factory and
// enumerator. Those exist only after the static set-up, which GuardedCall runs before the body.
FidoRescueService Exports::NewRescueService() {
    return FidoRescueService(DiscardLogger(), SessionFactory(), Enumerator(),
                             TavixMarker::TrustedKeys());
}

// Ok comes from IsSuccess. State and Error become their text names when present and stay absent
// otherwise; the request code, card-modified flag and detail are copied as they are. The result is
// a newly allocated UTF-8 string that the caller frees.
char* Exports::SerializeRescue(const TavixRescueOutcome& outcome) {
    RescueOutcomeDto document;
    document.Ok = outcome.IsSuccess();
    if (outcome.State) {
        document.State = std::string(ToString(*outcome.State));
    }
    document.RequestCode = outcome.RequestCode;
    if (outcome.Error) {
        document.Error = std::string(ToString(*outcome.Error));
    }
    document.CardModified = outcome.CardModified;
    document.Detail = outcome.Detail;
    return AllocDocument(document);
}

// The body blocks on the service's future. On any failure, a line goes to standard error and the
// caller gets an empty JSON array instead of a failure document.
char* Exports::RescueCandidates() noexcept {
    return GuardedCall(
        "RescueCandidates",
        [] {
            FidoRescueService service = NewRescueService();
            const std::vector<RescueCandidate> candidates = service.GetCandidatesAsync().get();
            std::vector<RescueCandidateDto> documents;
            documents.reserve(candidates.size());
            for (const RescueCandidate& c : candidates) {
                // Only the path, product name, and vendor and product ids reach the document.
                documents.push_back(RescueCandidateDto{c.Path, c.ProductName, c.VendorId, c.ProductId});
            }
            return AllocDocument(documents);
        },
        [](const CaughtFailure&) { return BridgeSupport::AllocUtf8("[]"); });
}

char* Exports::RescueBegin(const char* path, const char* productName) noexcept {
    return GuardedCall(
        "RescueBegin",
        [&] {
            RescueCandidate candidate;
            // The path is read as required and the product name as optional; anything either read
            // throws ends in the rescue failure document.
            candidate.Path = BridgeSupport::ReadRequiredUtf8(path, "path");
            candidate.ProductName = BridgeSupport::ReadOptionalUtf8(productName);
            FidoRescueService service = NewRescueService();
            // get() blocks the caller's thread until the begin step ends and rethrows the step's
            // failure, which the guard turns into the rescue failure document.
            return SerializeRescue(service.BeginAsync(std::move(candidate)).get());
        },
        RescueFailure);
}

char* Exports::RescueComplete(const char* path, const char* rescueCode) noexcept {
    return GuardedCall(
        "RescueComplete",
        [&] {
            std::string devicePath = BridgeSupport::ReadRequiredUtf8(path, "path");
            std::string code = BridgeSupport::ReadOptionalUtf8(rescueCode);
            FidoRescueService service = NewRescueService();
            // Same shape as the begin step, with the rescue code in place of the product name.
            return SerializeRescue(service.CompleteAsync(std::move(devicePath), std::move(code)).get());
        },
        RescueFailure);
}

}  // namespace tavix

extern "C" {

// These only forward. The Exports functions are noexcept and catch all failures, so no exception
// crosses the C boundary.
char* tavix_core_rescue_candidates(void) { return tavix::Exports::RescueCandidates(); }
char* tavix_core_rescue_begin(const char* path, const char* product_name) {
    return tavix::Exports::RescueBegin(path, product_name);
}
char* tavix_core_rescue_complete(const char* path, const char* rescue_code) {
    return tavix::Exports::RescueComplete(path, rescue_code);
}

}  // extern "C"
