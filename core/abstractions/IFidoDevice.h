#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "abstractions/DeviceRecords.h"
#include "abstractions/SecurePin.h"

namespace tavix {

// One open device session. Operations return native status codes; only
// opening, use after Dispose and platform failures throw. The opener disposes
// the session on every path (the destructor disposes too).
class IFidoDeviceSession {
public:
    virtual ~IFidoDeviceSession() = default;

    virtual bool IsFido2() = 0;
    virtual bool IsWinHello() = 0;
    virtual bool SupportsCredman() = 0;
    virtual bool SupportsPin() = 0;
    virtual bool HasPin() = 0;
    virtual bool SupportsUv() = 0;

    virtual CborInfo GetCborInfo() = 0;
    // Sets a first PIN (currentPin null) or changes it.
    virtual std::int32_t SetPin(const SecurePin& newPin, const SecurePin* currentPin) = 0;
    virtual std::int32_t GetRetryCount(std::int32_t& retries) = 0;
    virtual std::int32_t Reset(std::int32_t ioTimeoutMs, std::stop_token token) = 0;
    virtual void CancelPending() = 0;
    virtual std::int32_t WaitForTouch(std::int32_t timeLimitMs, std::stop_token token) = 0;
    virtual std::int32_t MakeCredential(const MakeCredentialRequest& request,
                                        std::optional<MakeCredentialResult>& result,
                                        std::stop_token token) = 0;
    virtual std::int32_t GetAssertion(const AssertionRequest& request,
                                      std::vector<AssertionResult>& results,
                                      std::stop_token token) = 0;
    virtual void Dispose() = 0;
};

class IFidoDeviceSessionFactory {
public:
    virtual ~IFidoDeviceSessionFactory() = default;
    // Opens a session on path, waiting at most gateWaitMs for the device gate
    // (-1: without limit). Throws FidoException when the gate stays busy or
    // the device cannot be opened.
    virtual std::unique_ptr<IFidoDeviceSession> Open(const std::string& path, std::int32_t gateWaitMs) = 0;
};

class IFidoDeviceEnumerator {
public:
    virtual ~IFidoDeviceEnumerator() = default;
    virtual std::vector<DeviceEntry> EnumerateDevicePaths() = 0;
};

}  // namespace tavix
