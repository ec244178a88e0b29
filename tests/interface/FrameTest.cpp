// Set-up, loading, the exported names and the failure guard of the C interface.
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "InterfaceFixture.h"

namespace tavix::test {
namespace {

// The exact set of dynamic symbols the library may define; the test below compares both ways, so
// adding or dropping an export fails it until this set and the C header check list change
// together.
const std::set<std::string> kExported = {
    "tavix_core_ping",
    "tavix_core_initialize",
    "tavix_core_free_string",
    "tavix_core_enumerate_devices",
    "tavix_core_enumerate_manifest",
    "tavix_core_get_retry_count",
    "tavix_core_set_pin",
    "tavix_core_change_pin",
    "tavix_core_verify_touch",
    "tavix_core_tavix_check",
    "tavix_core_reset_double_touch",
    "tavix_core_reset_retry",
    "tavix_core_reset_release",
    "tavix_core_rescue_candidates",
    "tavix_core_rescue_begin",
    "tavix_core_rescue_complete",
};

// Splits on newlines with getline, so a final newline adds no empty element: "x\n" gives one line
// and "" gives none, which is what the one-line stderr checks count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ExportedSymbols, AreExactlyTheSixteenFunctions) {
    // --defined-only leaves out the symbols the library imports from other libraries, so only its
    // own exports are compared.
    const std::string command = std::string("nm -D --defined-only ") + TAVIX_CORE_LIBRARY;
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Each kept line reads address, type and name; a line with fewer than three fields is
        // skipped rather than inserted half-read.
        if (fields >> address >> type >> name) names.insert(name);
    }
    // A nonzero status from pclose means nm itself failed, for instance on a wrong library path,
    // which would otherwise show up only as an empty set.
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(names, kExported);
}

TEST_F(InterfaceTest, PingAnswersBeforeAnyInitialisation) {
    // ping needs no initialisation, and free_string accepts NULL without disturbing later calls.
    EXPECT_EQ(Api().ping(), 42);
    Api().free_string(nullptr);
    EXPECT_EQ(Api().ping(), 42);
}

TEST_F(InterfaceTest, InitialiseRefusesNoDirectoryThenLoadsOnce) {
    UseSettings(false);
    // NULL and empty directory names are refused with 1 and print nothing at all.
    EXPECT_EQ(CapturingStderr([] {
                  EXPECT_EQ(Api().initialize(nullptr), 1);
                  EXPECT_EQ(Api().initialize(""), 1);
              }),
              "");
    const std::string empty = (dir_ / "empty").string();
    std::filesystem::create_directories(empty);
    // A directory lacking libfido2 is refused with exactly one stderr line, and libfido2's init is
    // never reached, so last_init_flags stays -1.
    const std::string missing = CapturingStderr([&] { EXPECT_EQ(Api().initialize(empty.c_str()), 1); });
    EXPECT_EQ(Lines(missing).size(), 1u) << missing;
    EXPECT_EQ(Sim().last_init_flags(), -1);

    EXPECT_EQ(Api().initialize(SIMFIDO_DIR), 0);
    EXPECT_EQ(Sim().last_init_flags(), 0);  // debug output off
    // Loaded once: another directory changes nothing.
    EXPECT_EQ(Api().initialize(empty.c_str()), 0);
    // After a successful load the argument is ignored, even a byte string that names no directory.
    EXPECT_EQ(Api().initialize("\xff\xfe"), 0);
}

TEST_F(InterfaceTest, InvalidSettingsFileFailsInitialisationUntilFixed) {
    // A settings file whose key field fails to parse makes initialize return 1 before libfido2 is
    // touched.
    UseSettingsText("{\"TrustedKey1\": \"not hex\"}");
    const std::string err = CapturingStderr([] { EXPECT_EQ(Api().initialize(SIMFIDO_DIR), 1); });
    const auto lines = Lines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    // rfind with position 0 is a starts-with test on the single reported line.
    EXPECT_EQ(lines[0].rfind("[TavixManagerCore] settings", 0), 0u) << err;
    EXPECT_EQ(Sim().last_init_flags(), -1) << "libfido2 must not be loaded";

    // The device functions still answer, with their failure results; the
    // refused file was reported already, so they add no line of their own.
    std::string manifest, devices;
    // After the refused start the device calls still return their empty documents, "null" for the
    // manifest and "[]" for devices, and print nothing.
    const std::string guard = CapturingStderr([&] {
        manifest = Api().Take(Api().enumerate_manifest());
        devices = Api().Take(Api().enumerate_devices());
    });
    EXPECT_EQ(manifest, "null");
    EXPECT_EQ(devices, "[]");
    EXPECT_EQ(guard, "");

    // Rewriting the settings file and calling initialize again succeeds, so a refused file does
    // not stick for the rest of the process.
    UseSettings(false);
    EXPECT_EQ(Api().initialize(SIMFIDO_DIR), 0);
    EXPECT_EQ(Sim().last_init_flags(), 0);
    EXPECT_EQ(Api().Take(Api().enumerate_manifest()), "[]");
}

TEST_F(InterfaceTest, DebianLibfido2ListsNoKeyOnThisMachine) {
    UseSettings(false);
    // Runs against the system libfido2 with no key attached, so both listings come back as empty
    // arrays.
    ASSERT_EQ(Api().initialize(REAL_FIDO2_DIR), 0);
    EXPECT_EQ(Api().Take(Api().enumerate_devices()), "[]");
    EXPECT_EQ(Api().Take(Api().enumerate_manifest()), "[]");
}

// Every document function with a NULL path: its failure result and exactly
// one line naming the operation.
struct NullPathCase {
    const char* operation;
    // Calls one C function with a NULL path; its result goes through Take before comparison.
    std::function<char*(CoreApi&)> call;
    const char* expected;  // exact document
};

const std::string kNullMessage = "Value cannot be null. (Parameter \\u0027path\\u0027)";
const std::string kNullDetail = "tavix::ArgumentNullException: " + kNullMessage;
const std::string kStandardNull =
    "{\"Ok\":false,\"ErrorCode\":\"Unknown\",\"UserMessage\":\"" + kNullMessage + "\",\"TechnicalDetail\":\"" +
    kNullDetail + "\",\"Retries\":null,\"TavixError\":null,\"MarkerRewritten\":false,\"RetryHandle\":null}";
const std::string kRescueNull =
    "{\"Ok\":false,\"State\":null,\"RequestCode\":null,\"Error\":\"ReadFailed\",\"CardModified\":false,"
    "\"Detail\":\"ReadFailed \\u2014 ArgumentNullException\"}";

TEST_F(InterfaceTest, NullPathGivesFailureResultAndOneLine) {
    Start(false);
    // Writable arrays because the library clears the PIN buffers it is given; sizeof is 7,
    // terminator included.
    char pin[] = "123456";
    char current[] = "654321";
    const std::vector<NullPathCase> cases = {
        {"GetRetryCount", [](CoreApi& a) { return a.get_retry_count(nullptr); }, kStandardNull.c_str()},
        {"SetPin", [&](CoreApi& a) { return a.set_pin(nullptr, pin); }, kStandardNull.c_str()},
        {"ChangePin", [&](CoreApi& a) { return a.change_pin(nullptr, current, pin); }, kStandardNull.c_str()},
        {"VerifyTouch", [](CoreApi& a) { return a.verify_touch(nullptr, 30000); }, kStandardNull.c_str()},
        {"TavixCheck", [](CoreApi& a) { return a.tavix_check(nullptr); }, "{\"Status\":\"Unknown\"}"},
        {"ResetDoubleTouch", [](CoreApi& a) { return a.reset_double_touch(nullptr); }, kStandardNull.c_str()},
        {"RescueBegin", [](CoreApi& a) { return a.rescue_begin(nullptr, kModel); }, kRescueNull.c_str()},
        {"RescueComplete", [](CoreApi& a) { return a.rescue_complete(nullptr, "ABCDE"); }, kRescueNull.c_str()},
    };
    for (const NullPathCase& c : cases) {
        SCOPED_TRACE(c.operation);
        std::string document;
        // Each case is captured on its own, so a line printed by an earlier case cannot count
        // toward the next case's single expected line.
        const std::string err = CapturingStderr([&] { document = Api().Take(c.call(Api())); });
        EXPECT_EQ(document, c.expected);
        EXPECT_EQ(err, std::string("[TavixManagerCore] ") + c.operation +
                           " failed: tavix::ArgumentNullException: Value cannot be null. (Parameter 'path')\n");
    }
    // The PIN buffers were cleared although the path was missing.
    EXPECT_EQ(std::string(pin, sizeof pin), std::string(sizeof pin, '\0'));
    EXPECT_EQ(std::string(current, sizeof current), std::string(sizeof current, '\0'));
}

}  // namespace
}  // namespace tavix::test
