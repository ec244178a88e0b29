#pragma once

#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "abstractions/IFidoDevice.h"
#include "abstractions/SecurePin.h"
#include "services/ServiceFrame.h"

namespace tavix {

// Sets a first PIN, changes it, and reads the remaining PIN attempts. The PIN
// holders stay the caller's: they must outlive the returned future, and the
// caller wipes them afterwards.
class FidoPinService {
public:
    FidoPinService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory);

    std::future<FidoResult> SetPinAsync(std::string path, const SecurePin& newPin, std::stop_token token = {});
    std::future<FidoResult> ChangePinAsync(std::string path, const SecurePin& currentPin, const SecurePin& newPin,
                                           std::stop_token token = {});
    std::future<FidoResultOf<std::int32_t>> GetRetryCountAsync(std::string path, std::stop_token token = {});

    FidoResult DoSetOrChangePin(const std::string& path, const SecurePin& newPin, const SecurePin* currentPin);
    FidoResultOf<std::int32_t> DoGetRetryCount(const std::string& path);

private:
    Logger logger_;
    std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory_;
};

}  // namespace tavix
