// Scenario files of the simulated keys ($SIMFIDO_SCENARIO): loading, edits
// while a program runs (plug, unplug, replug, PIN and touch), refused files, and
// the shipped scenarios against the core's marker check. Every test runs in its
// own process, so the environment and the core's settings are its own.
#include <fido.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/SimFido.h"
#include "tavix_core.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Looks up the named libfido2 function through the simulator, typed from its fido.h declaration,
// so every call below is compiled against the real signature.
#define FN(name) sim.fido<decltype(::name)>(#name)

// Found from this source file's path, so the shipped scenarios are located whatever the working
// directory is.
const fs::path kShipped = fs::path(__FILE__).parent_path() / ".." / ".." / "simfido" / "scenarios";

struct Listed {
    std::string path, product, manufacturer;
    // int16_t matches what fido_dev_info_vendor and fido_dev_info_product return; 0x1209 (4617)
    // and 31233 both fit below 32767.
    int16_t vendor, product_id;
};

class ScenarioTest : public ::testing::Test {
protected:
    // Each process gets its own directory and scenario path, and SIMFIDO_SCENARIO points at it
    // before any libfido2 call, though the file exists only once a test writes it.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("simfido-scenario-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        file_ = dir_ / "scenario.json";
        ::setenv("SIMFIDO_SCENARIO", file_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SIMFIDO_SCENARIO");
        fs::remove_all(dir_);
    }

    // Writes the scenario and gives it a modification time of its own, as an
    // edit seconds later would (two writes in one clock tick look alike).
    void Write(const std::string& text) {
        std::ofstream(file_, std::ios::trunc) << text;
        static int edits = 0;
        // edits counts up across the whole process, so the first write is stamped now+1 s, the
        // second now+2 s and so on, each later than the last even if the clock has not moved.
        fs::last_write_time(file_, fs::file_time_type::clock::now() + std::chrono::seconds(++edits));
    }
    void Write(const json& document) { Write(document.dump(2)); }

    // What the program sees at its next poll.
    std::vector<Listed> Manifest() {
        // Room for 16 entries; a scenario with more keys is cut to 16 here, and fido_dev_info_free
        // must be given the same count.
        fido_dev_info_t* list = FN(fido_dev_info_new)(16);
        size_t n = 0;
        EXPECT_EQ(FN(fido_dev_info_manifest)(list, 16, &n), FIDO_OK);
        std::vector<Listed> out;
        for (size_t i = 0; i < n; i++) {
            const fido_dev_info_t* di = FN(fido_dev_info_ptr)(list, i);
            out.push_back({FN(fido_dev_info_path)(di), FN(fido_dev_info_product_string)(di),
                           FN(fido_dev_info_manufacturer_string)(di), FN(fido_dev_info_vendor)(di),
                           FN(fido_dev_info_product)(di)});
        }
        FN(fido_dev_info_free)(&list, 16);
        return out;
    }
    std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const Listed& l : Manifest()) paths.push_back(l.path);
        return paths;
    }

    // EXPECT rather than ASSERT, so a failed open is recorded and the handle is still returned for
    // Close.
    fido_dev_t* Open(const char* path) {
        fido_dev_t* dev = FN(fido_dev_new)();
        EXPECT_EQ(FN(fido_dev_open)(dev, path), FIDO_OK) << path;
        return dev;
    }
    void Close(fido_dev_t* dev) {
        FN(fido_dev_close)(dev);
        FN(fido_dev_free)(&dev);
    }
    // Whether one touch poll of the key reports a touch.
    bool TouchedAtFirstPoll(const char* path) {
        fido_dev_t* dev = Open(path);
        int touched = -1;
        EXPECT_EQ(FN(fido_dev_get_touch_begin)(dev), FIDO_OK);
        // touched starts at -1 and only a reported 1 counts; the last argument is the poll timeout
        // of 1 ms.
        EXPECT_EQ(FN(fido_dev_get_touch_status)(dev, &touched, 1), FIDO_OK);
        Close(dev);
        return touched == 1;
    }
    std::string Pin(const char* path) {
        char buf[64] = {};
        return sim.get_pin(path, buf, sizeof buf) < 0 ? "<none>" : std::string(buf);
    }

    SimFido sim;
    fs::path dir_;
    fs::path file_;
};

// Fields every listed key shares; tests add or override the rest with update or indexing.
json Key(const std::string& path) {
    return {{"path", path}, {"product", "tavix.example Pelmo v1.2"}, {"manufacturer", "Tavix"}};
}

TEST_F(ScenarioTest, LoadsEveryDescribedFieldInOrder) {
    json full = Key("/dev/sim-full");
    full.update({{"vendorId", "0x1209"},
                 {"productId", 31233},
                 {"pin", "2468"},
                 {"pinRetries", 5},
                 {"minPinLength", 6},
                 {"maxPinLength", 32},
                 {"touch", "never"},
                 {"credentials",
                  {{{"rpId", "example.com"}, {"userId", "0102"}, {"credProtect", 3}, {"hmacSecret", true}},
                   {{"rpId", "example.com"}}}}});
    // The second key sets product to null and gives no manufacturer, to check how missing strings
    // are listed.
    Write(json{{"keys", {full, {{"path", "/dev/sim-bare"}, {"product", nullptr}}}}});

    const auto listed = Manifest();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, "/dev/sim-full");
    EXPECT_EQ(listed[0].product, "tavix.example Pelmo v1.2");
    EXPECT_EQ(listed[0].manufacturer, "Tavix");
    EXPECT_EQ(listed[0].vendor, 0x1209);
    EXPECT_EQ(listed[0].product_id, 31233);
    EXPECT_EQ(listed[1].path, "/dev/sim-bare");
    EXPECT_EQ(listed[1].product, "");  // absent strings read as "" (libfido2 1.12)

    EXPECT_EQ(Pin("/dev/sim-full"), "2468");
    EXPECT_EQ(sim.get_retries("/dev/sim-full"), 5);
    EXPECT_FALSE(TouchedAtFirstPoll("/dev/sim-full"));
    ASSERT_EQ(sim.credential_count("/dev/sim-full", "example.com"), 2u);
    int credProtect = -1, hmac = -1;
    // Index 0 is the first credential for example.com, the one described with credProtect 3 and
    // hmacSecret true.
    ASSERT_EQ(sim.credential_info("/dev/sim-full", "example.com", 0, nullptr, 0, nullptr, &credProtect, &hmac), 0);
    EXPECT_EQ(credProtect, 3);
    EXPECT_EQ(hmac, 1);
    uint8_t user[8];
    size_t userLen = 0;
    ASSERT_EQ(sim.credential_user_id("/dev/sim-full", "example.com", 0, user, sizeof user, &userLen), 0);
    // userId "0102" is hex text, so it is stored as the two bytes 1 and 2.
    EXPECT_EQ(std::vector<uint8_t>(user, user + userLen), (std::vector<uint8_t>{1, 2}));

    fido_dev_t* dev = Open("/dev/sim-full");
    fido_cbor_info_t* info = FN(fido_cbor_info_new)();
    ASSERT_EQ(FN(fido_dev_get_cbor_info)(dev, info), FIDO_OK);
    // The scenario's minPinLength is what the key reports in its CBOR info.
    EXPECT_EQ(FN(fido_cbor_info_minpinlen)(info), 6u);
    FN(fido_cbor_info_free)(&info);
    Close(dev);

    // Defaults of a bare key: no PIN, full retries, touched at once, nothing stored.
    EXPECT_EQ(Pin("/dev/sim-bare"), "<none>");
    EXPECT_EQ(sim.get_retries("/dev/sim-bare"), 8);
    EXPECT_TRUE(TouchedAtFirstPoll("/dev/sim-bare"));
    EXPECT_EQ(sim.credential_count("/dev/sim-bare", nullptr), 0u);
}

TEST_F(ScenarioTest, EditsPlugUnplugAndReplugKeys) {
    json a = Key("/dev/sim-a");
    a["credentials"] = {{{"rpId", "example.com"}}};
    json b = Key("/dev/sim-b");
    Write(json{{"keys", {a}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-a"}));
    // Opened before the unplug so the test can watch an old handle fail afterwards.
    fido_dev_t* handleA = Open("/dev/sim-a");

    // Plug in: a key that appears.
    Write(json{{"keys", {a, b}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-a", "/dev/sim-b"}));

    // Unplug: a key that disappears; what was open on it fails as on a pulled key.
    Write(json{{"keys", {b}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-b"}));
    int retries = 0;
    // FIDO_ERR_TX is what an open handle gets once its key has left the scenario.
    EXPECT_EQ(FN(fido_dev_get_retry_count)(handleA, &retries), FIDO_ERR_TX);
    Close(handleA);

    // Plugged back in: the same key, its credentials kept (not seeded twice).
    Write(json{{"keys", {a, b}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-a", "/dev/sim-b"}));
    // One credential, not two: the returning key keeps its stored state instead of being seeded
    // again from the file.
    EXPECT_EQ(sim.credential_count("/dev/sim-a", "example.com"), 1u);

    // Replug: a new plug generation; the key stays listed, old handles fail.
    fido_dev_t* handleB = Open("/dev/sim-b");
    // Claims 60000 ms since plugging, so the reset below can succeed only if the replug restarted
    // that count.
    sim.set_ms_since_plug("/dev/sim-b", 60000);
    // A changed plugGeneration is what marks the same path as pulled and plugged back in.
    b["plugGeneration"] = 1;
    Write(json{{"keys", {a, b}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-a", "/dev/sim-b"}));
    EXPECT_EQ(FN(fido_dev_get_retry_count)(handleB, &retries), FIDO_ERR_TX);
    Close(handleB);
    // The reset window starts over, as after a real replug.
    fido_dev_t* fresh = Open("/dev/sim-b");
    EXPECT_EQ(FN(fido_dev_reset)(fresh), FIDO_OK);
    Close(fresh);

    // The same file again changes nothing: no second replug.
    fido_dev_t* handleA2 = Open("/dev/sim-a");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-a", "/dev/sim-b"}));
    // The handle opened before this poll still works, since nothing was replugged.
    EXPECT_EQ(FN(fido_dev_get_retry_count)(handleA2, &retries), FIDO_OK);
    Close(handleA2);

    // An empty keys array unplugs every key.
    Write(json{{"keys", json::array()}});
    EXPECT_TRUE(Paths().empty());
}

TEST_F(ScenarioTest, EditsChangePinAndTouchAndKeepWhatTheProgramDid) {
    json a = Key("/dev/sim-a");
    a.update({{"pin", "1234"}, {"touch", "immediate"}});
    Write(json{{"keys", {a}}});
    ASSERT_EQ(Paths().size(), 1u);
    EXPECT_TRUE(TouchedAtFirstPoll("/dev/sim-a"));

    // The program changes the PIN; an edit of the touch alone keeps it.
    fido_dev_t* dev = Open("/dev/sim-a");
    // Changes the PIN from 1234 to 5678; libfido2 takes the new PIN first and the old one second.
    ASSERT_EQ(FN(fido_dev_set_pin)(dev, "5678", "1234"), FIDO_OK);
    Close(dev);
    a["touch"] = "never";
    Write(json{{"keys", {a}}});
    // Paths is called only for its poll, which applies the edit; the PIN stays 5678 because the
    // edit changed only touch.
    Paths();
    EXPECT_EQ(Pin("/dev/sim-a"), "5678");
    EXPECT_FALSE(TouchedAtFirstPoll("/dev/sim-a"));

    // Touched after two polls.
    a["touch"] = 2;
    Write(json{{"keys", {a}}});
    Paths();
    dev = Open("/dev/sim-a");
    int touched = -1;
    ASSERT_EQ(FN(fido_dev_get_touch_begin)(dev), FIDO_OK);
    std::vector<int> polls;
    for (int i = 0; i < 3; i++) {
        FN(fido_dev_get_touch_status)(dev, &touched, 1);
        polls.push_back(touched);
    }
    Close(dev);
    // With touch set to 2, the first two polls report 0 and the third reports 1.
    EXPECT_EQ(polls, (std::vector<int>{0, 0, 1}));

    // An edit of the PIN and the retries applies them; removing the PIN clears it.
    a.update({{"pin", "2468"}, {"pinRetries", 2}});
    Write(json{{"keys", {a}}});
    Paths();
    EXPECT_EQ(Pin("/dev/sim-a"), "2468");
    EXPECT_EQ(sim.get_retries("/dev/sim-a"), 2);
    // A null pin removes the PIN.
    a["pin"] = nullptr;
    Write(json{{"keys", {a}}});
    Paths();
    EXPECT_EQ(Pin("/dev/sim-a"), "<none>");
}

struct BadFile {
    const char* name;
    std::string text;  // written as the scenario; empty: the file is removed
    const char* problem;
};

// gtest prints a parameter with this overload, so failures show the case name instead of raw
// bytes.
void PrintTo(const BadFile& file, std::ostream* os) { *os << file.name; }

class RefusedScenarioTest : public ScenarioTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(RefusedScenarioTest, WritesOneClearLineAndLeavesTheKeysAsTheyWere) {
    Write(json{{"keys", {Key("/dev/sim-good")}}});
    ASSERT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-good"}));

    // Empty text removes the file instead, which is the "Missing" case.
    if (GetParam().text.empty())
        fs::remove(file_);
    else
        Write(GetParam().text);
    ::testing::internal::CaptureStderr();
    const auto paths = Paths();
    const auto again = Paths();  // the same bad file is reported once
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sim-good"}));
    EXPECT_EQ(again, paths);
    // rfind from position 0 returns 0 only when err starts with this prefix.
    EXPECT_EQ(err.rfind("simfido: scenario " + file_.string() + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(GetParam().problem), std::string::npos) << err;
    EXPECT_NE(err.find("keys left as they were\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // Fixed, it applies again.
    Write(json{{"keys", {Key("/dev/sim-good"), Key("/dev/sim-new")}}});
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/dev/sim-good", "/dev/sim-new"}));
}

// Each case is named after its name field. VendorTooLarge gives 0x10000, one above 65535;
// LimitsCrossed puts minPinLength 8 above maxPinLength 6; MakerKeyOffCurve uses 64 f digits, a
// value above the P-256 group order.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedScenarioTest,
    ::testing::Values(
        BadFile{"NotJson", "{\"keys\": [", "not valid JSON"},
        BadFile{"NotAnObject", "[]", "must be a JSON object"},
        BadFile{"NoKeys", "{}", "needs a \"keys\" array"},
        BadFile{"Missing", "", "cannot be read"},
        BadFile{"KeyWithoutPath", R"({"keys": [{"product": "x"}]})", "\"keys\"[0]: needs a non-empty \"path\""},
        BadFile{"PathTwice", R"({"keys": [{"path": "/dev/x"}, {"path": "/dev/x"}]})", "twice"},
        BadFile{"MisspeltField", R"({"keys": [{"path": "/dev/x", "pinn": "1234"}]})", "unknown field \"pinn\""},
        BadFile{"PinNotText", R"({"keys": [{"path": "/dev/x", "pin": 1234}]})", "\"keys\"[0].pin: must be a string"},
        BadFile{"TouchUnknown", R"({"keys": [{"path": "/dev/x", "touch": "sometimes"}]})", "\"immediate\", \"never\""},
        BadFile{"TooManyRetries", R"({"keys": [{"path": "/dev/x", "pinRetries": 9}]})", "between 0 and 8"},
        BadFile{"VendorTooLarge", R"({"keys": [{"path": "/dev/x", "vendorId": "0x10000"}]})", "65535"},
        BadFile{"VendorNotANumber", R"({"keys": [{"path": "/dev/x", "vendorId": "tavix"}]})", "\"0x1050\""},
        BadFile{"LimitsCrossed", R"({"keys": [{"path": "/dev/x", "minPinLength": 8, "maxPinLength": 6}]})",
                "larger than"},
        BadFile{"MarkerWithoutMaker", R"({"keys": [{"path": "/dev/x", "marker": "valid"}]})", "names no \"maker\""},
        BadFile{"MakerKeyNotHex", R"({"maker": {"privateKey": "zz"}, "keys": []})", "64 hexadecimal digits"},
        BadFile{"MakerKeyOffCurve",
                R"({"maker": {"privateKey": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}, "keys": []})",
                "not a valid P-256 private key"},
        BadFile{"MakerKeyFileMissing", R"({"maker": {"privateKeyFile": "nowhere.key"}, "keys": []})", "cannot read"},
        BadFile{"CredentialWithoutRp", R"({"keys": [{"path": "/dev/x", "credentials": [{}]}]})", "\"rpId\""}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

// The shipped scenarios through the core with their settings: the maker-marked
// keys pass the marker check with brand rules on, the others are not listed.
struct Shipped {
    // A shipped scenario file and the paths the core should list for it, in order.
    const char* file;
    std::vector<std::string> listed;
};

void PrintTo(const Shipped& shipped, std::ostream* os) { *os << shipped.file; }

class ShippedScenarioTest : public ScenarioTest, public ::testing::WithParamInterface<Shipped> {};

TEST_P(ShippedScenarioTest, CoreListsExactlyTheMarkedKeys) {
    ::setenv("SIMFIDO_SCENARIO", (kShipped / GetParam().file).c_str(), 1);
    ::setenv("TAVIX_CORE_SETTINGS", (kShipped / "core-settings.json").c_str(), 1);
    // The core is initialized only after both variables are set, so it reads this case's scenario
    // and the shipped settings.
    ASSERT_EQ(tavix_core_initialize(SIMFIDO_DIR), 0);
    // The returned JSON text belongs to the core and is released with tavix_core_free_string once
    // parsed.
    char* text = tavix_core_enumerate_devices();
    const json devices = json::parse(text);
    tavix_core_free_string(text);
    ASSERT_TRUE(devices.is_array()) << devices;
    std::vector<std::string> paths;
    for (const json& d : devices) {
        paths.push_back(d["Path"]);
        EXPECT_EQ(d["TavixPending"], false) << d;
    }
    EXPECT_EQ(paths, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedScenarioTest,
                         ::testing::Values(Shipped{"two-maker-keys.json", {"/dev/hidraw-sim0", "/dev/hidraw-sim1"}},
                                           Shipped{"key-without-marker.json", {}}, Shipped{"empty.json", {}}),
                         [](const ::testing::TestParamInfo<Shipped>& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so the stem loses its dashes: two-maker-keys.json
                             // becomes twomakerkeys.
                             std::string name = fs::path(info.param.file).stem();
                             std::erase(name, '-');
                             return name;
                         });

// A maker key given inline, and a forged marker beside a valid one.
TEST_F(ScenarioTest, ForgedMarkerIsRefusedBesideAValidOne) {
    const std::string scalar = "e5e616a2db0f0b66b24a8e4e46325e5d04f6cc1924ff5db360f175ffced6d3bd";
    json valid = Key("/dev/sim-valid");
    valid["marker"] = "valid";
    json forged = Key("/dev/sim-forged");
    forged["marker"] = "forged";
    // The forged key comes first, so listing only the valid one shows each key is checked on its
    // own, not judged by its neighbour.
    Write(json{{"maker", {{"privateKey", scalar}}}, {"keys", {forged, valid}}});
    ::setenv("TAVIX_CORE_SETTINGS", (kShipped / "core-settings.json").c_str(), 1);
    ASSERT_EQ(tavix_core_initialize(SIMFIDO_DIR), 0);
    char* text = tavix_core_enumerate_devices();
    const json devices = json::parse(text);
    tavix_core_free_string(text);
    ASSERT_EQ(devices.size(), 1u) << devices;
    EXPECT_EQ(devices[0]["Path"], "/dev/sim-valid");

    // Unplugged, then back with its marker edited away: no longer listed.
    Write(json{{"maker", {{"privateKey", scalar}}}, {"keys", {forged}}});
    tavix_core_free_string(tavix_core_enumerate_devices());
    // Back under the same path with marker "missing", so it is not listed even though it passed
    // before.
    valid["marker"] = "missing";
    Write(json{{"maker", {{"privateKey", scalar}}}, {"keys", {forged, valid}}});
    text = tavix_core_enumerate_devices();
    const json after = json::parse(text);
    tavix_core_free_string(text);
    EXPECT_TRUE(after.empty()) << after;
    // The factory credential is still there while the marker credential is gone, so the refusal
    // comes from the missing marker alone.
    EXPECT_EQ(sim.credential_count("/dev/sim-valid", "factory.tavix.example"), 1u);
    EXPECT_EQ(sim.credential_count("/dev/sim-valid", "marker.tavix.example"), 0u);
}

}  // namespace
