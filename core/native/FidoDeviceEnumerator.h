#pragma once

#include <string>
#include <vector>

#include "abstractions/DeviceRecords.h"
#include "abstractions/IFidoDevice.h"

namespace tavix {

// Lists the FIDO HID devices that libfido2 sees, without opening any.
struct FidoDeviceEnumerator {
    static constexpr std::size_t kMaxDevices = 64;
    // Never fails: every failure gives an empty list.
    static std::vector<DeviceEntry> EnumerateDevicePaths();
};

class MacFidoDeviceEnumeratorAdapter final : public IFidoDeviceEnumerator {
public:
    std::vector<DeviceEntry> EnumerateDevicePaths() override { return FidoDeviceEnumerator::EnumerateDevicePaths(); }
};

// Decides by its product string whether a device is one of the maker's models.
struct PelmoDevicePolicy {
    // Trims the product string and looks it up in the configured set (exact,
    // case-sensitive).
    static bool IsAllowed(const DeviceEntry& entry);
    // Same, against a given set (the configured one is read once).
    static bool IsAllowed(const DeviceEntry& entry, const std::vector<std::string>& allowed);
};

}  // namespace tavix
