/*
 * Lists the maker's connected keys and drives the two rescue steps against one of them.
 * GetCandidatesAsync filters the enumerator's entries through PelmoDevicePolicy without opening
 * any device. BeginAsync and CompleteAsync run DoBegin and DoComplete on RunServiceOperation. Both
 * pass a step body to Run, which opens a fresh session, attaches cancellation and builds a
 * TavixRescuer. Run turns every exception into a TavixRescueOutcome, then cancels pending work and
 * disposes the session. Each step also records the key's status in TavixKeyRegistry.
 */
#include "services/FidoRescueService.h"

#include <fmt/format.h>

#include <sstream>

#include "abstractions/ExceptionText.h"
#include "native/FidoDeviceEnumerator.h"
#include "services/TavixKeyRegistry.h"
#include "services/TavixRescueCode.h"

namespace tavix {

namespace {

// An all-whitespace or empty text gives an empty string. For "  Key \n", first is 2 and the last
// non-blank index is 4, so substr(2, 3) gives "Key".
std::string Trim(const std::string& text) {
    constexpr const char* kWhite = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kWhite);
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

// "CryptoError" for tavix::CryptoError.
std::string ShortTypeName(const std::exception& e) {
    const std::string name = ExceptionTypeName(e);
    // The search for "::" is bounded by the first '<', so scopes inside template arguments are
    // ignored. For "a::B<c::D>", '<' is at 4, rfind finds "::" at 1, and the result is "B<c::D>".
    // Without '<', find gives npos and the whole name is searched.
    const auto scope = name.rfind("::", name.find('<'));
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

TavixRescueOutcome Failed(TavixRescueError error, bool cardModified, std::string detail) {
    // A failed step carries no state and no request code.
    return {std::nullopt, std::nullopt, error, cardModified, std::move(detail)};
}

// An absent text prints as "null" in ToString.
std::string Optional(const std::optional<std::string>& text) { return text.value_or("null"); }

}  // namespace

std::string ToString(const RescueCandidate& candidate) {
    return fmt::format("RescueCandidate {{ Path = {}, ProductName = {}, VendorId = {}, ProductId = {} }}",
                       candidate.Path, candidate.ProductName, candidate.VendorId, candidate.ProductId);
}

std::string ToString(const TavixRescueOutcome& outcome) {
    return fmt::format(
        "TavixRescueOutcome {{ State = {}, RequestCode = {}, Error = {}, CardModified = {}, Detail = {}, "
        "IsSuccess = {} }}",
        outcome.State ? ToString(*outcome.State) : "null", Optional(outcome.RequestCode),
        outcome.Error ? ToString(*outcome.Error) : "null", outcome.CardModified, Optional(outcome.Detail),
        outcome.IsSuccess());
}

FidoRescueService::FidoRescueService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                                     std::shared_ptr<IFidoDeviceEnumerator> enumerator,
                                     std::vector<Bytes> trustedKeys)
    : logger_(std::move(logger)),
      sessionFactory_(std::move(sessionFactory)),
      enumerator_(std::move(enumerator)),
      trustedKeys_(std::move(trustedKeys)) {}

std::future<std::vector<RescueCandidate>> FidoRescueService::GetCandidatesAsync(std::stop_token token) {
    // The body ignores the token; only RunServiceOperation sees it, since listing opens no device.
    return RunServiceOperation(token, [this] { return DoGetCandidates(); });
}

std::future<TavixRescueOutcome> FidoRescueService::BeginAsync(RescueCandidate candidate, ProgressReporter progress,
                                                              std::stop_token token) {
    // The candidate and progress are moved into the lambda; this is captured, so the service must
    // outlive the future.
    return RunServiceOperation(token, [this, candidate = std::move(candidate), progress = std::move(progress), token] {
        return DoBegin(candidate, progress, token);
    });
}

std::future<TavixRescueOutcome> FidoRescueService::CompleteAsync(std::string path, std::string rescueCode,
                                                                 ProgressReporter progress, std::stop_token token) {
    return RunServiceOperation(token, [this, path = std::move(path), rescueCode = std::move(rescueCode),
                                       progress = std::move(progress), token] {
        return DoComplete(path, rescueCode, progress, token);
    });
}

std::vector<RescueCandidate> FidoRescueService::DoGetCandidates() {
    std::vector<RescueCandidate> candidates;
    for (const DeviceEntry& entry : enumerator_->EnumerateDevicePaths()) {
        if (PelmoDevicePolicy::IsAllowed(entry)) {
            // The product name is trimmed here because DoBegin derives the product code from it.
            candidates.push_back({entry.Path, Trim(entry.ProductName), entry.VendorId, entry.ProductId});
        }
    }
    return candidates;
}

TavixRescueOutcome FidoRescueService::DoBegin(const RescueCandidate& candidate, const ProgressReporter& progress,
                                              std::stop_token token) {
    const std::string& path = candidate.Path;
    const std::uint8_t productCode = TavixRescueCode::ProductCode(candidate.ProductName);
    // The step label only appears in Run's log lines.
    return Run(path, "開始", progress, token, [&](TavixRescuer& rescuer) {
        const TavixRescueStart start = rescuer.Begin(trustedKeys_, productCode, token);
        logger_->info("救援：{State} reset={Reset} {Path}", fmt::arg("State", ToString(start.State)),
                      fmt::arg("Reset", start.CardWasReset), fmt::arg("Path", path));
        // A key awaiting its code has no valid marker: hidden from the listings until it is rescued.
        TavixKeyRegistry::Set(path, start.State == TavixRescueState::AlreadyTavixKey ? TavixKeyStatus::Verified
                                                                                     : TavixKeyStatus::NotTavixKey);
        // Error stays empty, so the outcome counts as success even when the key now awaits its
        // code. CardModified mirrors whether the card was reset.
        return TavixRescueOutcome{start.State, start.RequestCode, std::nullopt, start.CardWasReset, std::nullopt};
    });
}

TavixRescueOutcome FidoRescueService::DoComplete(const std::string& path, const std::string& rescueCode,
                                                 const ProgressReporter& progress, std::stop_token token) {
    // A mistyped code is refused before the key is opened.
    try {
        // The parsed value is discarded; the call only validates the code, and Complete receives
        // the raw string again.
        TavixRescuer::ParseResponse(rescueCode);
    } catch (const TavixRescueException& e) {
        logger_->info("救援碼格式錯誤：{Error} {Message}", fmt::arg("Error", ToString(e.Error())),
                      fmt::arg("Message", e.what()));
        // cardModified is false because the key was never opened; the native code is 0.
        return Failed(e.Error(), false, TavixErrorDetail::Format(std::string(ToString(e.Error())), 0));
    }
    return Run(path, "輸入救援碼", progress, token, [&](TavixRescuer& rescuer) {
        rescuer.Complete(trustedKeys_, rescueCode, token);
        // Complete throws on failure, so the key is marked Verified only after the marker was
        // written.
        TavixKeyRegistry::Set(path, TavixKeyStatus::Verified);
        logger_->info("救援完成：{Path}", fmt::arg("Path", path));
        return TavixRescueOutcome{TavixRescueState::Completed, std::nullopt, std::nullopt, true, std::nullopt};
    });
}

TavixRescueOutcome FidoRescueService::Run(const std::string& path, const std::string& step,
                                          const ProgressReporter& progress, std::stop_token token, const Body& body) {
    std::unique_ptr<IFidoDeviceSession> session;
    TavixRescueOutcome outcome;
    try {
        session = sessionFactory_->Open(path, -1);
        // Declared inside the try block, the registration is gone before any catch handler or the
        // disposal below runs.
        const CancelRegistration registration(token, *session);
        TavixRescuer rescuer(*session, progress);
        outcome = body(rescuer);
    } catch (const TavixRescueException& e) {
        logger_->warn("救援（{Step}）失敗：{Error} modified={Modified}\n{Exception}", fmt::arg("Step", step),
                      fmt::arg("Error", ToString(e.Error())), fmt::arg("Modified", e.CardModified()),
                      fmt::arg("Exception", ExceptionFullText(e)));
        // A failure that left the key untouched keeps its previous registry status; only a changed
        // key is marked NotTavixKey.
        if (e.CardModified()) {
            TavixKeyRegistry::Set(path, TavixKeyStatus::NotTavixKey);
        }
        outcome = Failed(e.Error(), e.CardModified(),
                         TavixErrorDetail::Format(std::string(ToString(e.Error())), e.NativeCode()));
    } catch (const OperationCanceledException&) {
        // Cancellation becomes an outcome with Error Cancelled rather than propagating to the
        // caller.
        outcome = {std::nullopt, std::nullopt, TavixRescueError::Cancelled, false, std::nullopt};
    } catch (const FidoException& e) {
        logger_->error("救援（{Step}）FidoException，Path={Path}\n{Exception}", fmt::arg("Step", step),
                       fmt::arg("Path", path), fmt::arg("Exception", ExceptionFullText(e)));
        outcome = Failed(TavixRescueError::ReadFailed, false, TavixErrorDetail::Format("ReadFailed", e.NativeCode()));
    } catch (const std::exception& e) {
        logger_->error("救援（{Step}）發生例外，Path={Path}\n{Exception}", fmt::arg("Step", step),
                       fmt::arg("Path", path), fmt::arg("Exception", ExceptionFullText(e)));
        // Without a native code, the detail names only the exception's short type.
        outcome = Failed(TavixRescueError::ReadFailed, false, "ReadFailed — " + ShortTypeName(e));
    }
    // Pending work is cancelled before disposal, and its failures are swallowed because the
    // outcome is already settled.
    if (session) {
        try {
            session->CancelPending();
        } catch (...) {
        }
    }
    DisposeQuietly(session);
    return outcome;
}

}  // namespace tavix
