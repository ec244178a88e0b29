/*
 * Tests device listing in FidoDeviceService against SimFido, a simulated FIDO library loaded from
 * SIMFIDO_DIR. Each test adds simulated devices, has TavixKeySeeder install settings with brand
 * rules on or off, and lists them with EnumerateDevicesAsync, which opens each key, reads its
 * capabilities and, under the rules, its marker, or with GetManifestDevicesAsync, which opens
 * nothing. With the rules on, TavixKeyRegistry keeps a marker status for each path: verified keys
 * are listed, others are hidden, and unread keys show as pending. The simulator's call counts show
 * which library calls each listing made.
 */
#include <gtest/gtest.h>

#include "native/FidoDeviceEnumerator.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoNative.h"
#include "services/FidoDeviceService.h"
#include "services/TavixKeyRegistry.h"
#include "support/SimFido.h"
#include "support/TavixKeySeeder.h"

using namespace tavix;

namespace {

const std::string kModel = "tavix.example Pelmo v1.0";

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads the native library from the simulator folder; 0 means success.
        ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
        // The session sleeper does nothing, so any waits between attempts cost no real time.
        FidoDeviceSession::SetSleeperForTesting([](std::chrono::milliseconds) {});
    }

    // Adds a simulated device with manufacturer "Tavix", vendor id 0x1234 and product id 0xABCD
    // taken as int16_t; the product string defaults to the allowed model.
    void Add(const std::string& path, const std::string& product = kModel) {
        ASSERT_EQ(sim.add_device(path.c_str(), product.c_str(), "Tavix", 0x1234, static_cast<int16_t>(0xABCD)), 0);
    }

    // Settings are installed before the service is built, so the service sees the rules chosen for
    // the test.
    FidoDeviceService Service(bool enforced) {
        seeder.InstallSettings(enforced);
        return FidoDeviceService(NullLogger("devices"), std::make_shared<MacFidoDeviceSessionFactory>(),
                                 std::make_shared<MacFidoDeviceEnumeratorAdapter>(), TavixResetPolicy::Default());
    }

    static std::vector<std::string> Paths(const std::vector<FidoDeviceInfo>& devices) {
        std::vector<std::string> paths;
        for (const auto& d : devices) paths.push_back(d.Path);
        return paths;
    }

    SimFido sim;
    test::TavixKeySeeder seeder{sim};
};

// Without brand rules, the allow list alone decides: the padded product string still matches after
// trimming, the other model is dropped, and no marker read or registry entry happens.
TEST_F(ListingTest, WithoutBrandRulesEveryAllowedKeyIsListedAndNoMarkerIsRead) {
    Add("/dev/a");
    Add("/dev/other", "Some Other Key");
    Add("/dev/b", "  " + kModel + "\n");
    FidoDeviceService service = Service(false);
    const auto full = service.EnumerateDevicesAsync().get();
    EXPECT_EQ(Paths(full), (std::vector<std::string>{"/dev/a", "/dev/b"}));
    const auto manifest = service.GetManifestDevicesAsync().get();
    EXPECT_EQ(Paths(manifest), (std::vector<std::string>{"/dev/a", "/dev/b"}));
    for (const auto& d : manifest) EXPECT_FALSE(d.TavixPending);
    EXPECT_EQ(sim.call_count("fido_dev_get_assert"), 0u);
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/a"));

    // The listed key reports "TAVIX Key" as product and display name, and the identity fields come
    // from the simulated device.
    const FidoDeviceInfo& a = full[0];
    EXPECT_EQ(a.ProductName, "TAVIX Key");
    EXPECT_EQ(a.DisplayName(), "TAVIX Key");
    EXPECT_EQ(a.Manufacturer, "Tavix");
    EXPECT_EQ(a.VendorId, 0x1234);
    EXPECT_EQ(a.ProductId, static_cast<int16_t>(0xABCD));
    EXPECT_TRUE(a.IsFido2);
    EXPECT_FALSE(a.TavixPending);
}

// The valid key passes, the blank and the forged key become NotTavixKey, and the error set for
// /dev/touchy on silent asserts gives NeedsTouch, a status that is still listed.
TEST_F(ListingTest, WithBrandRulesKeysWithoutValidMarkerAreHiddenAndRemembered) {
    FidoDeviceService service = Service(true);
    Add("/dev/valid");
    Add("/dev/blank");
    Add("/dev/forged");
    Add("/dev/touchy");
    seeder.SeedValid("/dev/valid");
    seeder.SeedForged("/dev/forged");
    seeder.SeedValid("/dev/touchy");
    sim.set_silent_assert_error("/dev/touchy", 0x2B);

    // Before any full listing, the manifest shows all four as pending with default capabilities
    // and opens no device.
    const auto before = service.GetManifestDevicesAsync().get();
    EXPECT_EQ(before.size(), 4u);
    for (const auto& d : before) {
        EXPECT_TRUE(d.TavixPending);
        EXPECT_TRUE(d.IsFido2);
        EXPECT_EQ(d.Capabilities, FidoDeviceService::DefaultCapabilities());
    }
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);

    const auto full = service.EnumerateDevicesAsync().get();
    EXPECT_EQ(Paths(full), (std::vector<std::string>{"/dev/valid", "/dev/touchy"}));
    EXPECT_EQ(TavixKeyRegistry::Get("/dev/valid"), TavixKeyStatus::Verified);
    EXPECT_EQ(TavixKeyRegistry::Get("/dev/blank"), TavixKeyStatus::NotTavixKey);
    EXPECT_EQ(TavixKeyRegistry::Get("/dev/forged"), TavixKeyStatus::NotTavixKey);
    EXPECT_EQ(TavixKeyRegistry::Get("/dev/touchy"), TavixKeyStatus::NeedsTouch);

    // Once the statuses are cached, the manifest lists only the accepted keys, none pending.
    const auto after = service.GetManifestDevicesAsync().get();
    EXPECT_EQ(Paths(after), (std::vector<std::string>{"/dev/valid", "/dev/touchy"}));
    for (const auto& d : after) EXPECT_FALSE(d.TavixPending);

    // Cached keys are not read again; refused ones are not even opened.
    const std::size_t asserts = sim.call_count("fido_dev_get_assert");
    const std::size_t opens = sim.call_count("fido_dev_open");
    EXPECT_EQ(service.EnumerateDevicesAsync().get().size(), 2u);
    EXPECT_EQ(sim.call_count("fido_dev_get_assert"), asserts);
    // Only the two accepted keys are opened again, for their capabilities, with no new assert;
    // refused keys are not opened at all.
    EXPECT_EQ(sim.call_count("fido_dev_open"), opens + 2);

    // An unplugged key is forgotten, so it is read again when it comes back.
    sim.unplug("/dev/blank");
    EXPECT_EQ(service.GetManifestDevicesAsync().get().size(), 2u);
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/blank"));
    sim.replug("/dev/blank");
    const auto back = service.GetManifestDevicesAsync().get();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].Path, "/dev/blank");
    EXPECT_TRUE(back[1].TavixPending);
    // With false as the second argument, the pending key is not counted.
    EXPECT_EQ(service.GetManifestDevicesAsync({}, false).get().size(), 2u);
}

// A failed marker read keeps the key listed but caches no status, so the next listing reads it
// again.
TEST_F(ListingTest, ReadFailureListsTheKeyWithoutCachingAStatus) {
    FidoDeviceService service = Service(true);
    Add("/dev/k");
    seeder.SeedValid("/dev/k");
    sim.inject("fido_dev_get_assert", FIDO_ERR_INTERNAL, -1);
    EXPECT_EQ(Paths(service.EnumerateDevicesAsync().get()), (std::vector<std::string>{"/dev/k"}));
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/k"));
}

TEST_F(ListingTest, BusyKeyIsLeftOutAndNotRemembered) {
    FidoDeviceService service = Service(true);
    Add("/dev/k");
    seeder.SeedValid("/dev/k");
    // A session held open on the key keeps the service from opening it, so the key is left out and
    // nothing is cached; once the holder is released, the key is listed.
    auto holder = std::make_unique<FidoDeviceSession>("/dev/k", -1);
    EXPECT_TRUE(service.EnumerateDevicesAsync().get().empty());
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/k"));
    holder.reset();
    EXPECT_EQ(service.EnumerateDevicesAsync().get().size(), 1u);
}

// A key that is not FIDO2 is still listed with default capabilities, while the capability flags
// set for /dev/hello remove it from the listing.
TEST_F(ListingTest, NonFido2AndPlatformAuthenticators) {
    FidoDeviceService service = Service(false);
    Add("/dev/u2f");
    Add("/dev/hello");
    sim.set_fido2("/dev/u2f", 0);
    sim.set_capabilities("/dev/hello", 1, 0, 1, 0);
    const auto full = service.EnumerateDevicesAsync().get();
    ASSERT_EQ(Paths(full), (std::vector<std::string>{"/dev/u2f"}));
    EXPECT_FALSE(full[0].IsFido2);
    EXPECT_EQ(full[0].Capabilities.MaxPinLength, 63);
    EXPECT_EQ(full[0].Capabilities.CtapVersion, "CTAP2");
    EXPECT_FALSE(full[0].Capabilities.RemainingCredentials);
}

// One set of simulated key values and the capabilities the listing must report for them.
struct CapabilityCase {
    const char* name;
    std::uint64_t minPin, maxPin;
    std::int64_t rkRemaining;
    std::uint64_t uvModality;
    bool supportsUv;
    bool bioEnrollOption;
    std::int32_t expectMin, expectMax;
    std::optional<std::int64_t> expectRemaining;
    bool expectBiometrics;
};

std::ostream& operator<<(std::ostream& os, const CapabilityCase& c) { return os << c.name; }

class Capabilities : public ListingTest, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(Capabilities, AreBuiltFromTheKey) {
    const CapabilityCase& c = GetParam();
    FidoDeviceService service = Service(false);
    Add("/dev/k");
    sim.set_pin_limits("/dev/k", c.minPin, c.maxPin);
    sim.set_rk_remaining("/dev/k", c.rkRemaining);
    sim.set_uv_modality("/dev/k", c.uvModality);
    sim.set_capabilities("/dev/k", 0, 1, 1, c.supportsUv ? 1 : 0);
    if (c.bioEnrollOption) {
        const char* names[] = {"bioEnroll"};
        const int values[] = {0};
        sim.set_options("/dev/k", names, values, 1);
    }
    const auto full = service.EnumerateDevicesAsync().get();
    ASSERT_EQ(full.size(), 1u);
    const DeviceCapabilities& caps = full[0].Capabilities;
    EXPECT_EQ(caps.MinPinLength, c.expectMin);
    EXPECT_EQ(caps.MaxPinLength, c.expectMax);
    EXPECT_EQ(caps.RemainingCredentials, c.expectRemaining);
    EXPECT_EQ(caps.SupportsBiometrics, c.expectBiometrics);
    EXPECT_TRUE(caps.SupportsCredman);
    EXPECT_FALSE(caps.ExistingCredentials);
}

// PIN limits of zero fall back to 4 and 63, and a negative remaining count becomes absent.
// Modality 0x2, built-in UV or a bioEnroll option, even with value 0, each count as biometrics;
// modality 0x4 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, Capabilities,
    ::testing::Values(CapabilityCase{"Plain", 4, 63, 25, 0, false, false, 4, 63, 25, false},
                      CapabilityCase{"ZeroLimitsFallBack", 0, 0, 3, 0, false, false, 4, 63, 3, false},
                      CapabilityCase{"OwnLimits", 6, 32, 0, 0, false, false, 6, 32, 0, false},
                      CapabilityCase{"NegativeRemainingIsAbsent", 4, 63, -1, 0, false, false, 4, 63, std::nullopt,
                                     false},
                      CapabilityCase{"PasscodeIsNotBiometric", 4, 63, 1, 0x4, false, false, 4, 63, 1, false},
                      CapabilityCase{"Fingerprint", 4, 63, 1, 0x2, false, false, 4, 63, 1, true},
                      CapabilityCase{"BuiltInUv", 4, 63, 1, 0, true, false, 4, 63, 1, true},
                      CapabilityCase{"BioEnrollOption", 4, 63, 1, 0, false, true, 4, 63, 1, true}),
    [](const auto& info) { return info.param.name; });

// HasPin is true only where the key supports a PIN: the second key has a PIN set but no PIN
// support, so HasPin stays false.
TEST_F(ListingTest, PinStateFollowsTheKey) {
    FidoDeviceService service = Service(false);
    Add("/dev/pin");
    Add("/dev/nopin");
    sim.set_pin("/dev/pin", "1234");
    sim.set_capabilities("/dev/nopin", 0, 0, 0, 0);
    sim.set_pin("/dev/nopin", "1234");
    const auto full = service.EnumerateDevicesAsync().get();
    ASSERT_EQ(full.size(), 2u);
    EXPECT_TRUE(full[0].Capabilities.HasPin);
    EXPECT_FALSE(full[1].Capabilities.SupportsPin);
    EXPECT_FALSE(full[1].Capabilities.HasPin);  // never without PIN support
}

// A token stopped before the call makes the async and the direct listing throw
// OperationCanceledException before any device is opened.
TEST_F(ListingTest, CancellationPassesOut) {
    FidoDeviceService service = Service(false);
    Add("/dev/k");
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(service.EnumerateDevicesAsync(source.get_token()).get(), OperationCanceledException);
    EXPECT_THROW(service.DoEnumerate(source.get_token()), OperationCanceledException);
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);
}

// DisplayName falls back to Path when the product name is empty or only whitespace; any other name
// is used as it is, untrimmed. ToString lists the fields in order and ends with DisplayName.
TEST(DeviceInfo, DisplayNameFallsBackToThePath) {
    const struct {
        const char* product;
        const char* expected;
    } cases[] = {{"TAVIX Key", "TAVIX Key"}, {"", "/dev/x"}, {"  \t", "/dev/x"}, {" a ", " a "}};
    for (const auto& c : cases) {
        FidoDeviceInfo info;
        info.Path = "/dev/x";
        info.ProductName = c.product;
        EXPECT_EQ(info.DisplayName(), c.expected) << '"' << c.product << '"';
    }
    FidoDeviceInfo info;
    info.Path = "/p";
    info.ProductName = "TAVIX Key";
    EXPECT_EQ(ToString(info).rfind("FidoDeviceInfo { Path = /p, ProductName = TAVIX Key", 0), 0u);
    EXPECT_NE(ToString(info).find("DisplayName = TAVIX Key }"), std::string::npos);
}

}  // namespace
