#pragma once

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "abstractions/IFidoDevice.h"
#include "services/ServiceFrame.h"
#include "services/TavixResetKey.h"

namespace tavix {

struct DeviceCapabilities {
    bool SupportsCredman = false;
    bool SupportsPin = true;
    bool HasPin = false;
    std::int32_t MaxPinLength = 63;
    std::int32_t MinPinLength = 4;
    std::optional<std::int64_t> ExistingCredentials;
    std::optional<std::int64_t> RemainingCredentials;
    std::string CtapVersion = "CTAP2";
    bool SupportsBiometrics = false;

    bool operator==(const DeviceCapabilities&) const = default;
};

std::string ToString(const DeviceCapabilities& capabilities);

// One listed key.
struct FidoDeviceInfo {
    static constexpr const char* kProductName = "TAVIX Key";

    std::string Path;
    std::string ProductName;
    std::string Manufacturer;
    std::int16_t VendorId = 0;
    std::int16_t ProductId = 0;
    bool IsFido2 = false;
    DeviceCapabilities Capabilities;
    bool TavixPending = false;

    // ProductName, or Path when the name is empty or only white space.
    std::string DisplayName() const;

    bool operator==(const FidoDeviceInfo&) const = default;
};

std::string ToString(const FidoDeviceInfo& info);

// Lists the maker's connected keys: the full listing opens each allowed key
// (checking its marker when the brand rules apply) and reads its
// capabilities; the manifest listing opens nothing.
class FidoDeviceService {
public:
    static constexpr std::int32_t kGateWaitMs = 2000;

    FidoDeviceService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                      std::shared_ptr<IFidoDeviceEnumerator> enumerator, TavixResetPolicy policy);

    static const DeviceCapabilities& DefaultCapabilities();

    // Lets cancellation pass as OperationCanceledException.
    std::future<std::vector<FidoDeviceInfo>> EnumerateDevicesAsync(std::stop_token token = {});
    std::future<std::vector<FidoDeviceInfo>> GetManifestDevicesAsync(std::stop_token token = {},
                                                                     bool includeUnknown = true);

    std::vector<DeviceEntry> AllowedEntries(bool includeUnknown);
    std::vector<FidoDeviceInfo> DoEnumerate(std::stop_token token);
    std::vector<FidoDeviceInfo> DoManifest(bool includeUnknown);
    bool PassesTavixCheck(IFidoDeviceSession& session, const std::string& path, std::stop_token token);
    static DeviceCapabilities BuildCapabilities(IFidoDeviceSession& session);

private:
    Logger logger_;
    std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory_;
    std::shared_ptr<IFidoDeviceEnumerator> enumerator_;
    TavixResetPolicy policy_;
};

}  // namespace tavix
