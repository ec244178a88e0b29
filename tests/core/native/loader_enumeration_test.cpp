/*
 * Tests the loader that finds libfido2.so.1 in a named directory, and the enumerator that lists
 * devices through it, mostly against a simulated library whose call counts and init flags the
 * tests read. A loader failure returns 1 and writes one standard-error line: the not-found line
 * when the file cannot be found, and the initialisation-failed line for any other reason. A folder
 * already reported stays quiet when tried again. After a successful load, later Initialize calls
 * return 0 without loading again. Rows whose outcome depends on the user run Initialize in a
 * forked child, so its result and standard error can be read back on their own.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abstractions/Utf8.h"
#include "interface/Exports.h"
#include "native/FidoDeviceEnumerator.h"
#include "native/FidoNative.h"
#include "support/SimFido.h"

using namespace tavix;
namespace fs = std::filesystem;

namespace {

// The quiet retry must not block a later load: once the library is copied into the same folder,
// the third call loads it.
TEST(Loader, MissingLibraryIsReportedAndALaterCallLoadsIt) {
    const fs::path dir = fs::temp_directory_path() / ("tavix-loader-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::testing::internal::CaptureStderr();
    // The second argument false keeps libfido2 debug off.
    EXPECT_EQ(NativeLibraryLoader::Initialize(dir.string(), false), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[NativeLibraryLoader] 找不到 libfido2.so.1：" + (dir / "libfido2.so.1").string() + "\n");
    EXPECT_FALSE(NativeLibraryLoader::IsInitialized());
    // Tried again (the application does on every poll): said once is enough.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NativeLibraryLoader::Initialize(dir.string(), false), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The simulator's library serves as a loadable libfido2.so.1.
    fs::copy_file(fs::path(SIMFIDO_DIR) / "libfido2.so.1", dir / "libfido2.so.1");
    EXPECT_EQ(NativeLibraryLoader::Initialize(dir.string(), false), 0);
    EXPECT_TRUE(NativeLibraryLoader::IsInitialized());
    fs::remove_all(dir);
}

// Folders tried in turn, none with a libfido2: each gets one line, however
// often and in whatever order it is tried again.
struct MissingFoldersCase {
    // Names the instantiated test and keeps each row's temporary base apart.
    const char* name;
    // Folder names under the base, in call order; these folders are never created.
    std::vector<std::string> tried;
};

// Lets gtest print a row by its name.
std::ostream& operator<<(std::ostream& os, const MissingFoldersCase& c) { return os << c.name; }

class MissingFolders : public ::testing::TestWithParam<MissingFoldersCase> {};

TEST_P(MissingFolders, GiveOneLineEach) {
    const fs::path base =
        fs::temp_directory_path() / ("tavix-missing-" + std::to_string(::getpid()) + "-" + GetParam().name);
    // Each distinct line once, in the order its folder was first tried.
    std::vector<std::string> expected;
    ::testing::internal::CaptureStderr();
    for (const std::string& folder : GetParam().tried) {
        EXPECT_EQ(NativeLibraryLoader::Initialize((base / folder).string(), false), 1);
        const std::string line = "[NativeLibraryLoader] 找不到 libfido2.so.1：" + (base / folder / "libfido2.so.1").string();
        if (std::find(expected.begin(), expected.end(), line) == expected.end()) {
            expected.push_back(line);
        }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    // Splits on newlines; any text after the last newline is dropped, so an unterminated line
    // shows up as a mismatch.
    for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(err.substr(start, end - start));
    }
    // For Alternating, the calls a, b, a, b must give exactly the lines for a then b, so the
    // loader remembers every folder it reported, not only the last one.
    EXPECT_EQ(lines, expected) << err;
    EXPECT_FALSE(NativeLibraryLoader::IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingFolders,
                         ::testing::Values(MissingFoldersCase{"EachTwiceInTurn", {"a", "a", "b", "b"}},
                                           MissingFoldersCase{"Alternating", {"a", "b", "a", "b"}}),
                         [](const auto& info) { return info.param.name; });

// What one Initialize in a child process gives: its result and what it
// wrote to standard error. The child starts from this process's state, so a
// row's lines are its own; with a user given, it runs as that user.
struct ChildLoad {
    // Stays -1 until the child's exit status is read.
    int result = -1;
    std::string err;
};

// Forks; the child drops to the given user if there is one, points standard error at a pipe, and
// exits with Initialize's result. The parent returns nullopt when the pipe, fork or wait fails or
// when the child did not exit normally.
std::optional<ChildLoad> InitializeInChild(const fs::path& directory, const passwd* user) {
    int out[2];
    if (::pipe(out) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        ::close(out[0]);
        // Supplementary groups and the gid are dropped before the uid, because after setuid to an
        // unprivileged user they could no longer be changed.
        const bool dropped = user == nullptr || (::setgroups(0, nullptr) == 0 && ::setgid(user->pw_gid) == 0 &&
                                                 ::setuid(user->pw_uid) == 0);
        // Exit code 100 marks a failed drop or redirect; it differs from both loader results, so a
        // row expecting 1 fails. _exit skips the exit handlers and the stdio buffers copied from
        // the test process.
        if (!dropped || ::dup2(out[1], STDERR_FILENO) < 0) {
            ::_exit(100);
        }
        ::_exit(NativeLibraryLoader::Initialize(directory.string(), false));
    }
    ::close(out[1]);
    // The parent closed its write end just above, so read returns 0 once the child's copy closes.
    // The pipe is drained before waitpid, so a child that writes more than the pipe holds cannot
    // block.
    ChildLoad load;
    char buffer[512];
    // read is retried on EINTR; any other error ends the loop with what was read so far.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            load.err.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    // A child killed by a signal gives no result.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return std::nullopt;
    }
    load.result = WEXITSTATUS(status);
    return load;
}

// libfido2 folders the loader cannot load from: a library plainly absent
// gets the not-found line; any other reason is the system's, in the
// initialisation-failed line.
struct UnloadableFolderCase {
    // Names the instantiated test.
    const char* name;
    // Lays out what the row needs under base; the folder to name.
    std::function<fs::path(const fs::path& base)> make;
    // Its reason exists only for a user who may not search the folder.
    bool needsAnotherUser;
    // The one line expected, given the library's path.
    std::function<void(const std::string& line, const fs::path& library)> check;
};

std::ostream& operator<<(std::ostream& os, const UnloadableFolderCase& c) { return os << c.name; }

// Check for rows whose library cannot be found: the whole line is the not-found prefix followed by
// the library's full path.
void IsNotFoundLine(const std::string& line, const fs::path& library) {
    EXPECT_EQ(line, "[NativeLibraryLoader] 找不到 libfido2.so.1：" + library.string());
}

class UnloadableFolders : public ::testing::TestWithParam<UnloadableFolderCase> {};

TEST_P(UnloadableFolders, GiveOneLineAndResultOne) {
    const UnloadableFolderCase& c = GetParam();
    // Root may search any folder: that row runs as nobody.
    const passwd* user = nullptr;
    // Only rows that need another user switch, and only under root; otherwise the child keeps this
    // process's user.
    if (c.needsAnotherUser && ::geteuid() == 0) {
        user = ::getpwnam("nobody");
        if (user == nullptr) {
            GTEST_SKIP() << "running as root, and there is no user nobody to run the row as";
        }
    }
    const fs::path base = fs::temp_directory_path() / ("tavix-unloadable-" + std::to_string(::getpid()));
    // Clears anything left under the same pid-based name before the row lays out its folders.
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path directory = c.make(base);

    const std::optional<ChildLoad> load = InitializeInChild(directory, user);
    std::error_code ignored;  // opened up again where the row locked it, so it can be removed
    // The error_code overload keeps this from throwing where the path does not exist, as in
    // FolderAbsent.
    fs::permissions(directory, fs::perms::owner_all, ignored);
    fs::remove_all(base);

    // These assertions come after cleanup, so the temporary tree is removed even when the child
    // did not run.
    ASSERT_TRUE(load) << "the child process did not run";
    EXPECT_EQ(load->result, 1);
    // Exactly one newline, and it ends the output, so the line passed to check is everything
    // before it.
    ASSERT_EQ(std::count(load->err.begin(), load->err.end(), '\n'), 1) << load->err;
    ASSERT_EQ(load->err.back(), '\n') << load->err;
    c.check(load->err.substr(0, load->err.size() - 1), directory / "libfido2.so.1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnloadableFolders,
    ::testing::Values(
        UnloadableFolderCase{"LibraryAbsent",
                             [](const fs::path& base) { return base; }, false, IsNotFoundLine},
        UnloadableFolderCase{"FolderAbsent",
                             [](const fs::path& base) { return base / "missing"; }, false, IsNotFoundLine},
        UnloadableFolderCase{"FolderIsAFile",
                             [](const fs::path& base) {
                                 // A regular file stands where a folder is named, so no library
                                 // path can exist under it; this row still expects the not-found
                                 // line.
                                 std::FILE* f = std::fopen((base / "file").c_str(), "w");
                                 std::fclose(f);
                                 return base / "file";
                             },
                             false, IsNotFoundLine},
        UnloadableFolderCase{
            "FolderMayNotBeSearched",
            [](const fs::path& base) {
                // The library is present, so this is not a plain absence; the missing search
                // permission gives EACCES and the initialisation-failed line.
                const fs::path folder = base / "private";
                fs::create_directories(folder);
                fs::copy_file(fs::path(SIMFIDO_DIR) / "libfido2.so.1", folder / "libfido2.so.1");
                // Readable, but no one may search it.
                fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_write);
                return folder;
            },
            true,
            [](const std::string& line, const fs::path& library) {
                // rfind from position 0 returning 0 means the line starts with the prefix; the
                // line must also name the library path and the system's EACCES text.
                EXPECT_EQ(line.rfind("[NativeLibraryLoader] 初始化失敗：", 0), 0u) << line;
                EXPECT_NE(line.find(library.string()), std::string::npos) << line;
                EXPECT_NE(line.find(std::strerror(EACCES)), std::string::npos) << line;
            }}),
    [](const auto& info) { return info.param.name; });

// After a successful load, both a nonexistent directory and a different directory with debug on
// return 0, and fido_init is still counted only once.
TEST(Loader, SecondInitializeDoesNothingWhateverTheDirectory) {
    SimFido sim;
    ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
    EXPECT_EQ(sim.last_init_flags(), 0);  // debug off
    EXPECT_EQ(sim.call_count("fido_init"), 1u);
    EXPECT_EQ(NativeLibraryLoader::Initialize("/nonexistent", false), 0);
    EXPECT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_MIN_DIR, true), 0);
    EXPECT_EQ(sim.call_count("fido_init"), 1u);
}

// A file that exists but is not a library is not a not-found case: loading fails with the
// initialisation-failed line, and with only that one line.
TEST(Loader, FileThatIsNotALibraryFailsWithTheInitLine) {
    const fs::path dir = fs::temp_directory_path() / ("tavix-badlib-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    { std::FILE* f = std::fopen((dir / "libfido2.so.1").c_str(), "w"); std::fputs("not elf", f); std::fclose(f); }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NativeLibraryLoader::Initialize(dir.string(), false), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[NativeLibraryLoader] 初始化失敗：", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    fs::remove_all(dir);
}

// The directory that repairing "lib\xFF" would name holds a library: it must
// not be loaded, nor anything else.
TEST(Loader, DirectoryThatIsNotUtf8IsRefusedNotRepaired) {
    SimFido sim;
    const fs::path base = fs::temp_directory_path() / ("tavix-utf8-" + std::to_string(::getpid()));
    // The planted folder's name ends in U+FFFD, the character a lossy repair puts in place of the
    // byte 0xFF.
    const fs::path planted = base / "lib\uFFFD";
    fs::create_directories(planted);
    // The simulator's own file, so a load of it would show in its fido_init record.
    fs::create_symlink(fs::path(SIMFIDO_DIR) / "libfido2.so.1", planted / "libfido2.so.1");
    // Appends the raw byte 0xFF to lib, which is not valid UTF-8.
    const std::string named = (base / "lib").string() + "\xFF";

    ::testing::internal::CaptureStderr();
    // Exports::Initialize takes the name as a C string and must return 1 without loading anything.
    EXPECT_EQ(Exports::Initialize(named.c_str()), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(NativeLibraryLoader::IsInitialized());
    // Any value but -1 would mean the planted library's fido_init had run.
    EXPECT_EQ(sim.last_init_flags(), -1) << "the planted library was loaded";
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind("[NativeLibraryLoader] 初始化失敗：", 0), 0u) << err;
    // The bad byte must appear escaped as the four characters \xFF, which keeps the output
    // well-formed UTF-8.
    EXPECT_NE(err.find("lib\\xFF"), std::string::npos) << err;
    EXPECT_TRUE(utf8::IsWellFormed(err)) << "raw bytes echoed";

    // The same call with the directory's real name loads.
    EXPECT_EQ(Exports::Initialize(planted.c_str()), 0);
    EXPECT_EQ(sim.last_init_flags(), 0);
    fs::remove_all(base);
}

// With no library loaded, a binding call throws FidoBindingError, error text falls back to a hex
// form (5 gives error 0x05), and enumeration returns an empty list.
TEST(Loader, CallsBeforeLoadingFailAsOrdinaryFailures) {
    EXPECT_THROW(FidoNative::fido_dev_new(), FidoBindingError);
    EXPECT_EQ(FidoNative::fido_strerr_safe(5), "error 0x05");
    EXPECT_TRUE(FidoDeviceEnumerator::EnumerateDevicePaths().empty());
}

// Loads the system's libfido2 from REAL_FIDO2_DIR; error text comes back non-empty and Has reports
// the newer getter as absent.
TEST(Loader, RealDebianLibraryLoadsAndEnumerates) {
    ASSERT_EQ(NativeLibraryLoader::Initialize(REAL_FIDO2_DIR, false), 0);
    EXPECT_NE(FidoNative::fido_strerr_safe(0), "");
    // No key on this machine: an empty list, and no failure.
    EXPECT_TRUE(FidoDeviceEnumerator::EnumerateDevicePaths().empty());
    // Debian's 1.12 lacks the newest getters; the core falls back.
    EXPECT_FALSE(FidoNative::Has("fido_cbor_info_maxpinlen"));
}

// The minimal simulator lacks some symbols: calling a missing one throws FidoBindingError,
// MaxPinLength falls back to 63, and Has answers symbol by symbol.
TEST(Loader, MissingSymbolFailsAsAnOrdinaryFailure) {
    SimFido sim(SIMFIDO_MIN_DIR);
    ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_MIN_DIR, false), 0);
    EXPECT_THROW(FidoNative::fido_cbor_info_maxpinlen(nullptr), FidoBindingError);
    EXPECT_EQ(FidoNative::MaxPinLength(nullptr), 63u);
    EXPECT_FALSE(FidoNative::Has("fido_assert_authdata_raw_ptr"));
    EXPECT_TRUE(FidoNative::Has("fido_assert_authdata_ptr"));
}

// Once loaded, fido_strerr_safe returns the library's own text; the simulator's text for 0x31
// contains PIN_INVALID.
TEST(Loader, ErrorTextComesFromLibfido2OnceLoaded) {
    SimFido sim;
    ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0);
    const std::string text = FidoNative::fido_strerr_safe(0x31);
    EXPECT_NE(text.find("PIN_INVALID"), std::string::npos) << text;
}

// Each test first loads the simulator's library; the SimFido member is constructed with the
// fixture, before SetUp runs.
class Enumeration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(NativeLibraryLoader::Initialize(SIMFIDO_DIR, false), 0); }
    SimFido sim;
};

TEST_F(Enumeration, ListsEntriesInOrderWithTheirStrings) {
    sim.set_null_info_strings(1);  // absent strings come back as NULL
    // The ids go in as int16_t, so 0x8000 reads back as -32768 and 0xFFFF as -1.
    sim.add_device("/dev/hidraw1", "  tavix.example Pelmo v1.0\n", "Tavix", static_cast<int16_t>(0x8000),
                   static_cast<int16_t>(0xFFFF));
    sim.add_device("/dev/hidraw2", nullptr, nullptr, 0x1050, 0x0407);
    sim.add_device("/dev/hidraw3", "", "", 1, 2);
    const auto entries = FidoDeviceEnumerator::EnumerateDevicePaths();
    ASSERT_EQ(entries.size(), 3u);
    // Strings are kept raw, padding and newline included. A NULL product becomes Unknown Device
    // and a NULL manufacturer an empty string, while empty strings stay empty.
    EXPECT_EQ(entries[0], (DeviceEntry{"/dev/hidraw1", "  tavix.example Pelmo v1.0\n", "Tavix", -32768, -1}));
    EXPECT_EQ(entries[1], (DeviceEntry{"/dev/hidraw2", "Unknown Device", "", 0x1050, 0x0407}));
    EXPECT_EQ(entries[2], (DeviceEntry{"/dev/hidraw3", "", "", 1, 2}));
    // The padded raw product string still passes the device policy; the entry with a NULL product
    // does not.
    EXPECT_TRUE(PelmoDevicePolicy::IsAllowed(entries[0]));
    EXPECT_FALSE(PelmoDevicePolicy::IsAllowed(entries[1]));
    // The manifest is freed once, and no device is opened to list it.
    EXPECT_EQ(sim.call_count("fido_dev_info_free"), 1u);
    EXPECT_EQ(sim.call_count("fido_dev_open"), 0u);
}

// Seventy devices are added, but at most 64 entries come back, the first 64 in the library's
// order.
TEST_F(Enumeration, StopsAtSixtyFourDevices) {
    for (int i = 0; i < 70; ++i) {
        sim.add_device(("/dev/hidraw" + std::to_string(i)).c_str(), "k", "m", 1, 1);
    }
    const auto entries = FidoDeviceEnumerator::EnumerateDevicePaths();
    ASSERT_EQ(entries.size(), 64u);
    EXPECT_EQ(entries.front().Path, "/dev/hidraw0");
    EXPECT_EQ(entries.back().Path, "/dev/hidraw63");
}

// A manifest error gives an empty list, not an exception, and is not remembered: once the error is
// cleared, the next call lists the device.
TEST_F(Enumeration, FailuresGiveAnEmptyList) {
    sim.add_device("/dev/hidraw0", "k", "m", 1, 1);
    sim.set_manifest_error(FIDO_ERR_INTERNAL);
    EXPECT_TRUE(FidoDeviceEnumerator::EnumerateDevicePaths().empty());
    sim.set_manifest_error(0);
    EXPECT_EQ(FidoDeviceEnumerator::EnumerateDevicePaths().size(), 1u);
}

}  // namespace
