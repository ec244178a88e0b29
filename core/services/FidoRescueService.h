#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "abstractions/Bytes.h"
#include "abstractions/IFidoDevice.h"
#include "services/ServiceFrame.h"
#include "services/TavixCard.h"
#include "services/TavixRescuer.h"

namespace tavix {

// A connected key of one of the maker's models, listed without opening it.
struct RescueCandidate {
    std::string Path;
    // The device's product string, trimmed.
    std::string ProductName;
    std::int16_t VendorId = 0;
    std::int16_t ProductId = 0;

    bool operator==(const RescueCandidate&) const = default;
};

std::string ToString(const RescueCandidate& candidate);

// Where a rescue stands after one of its steps.
struct TavixRescueOutcome {
    // None after a failure.
    std::optional<TavixRescueState> State;
    // After a begin that issued one.
    std::optional<std::string> RequestCode;
    std::optional<TavixRescueError> Error;
    // The key was changed by this step (erased, or a marker written).
    bool CardModified = false;
    // Diagnostic text of a failure.
    std::optional<std::string> Detail;

    bool IsSuccess() const noexcept { return !Error.has_value(); }

    bool operator==(const TavixRescueOutcome&) const = default;
};

std::string ToString(const TavixRescueOutcome& outcome);

// Rescues a key that lost its marker in two calls around the user's exchange
// with the maker: BeginAsync issues the request code, CompleteAsync writes the
// marker from the maker's rescue code. Failures come back as outcomes, and the
// key-status registry follows the step reached (NotTavixKey while the code is
// awaited or after a failure that changed the key, Verified when done).
class FidoRescueService {
public:
    using Body = std::function<TavixRescueOutcome(TavixRescuer&)>;

    FidoRescueService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                      std::shared_ptr<IFidoDeviceEnumerator> enumerator, std::vector<Bytes> trustedKeys);

    // The connected keys of the maker's models, whatever their status; opens none.
    std::future<std::vector<RescueCandidate>> GetCandidatesAsync(std::stop_token token = {});
    // Only the candidate's path and product name are used.
    std::future<TavixRescueOutcome> BeginAsync(RescueCandidate candidate, ProgressReporter progress = nullptr,
                                               std::stop_token token = {});
    std::future<TavixRescueOutcome> CompleteAsync(std::string path, std::string rescueCode,
                                                  ProgressReporter progress = nullptr, std::stop_token token = {});

    std::vector<RescueCandidate> DoGetCandidates();
    TavixRescueOutcome DoBegin(const RescueCandidate& candidate, const ProgressReporter& progress,
                               std::stop_token token);
    TavixRescueOutcome DoComplete(const std::string& path, const std::string& rescueCode,
                                  const ProgressReporter& progress, std::stop_token token);

    // Gives body a rescuer over a fresh session on path and returns its
    // outcome, or the outcome of its failure.
    TavixRescueOutcome Run(const std::string& path, const std::string& step, const ProgressReporter& progress,
                           std::stop_token token, const Body& body);

private:
    Logger logger_;
    std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory_;
    std::shared_ptr<IFidoDeviceEnumerator> enumerator_;
    std::vector<Bytes> trustedKeys_;
};

}  // namespace tavix
