/*
 * Builds the list of connected keys in two ways. AllowedEntries filters the enumerator's entries
 * through PelmoDevicePolicy and, when the reset policy is enforced, through verdicts cached in
 * TavixKeyRegistry. DoEnumerate opens each allowed key and drops IsWinHello sessions and keys that
 * fail PassesTavixCheck, which inspects the card only for a path with no cached verdict and stores
 * what it learns. For the keys it keeps, DoEnumerate then reads capabilities. DoManifest opens
 * nothing and fills in defaults, and the Async wrappers run either listing through
 * RunServiceOperation.
 */
#include "services/FidoDeviceService.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "abstractions/ExceptionText.h"
#include "native/FidoDeviceEnumerator.h"
#include "services/TavixCard.h"
#include "services/TavixKeyRegistry.h"

namespace tavix {

namespace {

std::string OptionalText(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

const char* BoolText(bool value) { return value ? "True" : "False"; }

// The listed record of an enumerated key; the caller fills in what it learnt.
FidoDeviceInfo InfoFor(const DeviceEntry& entry) {
    // ProductName is always the fixed kProductName, not the name the enumerator reported.
    FidoDeviceInfo info;
    info.Path = entry.Path;
    info.ProductName = FidoDeviceInfo::kProductName;
    info.Manufacturer = entry.Manufacturer;
    info.VendorId = entry.VendorId;
    info.ProductId = entry.ProductId;
    return info;
}

}  // namespace

std::string ToString(const DeviceCapabilities& c) {
    std::ostringstream text;
    text << "DeviceCapabilities { SupportsCredman = " << BoolText(c.SupportsCredman)
         << ", SupportsPin = " << BoolText(c.SupportsPin) << ", HasPin = " << BoolText(c.HasPin)
         << ", MaxPinLength = " << c.MaxPinLength << ", MinPinLength = " << c.MinPinLength
         << ", ExistingCredentials = " << OptionalText(c.ExistingCredentials)
         << ", RemainingCredentials = " << OptionalText(c.RemainingCredentials) << ", CtapVersion = " << c.CtapVersion
         << ", SupportsBiometrics = " << BoolText(c.SupportsBiometrics) << " }";
    return text.str();
}

std::string FidoDeviceInfo::DisplayName() const {
    // std::all_of is true for an empty range, so an empty name also falls back to Path. The
    // unsigned char parameter keeps std::isspace away from negative char values.
    const bool blank = std::all_of(ProductName.begin(), ProductName.end(),
                                   [](unsigned char ch) { return std::isspace(ch) != 0; });
    return blank ? Path : ProductName;
}

std::string ToString(const FidoDeviceInfo& d) {
    std::ostringstream text;
    text << "FidoDeviceInfo { Path = " << d.Path << ", ProductName = " << d.ProductName
         << ", Manufacturer = " << d.Manufacturer << ", VendorId = " << d.VendorId << ", ProductId = " << d.ProductId
         << ", IsFido2 = " << BoolText(d.IsFido2) << ", Capabilities = " << ToString(d.Capabilities)
         << ", TavixPending = " << BoolText(d.TavixPending) << ", DisplayName = " << d.DisplayName() << " }";
    return text.str();
}

FidoDeviceService::FidoDeviceService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                                     std::shared_ptr<IFidoDeviceEnumerator> enumerator, TavixResetPolicy policy)
    : logger_(std::move(logger)),
      sessionFactory_(std::move(sessionFactory)),
      enumerator_(std::move(enumerator)),
      policy_(std::move(policy)) {}

const DeviceCapabilities& FidoDeviceService::DefaultCapabilities() {
    // A function-local static built once on first call; every caller gets a reference to the same
    // defaults.
    static const DeviceCapabilities defaults{};
    return defaults;
}

std::future<std::vector<FidoDeviceInfo>> FidoDeviceService::EnumerateDevicesAsync(std::stop_token token) {
    // The lambda captures this, so the service must outlive the returned future. The token goes
    // both to RunServiceOperation and into DoEnumerate for per-device checks.
    return RunServiceOperation(token, [this, token] { return DoEnumerate(token); });
}

std::future<std::vector<FidoDeviceInfo>> FidoDeviceService::GetManifestDevicesAsync(std::stop_token token,
                                                                                     bool includeUnknown) {
    // DoManifest gets no token; cancellation is left to RunServiceOperation.
    return RunServiceOperation(token, [this, includeUnknown] { return DoManifest(includeUnknown); });
}

std::vector<DeviceEntry> FidoDeviceService::AllowedEntries(bool includeUnknown) {
    std::vector<DeviceEntry> allowed;
    for (DeviceEntry& entry : enumerator_->EnumerateDevicePaths()) {
        if (PelmoDevicePolicy::IsAllowed(entry)) {
            allowed.push_back(std::move(entry));
        }
    }
    // Without enforcement the registry is neither pruned nor consulted, so includeUnknown has no
    // effect.
    if (!policy_.Enforced) {
        return allowed;
    }
    std::vector<std::string> paths;
    paths.reserve(allowed.size());
    for (const DeviceEntry& entry : allowed) {
        paths.push_back(entry.Path);
    }
    TavixKeyRegistry::Prune(paths);
    std::vector<DeviceEntry> kept;
    for (DeviceEntry& entry : allowed) {
        const auto status = TavixKeyRegistry::Get(entry.Path);
        // Keys with no verdict are kept only when includeUnknown is set. Keys with a verdict are
        // kept unless it is NotTavixKey, so Verified and NeedsTouch keys stay.
        if ((!status && includeUnknown) || (status && *status != TavixKeyStatus::NotTavixKey)) {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

std::vector<FidoDeviceInfo> FidoDeviceService::DoEnumerate(std::stop_token token) {
    // Unknown keys are included so that PassesTavixCheck can inspect them and record a verdict.
    const std::vector<DeviceEntry> entries = AllowedEntries(true);
    logger_->debug("fido_dev_info_manifest 偵測到 {Count} 個裝置", fmt::arg("Count", entries.size()));
    std::vector<FidoDeviceInfo> devices;
    for (const DeviceEntry& entry : entries) {
        // Cancellation is checked before each device is opened, and PassesTavixCheck also receives
        // the token.
        if (token.stop_requested()) {
            throw OperationCanceledException();
        }
        std::unique_ptr<IFidoDeviceSession> session;
        try {
            session = sessionFactory_->Open(entry.Path, kGateWaitMs);
            // Only non-IsWinHello keys that pass the TAVIX check have their capabilities read and
            // get listed.
            if (!session->IsWinHello() && PassesTavixCheck(*session, entry.Path, token)) {
                FidoDeviceInfo info = InfoFor(entry);
                info.IsFido2 = session->IsFido2();
                info.Capabilities = BuildCapabilities(*session);
                info.TavixPending = false;
                logger_->debug("裝置 {Name} ({Path}): FIDO2={F2}, Credman={CM}", fmt::arg("Name", entry.ProductName),
                               fmt::arg("Path", entry.Path), fmt::arg("F2", info.IsFido2),
                               fmt::arg("CM", info.Capabilities.SupportsCredman));
                devices.push_back(std::move(info));
            }
        } catch (const FidoException& e) {
            // A key that fails to open or answer is logged and left out, and the loop moves on to
            // the next one.
            logger_->warn("無法開啟裝置 {Path}: {Msg}", fmt::arg("Path", entry.Path), fmt::arg("Msg", e.what()));
        } catch (const OperationCanceledException&) {
            // The rethrow skips the DisposeQuietly after the try, so the session is closed here
            // first.
            DisposeQuietly(session);
            throw;
        } catch (const std::exception& e) {
            logger_->warn("查詢裝置 {Path} 發生例外: {Msg}", fmt::arg("Path", entry.Path), fmt::arg("Msg", e.what()));
        }
        // Runs for every device that did not end in cancellation, whether it was listed, skipped
        // or failed.
        DisposeQuietly(session);
    }
    return devices;
}

std::vector<FidoDeviceInfo> FidoDeviceService::DoManifest(bool includeUnknown) {
    std::vector<FidoDeviceInfo> devices;
    for (const DeviceEntry& entry : AllowedEntries(includeUnknown)) {
        FidoDeviceInfo info = InfoFor(entry);
        // Nothing is opened, so IsFido2 is assumed and the capabilities are the defaults.
        info.IsFido2 = true;
        info.Capabilities = DefaultCapabilities();
        // Pending means enforcement is on and no verdict is cached yet for this path.
        info.TavixPending = policy_.Enforced && !TavixKeyRegistry::Get(entry.Path).has_value();
        devices.push_back(std::move(info));
    }
    return devices;
}

bool FidoDeviceService::PassesTavixCheck(IFidoDeviceSession& session, const std::string& path,
                                         std::stop_token token) {
    if (!policy_.Enforced) {
        return true;
    }
    // A cached verdict avoids reading the card again; NeedsTouch and Verified both count as
    // passing.
    if (const auto status = TavixKeyRegistry::Get(path)) {
        return *status != TavixKeyStatus::NotTavixKey;
    }
    try {
        TavixCard card(session);
        const TavixCardStatus status = card.Inspect(policy_.TrustedKeys, false, token);
        if (status.MarkerValid.value_or(false)) {
            TavixKeyRegistry::Set(path, TavixKeyStatus::Verified);
            if (status.CountA > 1 || status.CountM > 1) {
                logger_->info("TAVIX key 上有多餘憑證（A={A} M={M}），已配對出出廠的那組：{Path}",
                              fmt::arg("A", status.CountA), fmt::arg("M", status.CountM), fmt::arg("Path", path));
            }
            return true;
        }
        TavixKeyRegistry::Set(path, TavixKeyStatus::NotTavixKey);
        logger_->info("不是 TAVIX key（A={A} M={M}），不列出：{Path}", fmt::arg("A", status.CountA),
                      fmt::arg("M", status.CountM), fmt::arg("Path", path));
        return false;
    } catch (const TavixTouchRequiredException&) {
        // A key that needs a touch is recorded as NeedsTouch and still listed.
        TavixKeyRegistry::Set(path, TavixKeyStatus::NeedsTouch);
        return true;
    } catch (const TavixResetException& e) {
        // No verdict is stored, so the next listing inspects this key again. Other exception types
        // propagate to DoEnumerate's handlers.
        logger_->warn("讀取 TAVIX key 標記失敗，暫時列出：{Path}\n{Exception}", fmt::arg("Path", path),
                      fmt::arg("Exception", ExceptionFullText(e)));
        return true;
    }
}

DeviceCapabilities FidoDeviceService::BuildCapabilities(IFidoDeviceSession& session) {
    DeviceCapabilities caps;
    caps.SupportsPin = session.SupportsPin();
    caps.SupportsCredman = session.SupportsCredman();
    // HasPin is queried only when the key supports a PIN.
    caps.HasPin = caps.SupportsPin && session.HasPin();
    const bool supportsUv = session.SupportsUv();
    bool biometricHint = false;
    // Non-FIDO2 keys skip the CBOR info, so pin lengths, CtapVersion and RemainingCredentials keep
    // their defaults.
    if (session.IsFido2()) {
        const CborInfo info = session.GetCborInfo();
        // Non-positive lengths keep the defaults of 63 and 4, and a negative RkRemaining leaves
        // RemainingCredentials empty. ExistingCredentials is never filled here.
        if (info.MaxPinLength > 0) caps.MaxPinLength = info.MaxPinLength;
        if (info.MinPinLength > 0) caps.MinPinLength = info.MinPinLength;
        if (info.RkRemaining >= 0) caps.RemainingCredentials = info.RkRemaining;
        caps.CtapVersion = info.CtapVersion;
        biometricHint = info.IndicatesBiometrics();
    }
    // Either built-in user verification or a biometric hint in the CBOR info sets
    // SupportsBiometrics.
    caps.SupportsBiometrics = supportsUv || biometricHint;
    return caps;
}

}  // namespace tavix
