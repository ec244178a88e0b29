/*
 * Tests how core settings are loaded: JSON text is parsed into CoreSettings over the defaults, bad
 * input is refused with a SettingsError that names the file and the problem, the file is chosen
 * from an environment variable or a system path, and private scalar files are read. Fixtures built
 * on TempDir write their files into a temporary folder that belongs to one process and one test,
 * and remove it afterwards. Tests that set kSettingsEnvironmentVariable unset it at the end, so no
 * later test reads a stale file. Initialisation through Exports is checked to print one
 * well-formed UTF-8 line per problem. The allow list of product strings and some record types are
 * also covered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "abstractions/CoreSettings.h"
#include "abstractions/SecureBytes.h"
#include "abstractions/Utf8.h"
#include "interface/Exports.h"
#include "native/FidoDeviceEnumerator.h"

using namespace tavix;
namespace fs = std::filesystem;

namespace {

// The generator of P-256: a valid public key.
const std::string kKeyHex =
    "046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5";
// 04 || X || Y with a point that is not on the curve.
const std::string kOffCurveHex = "04" + std::string(128, 'a');

// The problem of a file the system would not let the loader read.
std::string CannotBeRead(int error) { return "cannot be read (" + std::generic_category().message(error) + ")"; }

// Fixture that gives each test its own folder, created in SetUp and removed with everything in it
// in TearDown.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a "/".
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Turns the name into a single path component, so "Cases/BadJson" becomes "Cases-BadJson"
        // and no subfolder is implied.
        std::replace(name.begin(), name.end(), '/', '-');
        // The process id keeps two test runs at the same time from sharing or deleting each
        // other's folder.
        dir_ = fs::temp_directory_path() / ("tavix-settings-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes text to a file in the fixture folder and then gives it the requested permissions,
    // owner read-only unless told otherwise; returns the full path.
    fs::path Write(const std::string& name, const std::string& text, fs::perms perms = fs::perms::owner_read) {
        const fs::path path = dir_ / name;
        // An earlier Write of the same name may have left a read-only file that the stream could
        // not open for writing, so the old file is removed first.
        fs::remove(path);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the permissions are narrowed.
        std::ofstream(path) << text;
        fs::permissions(path, perms);
        return path;
    }
    fs::path dir_;
};

// The default settings list three product strings, have no trusted key, carry 16-byte tags and use
// two distinct relying party ids.
TEST(Settings, DefaultsHaveThreeModelsAndNoTrustedKey) {
    const CoreSettings settings = CoreSettings::Defaults();
    EXPECT_EQ(settings.AllowedProductStrings.size(), 3u);
    // TrustedKeys() gathers only the trusted key slots that are set, so it is empty here.
    EXPECT_TRUE(settings.TrustedKeys().empty());
    EXPECT_EQ(settings.MarkerDomainTag.size(), 16u);
    EXPECT_EQ(settings.RescueCheckTag.size(), 16u);
    EXPECT_NE(settings.FactoryRpId, settings.MarkerRpId);
    EXPECT_TRUE(settings.ResetSigningKeys.empty());
}

// Every known key appears once, which shows that each one is accepted and parsed into its field.
TEST(Settings, ParsesEveryKey) {
    const std::string json = R"({
        "AllowedProductStrings": ["a v1.0"],
        "TrustedKey1": ")" + kKeyHex + R"(",
        "TrustedKey2": null,
        "MarkerDomainTag": "000102030405060708090a0b0c0d0e0f",
        "RescueCheckTag": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
        "FactoryRpId": "f.example", "MarkerRpId": "m.example",
        "ResetSigningKeys": [{"PublicKey": ")" + kKeyHex + R"(", "PrivateKeyFile": "/k/one"}]
    })";
    const CoreSettings s = CoreSettings::Parse(json, "test");
    EXPECT_EQ(s.AllowedProductStrings, std::vector<std::string>{"a v1.0"});
    ASSERT_TRUE(s.TrustedKey1);
    EXPECT_EQ(s.TrustedKey1->size(), 65u);
    // The key hex starts "046B", so the first decoded bytes are 0x04 and 0x6B: two hex characters
    // make each byte, and 130 characters make the 65 bytes.
    EXPECT_EQ((*s.TrustedKey1)[0], 0x04);
    EXPECT_EQ((*s.TrustedKey1)[1], 0x6B);
    // A JSON null leaves the optional slot empty, and TrustedKeys() then counts only TrustedKey1.
    EXPECT_FALSE(s.TrustedKey2);
    EXPECT_EQ(s.TrustedKeys().size(), 1u);
    // 32 hex characters decode to 16 bytes; the last pair "0f" gives 0x0F, and "FF" shows that
    // upper-case hex is accepted too.
    EXPECT_EQ(s.MarkerDomainTag[15], 0x0F);
    EXPECT_EQ(s.RescueCheckTag[0], 0xFF);
    EXPECT_EQ(s.FactoryRpId, "f.example");
    ASSERT_EQ(s.ResetSigningKeys.size(), 1u);
    EXPECT_EQ(s.ResetSigningKeys[0].PrivateKeyFile, "/k/one");
}

// One input that must be refused; problem is a substring the error message has to contain.
struct InvalidCase {
    const char* name;
    std::string json;
    const char* problem;
};

// Lets gtest print a parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const InvalidCase& c) { return os << c.name; }

class InvalidSettings : public ::testing::TestWithParam<InvalidCase> {};

// The file name given to Parse must appear in the message next to the problem, so a refusal can be
// traced to its source.
TEST_P(InvalidSettings, AreRefusedWholeNamingFileAndProblem) {
    try {
        CoreSettings::Parse(GetParam().json, "/etc/x.json");
        FAIL() << "accepted";
    } catch (const SettingsError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("/etc/x.json"), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().problem), std::string::npos) << what;
    }
}

// Each case is named by its name field, which gtest requires to contain only letters, digits and
// underscores. NotUncompressed uses 130 valid hex zeros, so it gets past the length check and
// fails only on the leading byte. ThreeResetKeys expects the count error even though its entries
// are empty objects.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidSettings,
    ::testing::Values(
        InvalidCase{"BadJson", "{", "not valid JSON"},
        InvalidCase{"NotAnObject", "[]", "JSON object"},
        InvalidCase{"UnknownKey", R"({"Trusted": null})", "unknown key"},
        InvalidCase{"ProductsNotArray", R"({"AllowedProductStrings": "x"})", "AllowedProductStrings"},
        InvalidCase{"ProductNotString", R"({"AllowedProductStrings": [1]})", "AllowedProductStrings"},
        InvalidCase{"ShortKey", R"({"TrustedKey1": "04ab"})", "130 hexadecimal"},
        InvalidCase{"NotHex", R"({"TrustedKey1": ")" + std::string(130, 'z') + R"("})", "130 hexadecimal"},
        InvalidCase{"NotUncompressed", R"({"TrustedKey1": ")" + std::string(130, '0') + R"("})", "starting with 04"},
        InvalidCase{"TagLength", R"({"MarkerDomainTag": "00"})", "32 hexadecimal"},
        InvalidCase{"RpIdType", R"({"FactoryRpId": 3})", "FactoryRpId"},
        InvalidCase{"SameRpIds", R"({"FactoryRpId": "a", "MarkerRpId": "a"})", "must differ"},
        InvalidCase{"ThreeResetKeys", R"({"ResetSigningKeys": [{}, {}, {}]})", "at most two"},
        InvalidCase{"RelativeKeyFile",
                    R"({"ResetSigningKeys": [{"PublicKey": ")" + kKeyHex + R"(", "PrivateKeyFile": "k"}]})",
                    "absolute path"},
        InvalidCase{"MissingKeyFile", R"({"ResetSigningKeys": [{"PublicKey": ")" + kKeyHex + R"("}]})",
                    "needs"}),
    [](const auto& info) { return info.param.name; });

// Runs the file-based tests in the TempDir fixture.
class SettingsFiles : public TempDir {};

TEST_F(SettingsFiles, EnvironmentVariableNamesTheFile) {
    // The argument-free LoadForProcess takes its path from the environment variable.
    const fs::path file = Write("s.json", R"({"FactoryRpId": "env.example"})");
    ::setenv(kSettingsEnvironmentVariable, file.c_str(), 1);
    EXPECT_EQ(CoreSettings::LoadForProcess().FactoryRpId, "env.example");
    ::setenv(kSettingsEnvironmentVariable, (dir_ / "missing.json").c_str(), 1);
    // A named file that is missing throws rather than falling back to the defaults.
    EXPECT_THROW(CoreSettings::LoadForProcess(), SettingsError);
    ::unsetenv(kSettingsEnvironmentVariable);
}

// Files that parse but would fail later, and files whose text must not reach
// the error line as it is: each is refused at initialisation with one line of
// well-formed UTF-8 naming the file and the problem.
TEST_F(SettingsFiles, RefusedFilesGiveOneCleanLineAtInitialisation) {
    // Left without its closing brace, so a case can add a second field to the same entry.
    const std::string entry = R"({"PublicKey": ")" + kKeyHex + R"(", "PrivateKeyFile": "/k")";
    const struct {
        const char* name;
        std::string json;
        std::string problem;
    } cases[] = {
        {"TrustedKeyOffCurve", R"({"TrustedKey1": ")" + kOffCurveHex + R"("})", "not a point on P-256"},
        {"ResetKeyOffCurve",
         R"({"ResetSigningKeys": [{"PublicKey": ")" + kOffCurveHex + R"(", "PrivateKeyFile": "/k"}]})",
         "not a point on P-256"},
        {"TrustedKeyTwice", R"({"TrustedKey1": ")" + kKeyHex + R"(", "TrustedKey1": null})",
         R"("TrustedKey1" is given more than once)"},
        {"EntryFieldTwice", R"({"ResetSigningKeys": [)" + entry + R"(, "PrivateKeyFile": "/j"}]})",
         R"("PrivateKeyFile" is given more than once)"},
        {"NulInRpId", R"({"FactoryRpId": "f.example\u0000x"})", "control characters"},
        {"EscapeInRpId", R"({"MarkerRpId": "m\u001b.example"})", "control characters"},
        {"C1ControlInRpId", R"({"MarkerRpId": "m\u0085.example"})", "control characters"},
        {"LargerThanOneMiB", "{}" + std::string(CoreSettings::MaxFileBytes, ' '), "larger than 1 MiB"},
        {"RawBytes", "{\"FactoryRpId\": \"\xFF\xFE\"}", "not valid JSON"},
        {"LineBreakInKeyName", R"({"a\nb": 1, "c\u2028d": 2})", R"(unknown key "a\u000Ab")"},
    };
    // Each case must parse or be read and still be refused during initialisation, with the message
    // on standard error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Write(std::string(c.name) + ".json", c.json);
        ::setenv(kSettingsEnvironmentVariable, file.c_str(), 1);
        ::testing::internal::CaptureStderr();
        // Initialize returns 1 when the settings are refused.
        EXPECT_EQ(Exports::Initialize("/nonexistent"), 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // rfind with position 0 is a prefix test: the line starts with the tag, the path and ": ".
        EXPECT_EQ(err.rfind("[TavixManagerCore] settings " + file.string() + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.problem), std::string::npos) << err;
        EXPECT_EQ(err.find_first_of("\r\n"), err.size() - 1) << err;
        // The RawBytes case puts bytes FF FE into the file, so this shows that the message does
        // not pass them through as they are.
        EXPECT_TRUE(utf8::IsWellFormed(err)) << err;
    }
    ::unsetenv(kSettingsEnvironmentVariable);
}

// Anything at the path but a regular file is refused as such, and a FIFO
// never stalls the read; a path with nothing at it does not exist.
TEST_F(SettingsFiles, OnlyARegularFileIsRead) {
    // A FIFO, a folder and a link that points to itself: each exists, but none is a regular file
    // that can be read.
    const fs::path fifo = dir_ / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir_ / "folder.json";
    fs::create_directory(folder);
    const fs::path loop = dir_ / "loop.json";
    // Opening a link that resolves to itself fails with ELOOP, so this case expects "cannot be
    // read" with that error's text rather than "does not exist".
    fs::create_symlink(loop, loop);
    const struct {
        fs::path path;
        std::string problem;
    } cases[] = {
        {fifo, "not a regular file"},
        {folder, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir_ / "missing.json", "does not exist"},
        {loop, CannotBeRead(ELOOP)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::setenv(kSettingsEnvironmentVariable, c.path.c_str(), 1);
        // The unary + turns each capture-free lambda into a plain function pointer, so both share
        // one type in the braced list; the variable path and LoadFile must refuse the same way.
        for (const auto& load : {+[](const fs::path&) { return CoreSettings::LoadForProcess(); },
                                 +[](const fs::path& path) { return CoreSettings::LoadFile(path); }}) {
            try {
                load(c.path);
                ADD_FAILURE() << "accepted";
            } catch (const SettingsError& e) {
                const std::string what = e.what();
                EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
                EXPECT_NE(what.find(c.problem), std::string::npos) << what;
            }
        }
    }
    ::unsetenv(kSettingsEnvironmentVariable);
}

// Where the settings come from, for a given variable value and system path.
struct SourceCase {
    const char* name;
    // Lays out what the case needs in dir; returns the variable's value (none
    // when unset) and the system path.
    std::pair<std::optional<std::string>, fs::path> (*layOut)(const fs::path& dir);
    enum class Outcome { Defaults, Read, Refused } outcome;
    // Read: the FactoryRpId of the settings in force; Refused: the problem.
    std::string detail;
    // Set where the case depends on folder permissions, which root ignores.
    bool needsUserOtherThanRoot = false;
};

// Gives each source case a readable name in test output.
std::ostream& operator<<(std::ostream& os, const SourceCase& c) { return os << c.name; }

// Writes a minimal settings file whose FactoryRpId shows which file was read; it returns the path
// so a call can sit inside a Layout.
fs::path WriteSettings(const fs::path& path, const std::string& rpId) {
    std::ofstream(path) << R"({"FactoryRpId": ")" + rpId + R"("})";
    return path;
}

class SettingsSource : public TempDir, public ::testing::WithParamInterface<SourceCase> {
protected:
    // Puts the permissions back before removal, since remove_all cannot list a folder it may not
    // search or read.
    void TearDown() override {
        // The unsearchable folder is opened up again so it can be removed.
        std::error_code ec;
        // The error_code overload keeps this from throwing in cases that never created "locked".
        fs::permissions(dir_ / "locked", fs::perms::owner_all, ec);
        TempDir::TearDown();
    }
};

TEST_P(SettingsSource, SystemPathIsSkippedOnlyWhenPlainlyAbsent) {
    using Outcome = SourceCase::Outcome;
    const SourceCase& c = GetParam();
    // Root passes folder permission checks, so the EACCES case cannot happen and is skipped.
    if (c.needsUserOtherThanRoot && ::geteuid() == 0) {
        GTEST_SKIP() << "root may search any folder";
    }
    const auto [environment, systemPath] = c.layOut(dir_);
    // An empty optional becomes nullptr, which LoadForProcess takes to mean that the variable is
    // unset.
    const char* value = environment ? environment->c_str() : nullptr;
    switch (c.outcome) {
        case Outcome::Defaults:
            // Nothing at the system path and no variable gives exactly the defaults, compared
            // field by field with operator==.
            EXPECT_EQ(CoreSettings::LoadForProcess(value, systemPath), CoreSettings::Defaults());
            break;
        case Outcome::Read:
            EXPECT_EQ(CoreSettings::LoadForProcess(value, systemPath).FactoryRpId, c.detail);
            break;
        case Outcome::Refused:
            try {
                CoreSettings::LoadForProcess(value, systemPath);
                ADD_FAILURE() << "accepted";
            } catch (const SettingsError& e) {
                // One line, naming the path and the reason.
                const std::string refused = environment ? *environment : systemPath.string();
                // An exact match: unlike the Initialize output, the SettingsError text has no tag
                // prefix and no trailing newline.
                EXPECT_EQ(std::string(e.what()), "settings " + refused + ": " + c.detail);
            }
            break;
    }
}

using Layout = std::pair<std::optional<std::string>, fs::path>;

// Only a path that plainly has nothing at it leads to the defaults: a missing file, or a parent
// that is a regular file. A path that exists but cannot be reached, through a link loop or a
// folder that may not be searched, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsSource,
    ::testing::Values(
        SourceCase{"SystemLinkLoop",
                   [](const fs::path& dir) {
                       fs::create_symlink(dir / "loop.json", dir / "loop.json");
                       return Layout{std::nullopt, dir / "loop.json"};
                   },
                   SourceCase::Outcome::Refused, CannotBeRead(ELOOP)},
        SourceCase{"SystemFileInUnsearchableFolder",
                   [](const fs::path& dir) {
                       fs::create_directory(dir / "locked");
                       WriteSettings(dir / "locked" / "core-settings.json", "system.example");
                       // Read and write without execute means the folder cannot be searched, so
                       // looking up the file inside fails with EACCES.
                       fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_write);
                       return Layout{std::nullopt, dir / "locked" / "core-settings.json"};
                   },
                   SourceCase::Outcome::Refused, CannotBeRead(EACCES), true},
        SourceCase{"SystemFileMissing",
                   [](const fs::path& dir) { return Layout{std::nullopt, dir / "missing.json"}; },
                   SourceCase::Outcome::Defaults, ""},
        // A folder on the way that is a file: nothing can be at the path.
        SourceCase{"SystemFolderIsAFile",
                   [](const fs::path& dir) {
                       WriteSettings(dir / "plain", "folder.example");
                       // Looking up a name below a regular file fails with ENOTDIR, which counts
                       // as plain absence.
                       return Layout{std::nullopt, dir / "plain" / "core-settings.json"};
                   },
                   SourceCase::Outcome::Defaults, ""},
        SourceCase{"SystemFileReadable",
                   [](const fs::path& dir) {
                       return Layout{std::nullopt, WriteSettings(dir / "core-settings.json", "system.example")};
                   },
                   SourceCase::Outcome::Read, "system.example"},
        SourceCase{"VariableOverUnreachableSystemPath",
                   [](const fs::path& dir) {
                       fs::create_symlink(dir / "loop.json", dir / "loop.json");
                       // The variable wins, so the unreadable system path is never tried.
                       return Layout{WriteSettings(dir / "s.json", "env.example").string(), dir / "loop.json"};
                   },
                   SourceCase::Outcome::Read, "env.example"},
        // Set but empty names no file; the system file is not read instead.
        SourceCase{"VariableEmpty",
                   [](const fs::path& dir) {
                       // An empty value is still a value: it is refused as naming no file, and the
                       // system file is not read.
                       return Layout{"", WriteSettings(dir / "core-settings.json", "system.example")};
                   },
                   SourceCase::Outcome::Refused, "named by TAVIX_CORE_SETTINGS does not exist"}),
    [](const auto& info) { return info.param.name; });

// The application tries to initialise on every poll: a refused file costs one
// line however often it is met, also through the listings that fail on it,
// and a new problem gets a line of its own.
TEST_F(SettingsFiles, RefusedFileIsReportedOncePerProblem) {
    // "{ nope" is not valid JSON.
    const fs::path file = Write("s.json", "{ nope");
    ::setenv(kSettingsEnvironmentVariable, file.c_str(), 1);
    const auto pollThreeTimes = [] {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Exports::Initialize("/nonexistent"), 1);
            // With settings refused, both listings come back as a "null" or "[]" document that the
            // caller still has to free with FreeString; each of these calls could print the error
            // line again.
            for (char* document : {Exports::EnumerateManifest(), Exports::EnumerateDevices()}) {
                EXPECT_TRUE(std::string_view(document) == "null" || std::string_view(document) == "[]");
                Exports::FreeString(document);
            }
        }
        return ::testing::internal::GetCapturedStderr();
    };
    std::string err = pollThreeTimes();
    // Three polls of three calls each give one newline in all, so the problem was printed once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[TavixManagerCore] settings " + file.string() + ": not valid JSON", 0), 0u) << err;

    // A different problem in the same file is new and gets its own single line.
    Write("s.json", R"({"Unknown": 1})");
    err = pollThreeTimes();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(R"(unknown key "Unknown")"), std::string::npos) << err;
    ::unsetenv(kSettingsEnvironmentVariable);
}

// A file of exactly MaxFileBytes is read, while the LargerThanOneMiB case, two bytes over, is
// refused; the padding is trailing whitespace, so the JSON stays valid.
TEST_F(SettingsFiles, OneMiBFileIsRead) {
    const std::string json = R"({"FactoryRpId": "big.example"})";
    const fs::path file = Write("big.json", json + std::string(CoreSettings::MaxFileBytes - json.size(), ' '));
    EXPECT_EQ(CoreSettings::LoadFile(file).FactoryRpId, "big.example");
}

// Load does not cache a refusal: after the file is rewritten, the next call reads it again and
// succeeds.
TEST_F(SettingsFiles, InvalidFileIsRetriedOnTheNextLoad) {
    const fs::path file = Write("s.json", "{ nope");
    ::setenv(kSettingsEnvironmentVariable, file.c_str(), 1);
    EXPECT_THROW(CoreSettings::Load(), SettingsError);
    Write("s.json", R"({"MarkerRpId": "fixed.example"})");
    EXPECT_EQ(CoreSettings::Load().MarkerRpId, "fixed.example");
    ::unsetenv(kSettingsEnvironmentVariable);
}

// 62 zeros plus "2a" make 64 hex characters, which decode to 32 bytes with 0x2A last; the trailing
// newline is accepted.
TEST_F(SettingsFiles, PrivateScalarFileIsReadWhenPrivate) {
    const std::string hex = std::string(62, '0') + "2a";
    const fs::path good = Write("good.key", hex + "\n", fs::perms::owner_read | fs::perms::owner_write);
    const SecureBytes scalar = ReadPrivateScalarFile(good);
    ASSERT_EQ(scalar.size(), 32u);
    EXPECT_EQ(scalar.data()[31], 0x2A);
    EXPECT_EQ(scalar.data()[0], 0x00);
}

// Owner read-only files that are bad only in content fail on their hex; group or others read bits
// fail on exposure first.
TEST_F(SettingsFiles, PrivateScalarFileIsRefusedWhenExposedOrMalformed) {
    const std::string hex(64, '1');
    struct Case {
        fs::path path;
        const char* problem;
    };
    // hex.substr(2) leaves 62 characters and the long file has 200, so both fail the 64-character
    // rule, as do the 64 x characters.
    const Case cases[] = {
        {Write("group.key", hex, fs::perms::owner_read | fs::perms::group_read), "group or others"},
        {Write("other.key", hex, fs::perms::owner_read | fs::perms::others_read), "group or others"},
        {Write("short.key", hex.substr(2)), "64 hexadecimal"},
        {Write("nothex.key", std::string(64, 'x')), "64 hexadecimal"},
        {Write("long.key", std::string(200, '1')), "64 hexadecimal"},
        {dir_ / "absent.key", "cannot be opened"},
        {dir_, "not a regular file"},
    };
    for (const Case& c : cases) {
        try {
            ReadPrivateScalarFile(c.path);
            ADD_FAILURE() << c.path << " accepted";
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
        }
    }
    // A link to a private, well-formed key file is still refused; only the throw is checked, not
    // the message.
    const fs::path link = dir_ / "link.key";
    fs::create_symlink(Write("target.key", hex), link);
    EXPECT_THROW(ReadPrivateScalarFile(link), SettingsError);
}

// IsAllowed trims surrounding whitespace, then compares case by case and version by version, with
// no partial match, so an empty name never matches.
TEST(AllowList, TrimsAndComparesExactly) {
    const std::vector<std::string> allowed = {"tavix.example Pelmo v1.0"};
    auto entry = [](std::string product) {
        DeviceEntry e;
        e.ProductName = std::move(product);
        return e;
    };
    EXPECT_TRUE(PelmoDevicePolicy::IsAllowed(entry("tavix.example Pelmo v1.0"), allowed));
    EXPECT_TRUE(PelmoDevicePolicy::IsAllowed(entry("  tavix.example Pelmo v1.0 \n"), allowed));
    EXPECT_FALSE(PelmoDevicePolicy::IsAllowed(entry("tavix.example pelmo v1.0"), allowed));
    EXPECT_FALSE(PelmoDevicePolicy::IsAllowed(entry("tavix.example Pelmo v1.1"), allowed));
    EXPECT_FALSE(PelmoDevicePolicy::IsAllowed(entry("Unknown Device"), allowed));
    EXPECT_FALSE(PelmoDevicePolicy::IsAllowed(entry(""), allowed));
}

// Install replaces the settings in force for the process, and the overload of IsAllowed without a
// list then uses their product strings instead of the defaults.
TEST(AllowList, UsesTheConfiguredSet) {
    CoreSettings settings = CoreSettings::Defaults();
    settings.AllowedProductStrings = {"Only This v2.0"};
    CoreSettings::Install(settings);
    DeviceEntry e;
    e.ProductName = "Only This v2.0";
    EXPECT_TRUE(PelmoDevicePolicy::IsAllowed(e));
    e.ProductName = CoreSettings::Defaults().AllowedProductStrings[0];
    EXPECT_FALSE(PelmoDevicePolicy::IsAllowed(e));
}

// MakeCredentialRequest equality compares contents, so a change to UserId alone makes two requests
// differ.
TEST(Records, CompareByValueAndComputeBiometrics) {
    MakeCredentialRequest a{"rp", "name", {1, 2}, "u", {3}, true, true, 2, 1000};
    MakeCredentialRequest b = a;
    EXPECT_EQ(a, b);
    b.UserId = {1, 3};
    EXPECT_NE(a, b);

    // CborInfo::Default gives PIN length limits 4 and 63 and RkRemaining -1.
    CborInfo info = CborInfo::Default();
    EXPECT_EQ(info.MaxPinLength, 63);
    EXPECT_EQ(info.MinPinLength, 4);
    EXPECT_EQ(info.RkRemaining, -1);
    EXPECT_EQ(info.CtapVersion, "CTAP2");
    // UvModality 0x4 does not count as biometric, 0x2 does, and OptionUv alone also makes
    // IndicatesBiometrics true.
    info.UvModality = 0x4;
    EXPECT_FALSE(info.IndicatesBiometrics());
    info.UvModality = 0x2;
    EXPECT_TRUE(info.HasBiometricModality());
    info.UvModality = 0;
    info.OptionUv = true;
    EXPECT_TRUE(info.IndicatesBiometrics());
}

}  // namespace
