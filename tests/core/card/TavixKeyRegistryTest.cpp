/*
 * Checks the process-wide registry that maps device paths to TavixKeyStatus. Set stores or
 * replaces an entry by path, ignoring letter case, and Get returns nothing for a path not stored.
 * Prune drops every entry whose path is absent from the given list and adds none. Because the
 * registry outlives each test, every test sets the paths it reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/TavixKeyRegistry.h"

namespace tavix {
namespace {

TEST(TavixKeyRegistryTest, GetOfUnknownPathIsNone) {
    // No test sets this path, so it stays unknown.
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/hidraw9").has_value());
}

TEST(TavixKeyRegistryTest, SetReplacesAndIgnoresCase) {
    TavixKeyRegistry::Set("IOService:/AppleACPI/USB@14", TavixKeyStatus::NeedsTouch);
    EXPECT_EQ(TavixKeyRegistry::Get("ioservice:/appleacpi/usb@14"), TavixKeyStatus::NeedsTouch);
    TavixKeyRegistry::Set("ioservice:/appleacpi/usb@14", TavixKeyStatus::Verified);
    EXPECT_EQ(TavixKeyRegistry::Get("IOService:/AppleACPI/USB@14"), TavixKeyStatus::Verified);
    EXPECT_FALSE(TavixKeyRegistry::Get("IOService:/AppleACPI/USB@15").has_value());
}

TEST(TavixKeyRegistryTest, PruneKeepsOnlyPresentPaths) {
    TavixKeyRegistry::Set("/dev/hidraw0", TavixKeyStatus::Verified);
    TavixKeyRegistry::Set("/dev/HIDRAW1", TavixKeyStatus::NotTavixKey);
    TavixKeyRegistry::Set("/dev/hidraw2", TavixKeyStatus::NeedsTouch);
    // Matching ignores case, so HIDRAW1 survives as hidraw1. hidraw2 is not listed and is removed,
    // while hidraw7 is listed but was never set.
    TavixKeyRegistry::Prune({"/dev/hidraw1", "/dev/hidraw0", "/dev/hidraw7"});
    EXPECT_EQ(TavixKeyRegistry::Get("/dev/hidraw0"), TavixKeyStatus::Verified);
    EXPECT_EQ(TavixKeyRegistry::Get("/dev/hidraw1"), TavixKeyStatus::NotTavixKey);
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/hidraw2").has_value());
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/hidraw7").has_value()) << "prune adds nothing";
}

TEST(TavixKeyRegistryTest, PruneWithNoPathsEmptiesRegistry) {
    TavixKeyRegistry::Set("/dev/hidraw0", TavixKeyStatus::Verified);
    TavixKeyRegistry::Set("/dev/hidraw1", TavixKeyStatus::Verified);
    // An empty list removes every entry.
    TavixKeyRegistry::Prune({});
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/hidraw0").has_value());
    EXPECT_FALSE(TavixKeyRegistry::Get("/dev/hidraw1").has_value());
}

TEST(TavixKeyRegistryTest, StatusNames) {
    EXPECT_EQ(ToString(TavixKeyStatus::Verified), "Verified");
    EXPECT_EQ(ToString(TavixKeyStatus::NotTavixKey), "NotTavixKey");
    EXPECT_EQ(ToString(TavixKeyStatus::NeedsTouch), "NeedsTouch");
}

}  // namespace
}  // namespace tavix
