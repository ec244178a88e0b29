#pragma once

#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "abstractions/IFidoDevice.h"
#include "services/ServiceFrame.h"
#include "services/TavixResetKey.h"

namespace tavix {

struct UnlockOutcome {
    FidoResult Result;
    bool NotTavixKey = false;

    bool IsSuccess() const { return Result.IsSuccess && !NotTavixKey; }
};

std::string ToString(const UnlockOutcome& outcome);

// Unlocks a key by touch; when the brand rules apply the key must first show
// a valid marker, and a key that does not is refused and remembered.
class FidoPresenceService {
public:
    FidoPresenceService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                        TavixResetPolicy policy);

    // Lets cancellation (before the session opens or during the marker read)
    // pass as OperationCanceledException.
    std::future<UnlockOutcome> VerifyTouchAsync(std::string path, std::int32_t timeoutMs, std::stop_token token = {});
    UnlockOutcome DoVerify(const std::string& path, std::int32_t timeoutMs, std::stop_token token);

private:
    Logger logger_;
    std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory_;
    TavixResetPolicy policy_;
};

}  // namespace tavix
