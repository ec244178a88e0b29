/*
 * Lists FIDO devices through libfido2's device-info manifest without opening any, and decides from
 * a device's product string whether it is in the allowed set from core settings.
 * EnumerateDevicePaths allocates a list of kMaxDevices slots, copies each listed entry's path,
 * names and ids into DeviceEntry records, and frees the list on every path out; a failure at any
 * step gives an empty result. The policy trims the product string and looks for an exact match.
 */
#include "native/FidoDeviceEnumerator.h"

#include <algorithm>
#include <set>

#include "abstractions/CoreSettings.h"
#include "native/FidoNative.h"

namespace tavix {

namespace {

// libfido2 can hand back a null string for a field; it is replaced by the fallback, so a device
// with no product string is listed as "Unknown Device".
std::string ReadText(const char* text, const char* fallback) { return text != nullptr ? text : fallback; }

// An empty or all-white-space text gives an empty string; " Key \n" gives "Key".
std::string TrimWhiteSpace(const std::string& text) {
    constexpr const char* kWhite = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhite);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<DeviceEntry> FidoDeviceEnumerator::EnumerateDevicePaths() {
    std::vector<DeviceEntry> entries;
    fido_dev_info_t* list = nullptr;
    try {
        list = FidoNative::fido_dev_info_new(kMaxDevices);
        // A failed allocation gives an empty list, and there is nothing to free.
        if (list == nullptr) {
            return entries;
        }
        std::size_t found = 0;
        const int status = FidoNative::fido_dev_info_manifest(list, kMaxDevices, &found);
        if (status == FIDO_OK) {
            // The count is clamped to the allocated size, so the index never passes the list even
            // if the reported count is larger.
            found = std::min(found, kMaxDevices);
            for (std::size_t i = 0; i < found; ++i) {
                const fido_dev_info_t* entry = FidoNative::fido_dev_info_ptr(list, i);
                if (entry == nullptr) {
                    continue;
                }
                DeviceEntry device;
                device.Path = ReadText(FidoNative::fido_dev_info_path_ptr(entry), "");
                device.ProductName = ReadText(FidoNative::fido_dev_info_product_string_ptr(entry), "Unknown Device");
                device.Manufacturer = ReadText(FidoNative::fido_dev_info_manufacturer_string_ptr(entry), "");
                device.VendorId = FidoNative::fido_dev_info_vendor(entry);
                device.ProductId = FidoNative::fido_dev_info_product(entry);
                entries.push_back(std::move(device));
            }
        }
    } catch (...) {
        // A failure part-way drops any entries already collected, so the caller gets either a full
        // list or an empty one.
        entries.clear();
    }
    // Freeing runs after the try block, so the list is released on success and after a caught
    // failure alike; an error while freeing is ignored.
    if (list != nullptr) {
        try {
            FidoNative::fido_dev_info_free(&list, kMaxDevices);
        } catch (...) {
            // nothing more to release
        }
    }
    return entries;
}

bool PelmoDevicePolicy::IsAllowed(const DeviceEntry& entry, const std::vector<std::string>& allowed) {
    const std::string product = TrimWhiteSpace(entry.ProductName);
    return std::find(allowed.begin(), allowed.end(), product) != allowed.end();
}

bool PelmoDevicePolicy::IsAllowed(const DeviceEntry& entry) {
    // The function-local static reads the settings once, on the first call in the process; later
    // changes to the settings are not seen here.
    static const std::vector<std::string> allowed = CoreSettings::Current().AllowedProductStrings;
    return IsAllowed(entry, allowed);
}

}  // namespace tavix
