// The update check and download against a loopback HTTPS server whose
// certificate comes from a test authority made at start-up; the checker
// trusts that authority through its TLS settings, nothing is ignored.
#include "Services/Clock.h"
#include "Services/DownloadStream.h"
#include "Services/SavedFileName.h"
#include "Services/UpdateChecker.h"
#include "support/PeakMemory.h"
#include "support/UpdateServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <optional>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;

const QString manifestPath = QStringLiteral("/latest/TAVIX-Key-Manager/linux.json");

// QDir::Files lists regular files only, and Hidden and System add dot-files and special files, so
// a leftover temporary download still counts while subfolders never do; a folder that does not
// exist yields an empty list.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// AddressSanitizer keeps freed memory resident in its quarantine (256 MiB by
// default), and an eighth more in shadow memory: growth that is not the
// checker's.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 sanitizerAllowance = 288 * 1024 * 1024;
#else
// The 288 MiB above is the 256 MiB quarantine plus an eighth of it, 32 MiB; without the sanitizer
// the bound in the memory test stays at 64 MiB.
constexpr qint64 sanitizerAllowance = 0;
#endif

// 512 MiB of zeros in the gzip format: about half a megabyte; Qt's own check
// refuses to unpack it.
const QByteArray& gzipBomb()
{
    // A function-local static is built once, on first use, and shared by both data functions that
    // use it; 1 MiB of zeros with the count 512 gives the 512 MiB named above.
    static const QByteArray bomb = gzipped(QByteArray(1024 * 1024, '\0'), 512);
    return bomb;
}

// When the application quits during a download.
enum class Quit { beforeTheRequest, whileReceiving, afterTheTransfer };

} // namespace

// QtTest calls this overload to print an UpdateState when a QCOMPARE on two states fails;
// QTest::toString allocates the returned copy, which the framework frees. The kind prints as its
// enum integer, followed by version, progress and file path.
char* toString(const UpdateState& state)
{
    return QTest::toString(QStringLiteral("state %1 %2 %3 %4")
                               .arg(static_cast<int>(state.kind()))
                               .arg(state.version())
                               .arg(state.progress())
                               .arg(state.filePath()));
}

// Test object whose slots QtTest runs in declaration order, each data-driven slot once per row of
// its _data partner. initTestCase builds the shared folders, certificate authority and image once;
// init gives every test a fresh server, manual clock and checker; cleanup tears them down and
// fails the test if the temporary folder holds any file.
class TestUpdateChecker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Pure functions, tested without a server or clock.
    void parseVersion_data();
    void parseVersion();
    void savedFileName_data();
    void savedFileName();
    void manifestDecoding_data();
    void manifestDecoding();

    // Manifest checks against the loopback server; the manual clock decides when a result returns
    // to idle.
    void checkOutcome_data();
    void checkOutcome();
    void checkFailures_data();
    void checkFailures();
    void manifestSizeLimit_data();
    void manifestSizeLimit();
    void silentServerTimesOut();
    void tricklingManifestEndsAtTheLimit();
    void compressedManifestIsNotDecoded_data();
    void compressedManifestIsNotDecoded();
    void checkIgnoredOutsideIdle();

    // Downloads: streaming to a temporary file, saving into Downloads, failing, and stopping part
    // way.
    void streamHashesEveryPieceInOrder();
    void downloadSavesVerifiedFile_data();
    void downloadSavesVerifiedFile();
    void repeatedDownloadsGetNumberedNames();
    void downloadMovesAcrossFileSystems();
    void downloadFailures_data();
    void downloadFailures();
    void downloadIgnoredOutsideAvailable();
    void stoppingDuringDownloadRemovesTemporaryFile();
    void quittingLeavesNoTemporaryFile_data();
    void quittingLeavesNoTemporaryFile();
    void compressedDownloadIsSavedAsSentInBoundedMemory_data();
    void compressedDownloadIsSavedAsSentInBoundedMemory();

private:
    // Replaces the checker with a fresh one pointed at server_ and revealed_.
    void makeChecker();
    // Routes a manifest for version 1.2.3 and waits for the available state; extra is spliced into
    // the manifest's JSON.
    void reachAvailable(const QString& url, const QByteArray& extra = {});
    // Moves the manual clock, then runs one event-loop pass.
    void advance(std::chrono::milliseconds by);

    // Holds home, tmp and config for the whole run; QTemporaryDir removes it when the test object
    // is destroyed.
    QTemporaryDir root_;
    QString downloads_;
    // The folder used as TMPDIR; cleanup requires it to hold no file after every test.
    QString temporary_;
    // Made once in initTestCase and handed to every server, so all of them use the same authority.
    TestPki pki_;
    // server_, clock_ and checker_ are rebuilt by init for each test, in that order.
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<UpdateChecker> checker_;
    // Filled through useLoopbackServer; the tests expect exactly the saved path after a successful
    // download and nothing after a failure.
    QStringList revealed_;
    QByteArray image_;
};

void TestUpdateChecker::initTestCase()
{
    QVERIFY(root_.isValid());
    // Downloads, the temporary folder and the user's settings all inside the
    // test's own folder.
    const QString home = root_.filePath(QStringLiteral("home"));
    // HOME, XDG_CONFIG_HOME and TMPDIR are set before any standard path is asked for, so every
    // later lookup lands under root_.
    temporary_ = root_.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(temporary_));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", root_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("TMPDIR", temporary_.toUtf8());
    // The QCOMPARE after this guards that the lookup really followed HOME; otherwise downloads
    // would go to the real user's folder.
    downloads_ = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QCOMPARE(downloads_, QDir(home).filePath(QStringLiteral("Downloads")));
    // On Unix QDir::tempPath reads TMPDIR, so this confirms temporary files will be made where
    // cleanup looks.
    QCOMPARE(QDir::tempPath(), temporary_);

    pki_ = makeTestPki();
    // A certificate that fails to parse would break every HTTPS test, so the run stops here
    // instead.
    QVERIFY(!QSslCertificate(pki_.caCertificate).isNull());
    // 3 MiB, large enough to span many network reads and the stream's buffer.
    image_.resize(3 * 1024 * 1024);
    // Byte i is i*7 mod 251, e.g. i=36 gives 252 mod 251 = 1, so the content repeats only every
    // 251 bytes and a shifted, dropped or reordered block changes comparisons and digests.
    for (qsizetype i = 0; i < image_.size(); ++i)
        image_[i] = static_cast<char>(i * 7 % 251);
}

void TestUpdateChecker::init()
{
    // The server comes first because makeChecker points the new checker at it.
    server_ = std::make_unique<LoopbackServer>(pki_);
    clock_ = std::make_unique<ManualClock>();
    // The clock is made current before the checker exists, so every timer the checker arms runs on
    // the manual clock.
    Clock::setCurrent(clock_.get());
    makeChecker();
    // Each test starts with no Downloads folder, so a successful save shows that the checker made
    // the folder itself.
    QDir(downloads_).removeRecursively();
}

void TestUpdateChecker::makeChecker()
{
    // The new checker is built before the old one is destroyed by the assignment.
    checker_ = std::make_unique<UpdateChecker>();
    useLoopbackServer(*checker_, *server_, revealed_);
}

void TestUpdateChecker::cleanup()
{
    // The checker goes first, so nothing still uses the server or the clock while they are torn
    // down.
    checker_.reset();
    // An aborted download's worker ends by itself, as when the application
    // quits.
    QThreadPool::globalInstance()->waitForDone();
    // Let pending timed returns finish so no task outlives the test.
    clock_->advance(1h);
    // The current clock is cleared before the clock object is destroyed, so no pointer to it is
    // left behind.
    Clock::setCurrent(nullptr);
    clock_.reset();
    server_.reset();
    // On failure the message lists the leftover names.
    QVERIFY2(filesIn(temporary_).isEmpty(), qPrintable(filesIn(temporary_).join(u',')));
}

void TestUpdateChecker::advance(std::chrono::milliseconds by)
{
    // Moving the clock alone leaves posted work waiting; the event-loop pass runs it before the
    // caller's next comparison.
    clock_->advance(by);
    QCoreApplication::processEvents();
}

void TestUpdateChecker::reachAvailable(const QString& url, const QByteArray& extra)
{
    // The checker reports the remote version with a leading v, hence v1.2.3 in the expected state.
    server_->route(manifestPath, Route{200, updateManifest(QStringLiteral("1.2.3"), url, extra)});
    checker_->check();
    QTRY_COMPARE(checker_->state(), UpdateState::available(QStringLiteral("v1.2.3")));
}

void TestUpdateChecker::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("expected"); // empty: nothing
    // The rows show the parse: at most three numbers are kept, missing ones become 0, a leading v
    // or V and surrounding blanks are dropped, and text after a hyphen or plus ends the numbers.
    QTest::newRow("plain") << "1.2.3" << QList<qint64>{1, 2, 3};
    QTest::newRow("V, blanks around") << " \tV2.0 " << QList<qint64>{2, 0, 0};
    QTest::newRow("four numbers") << "1.2.3.4" << QList<qint64>{1, 2, 3};
    QTest::newRow("pre-release") << "1.2.3-beta.1" << QList<qint64>{1, 2, 3};
    QTest::newRow("build suffix") << "1.2.3+42" << QList<qint64>{1, 2, 3};
    // An empty piece between dots does not fail: 1..2 gives 1, 2 and a padded 0.
    QTest::newRow("empty piece") << "1..2" << QList<qint64>{1, 2, 0};
    QTest::newRow("leading hyphen") << "-1.2" << QList<qint64>{1, 2, 0};
    QTest::newRow("one number") << "2" << QList<qint64>{2, 0, 0};
    // 9223372036854775807 is the largest qint64 and is accepted; the row with one more fails
    // rather than wrapping.
    QTest::newRow("largest") << "9223372036854775807" << QList<qint64>{9223372036854775807, 0, 0};
    QTest::newRow("letter") << "1.x" << QList<qint64>{};
    QTest::newRow("lone v") << "v" << QList<qint64>{};
    QTest::newRow("empty") << "" << QList<qint64>{};
    // A line break is not a blank to trim: the whole parse fails.
    QTest::newRow("line break") << "1.2\n" << QList<qint64>{};
    // 1.+2 keeps only the 1, giving 1.0.0.
    QTest::newRow("sign") << "1.+2" << QList<qint64>{1, 0, 0};
    QTest::newRow("too large") << "9223372036854775808" << QList<qint64>{};
    // The Arabic-Indic digit is rejected, so only ASCII digits are read.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.\u0663") << QList<qint64>{};
}

void TestUpdateChecker::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(QList<qint64>, expected);
    const auto version = UpdateChecker::parseVersion(text);
    if (expected.isEmpty()) {
        QVERIFY(!version);
    } else {
        // The result is compared element by element because it is indexed 0 to 2 rather than
        // compared as a list.
        QVERIFY(version);
        QCOMPARE((QList<qint64>{(*version)[0], (*version)[1], (*version)[2]}), expected);
    }
}

void TestUpdateChecker::savedFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Expected whenever the URL's last segment leaves nothing usable once decoded and cleaned.
    const QString fallback = QStringLiteral("TAVIX-Key-Manager.dmg");
    QTest::newRow("plain") << "https://h/dl/Setup.dmg" << "Setup.dmg";
    // Percent escapes are decoded and the query is dropped: Tavix%20Setup.dmg?x=1 becomes Tavix
    // Setup.dmg.
    QTest::newRow("decoded") << "https://h/dl/Tavix%20Setup.dmg?x=1" << "Tavix Setup.dmg";
    QTest::newRow("empty last segment") << "https://h/dl/" << fallback;
    QTest::newRow("no path") << "https://h" << fallback;
    QTest::newRow("encoded traversal") << "https://h/dl/..%2F..%2F.bashrc" << fallback;
    QTest::newRow("encoded dot-dot") << "https://h/dl/%2E%2E" << fallback;
    QTest::newRow("dot") << "https://h/dl/." << fallback;
    QTest::newRow("backslash") << "https://h/dl/..%5Cx.dmg" << fallback;
    QTest::newRow("NUL") << "https://h/dl/a%00.dmg" << fallback;
    QTest::newRow("line break") << "https://h/dl/a%0A.dmg" << fallback;
    // A leading dot is stripped rather than refused, so .bashrc is saved as bashrc and never as a
    // hidden file.
    QTest::newRow("hidden file") << "https://h/dl/.bashrc" << "bashrc";
    QTest::newRow("dots only") << "https://h/dl/..." << fallback;
    // Invisible format characters are removed and the remaining characters kept in order, so the
    // override row yields Setupgmd.sh.
    QTest::newRow("right-to-left override") << "https://h/dl/Setup%E2%80%AEgmd.sh" << "Setupgmd.sh";
    QTest::newRow("zero-width space") << "https://h/dl/Set%E2%80%8Bup.dmg" << "Setup.dmg";
    QTest::newRow("soft hyphen") << "https://h/dl/Set%C2%ADup.dmg" << "Setup.dmg";
    QTest::newRow("format character beyond 16 bits") << "https://h/dl/Set%F3%A0%80%81up.dmg" << "Setup.dmg";
    QTest::newRow("line separator") << "https://h/dl/Setup%E2%80%A8.sh.dmg" << "Setup.sh.dmg";
    QTest::newRow("paragraph separator") << "https://h/dl/Set%E2%80%A9up.dmg" << "Setup.dmg";
    // A name made only of removed characters falls back rather than becoming empty.
    QTest::newRow("separators only") << "https://h/dl/%E2%80%A8%E2%80%A9" << fallback;
    QTest::newRow("lone format character") << "https://h/dl/%E2%80%AE" << fallback;
    QTest::newRow("format character hiding a dot") << "https://h/dl/%E2%80%8B.bashrc" << "bashrc";
    // Trailing dots and spaces are trimmed; the last row shows inner dots and spaces are kept.
    QTest::newRow("trailing dot and space") << "https://h/dl/Setup.dmg.%20" << "Setup.dmg";
    QTest::newRow("dots and spaces only") << "https://h/dl/.%20." << fallback;
    QTest::newRow("inner dots and spaces kept") << "https://h/dl/Tavix%20Setup%201.2.dmg" << "Tavix Setup 1.2.dmg";
}

void TestUpdateChecker::savedFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    // The :: prefix is needed because this slot, also named savedFileName, hides the free function
    // inside the class.
    QCOMPARE(::savedFileName(QUrl(url)), expected);
}

void TestUpdateChecker::manifestDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    // version and url must be strings, sha256 and size may be absent or null, and unknown keys are
    // ignored.
    QTest::newRow("minimal") << QByteArray(R"({"version":"1","url":"https://h/a"})") << true;
    QTest::newRow("all, other keys") << QByteArray(R"({"version":"1","url":"u","sha256":"ab","size":5,"x":[]})")
                                     << true;
    QTest::newRow("nulls") << QByteArray(R"({"version":"1","url":"u","sha256":null,"size":null})") << true;
    QTest::newRow("version a number") << QByteArray(R"({"version":1,"url":"u"})") << false;
    QTest::newRow("no url") << QByteArray(R"({"version":"1"})") << false;
    QTest::newRow("sha256 a number") << QByteArray(R"({"version":"1","url":"u","sha256":1})") << false;
    // size must be a whole number that fits in 64 bits: 1.5 fails, and 1e19 exceeds the largest
    // qint64, about 9.22e18.
    QTest::newRow("size a fraction") << QByteArray(R"({"version":"1","url":"u","size":1.5})") << false;
    QTest::newRow("size beyond 64 bits") << QByteArray(R"({"version":"1","url":"u","size":1e19})") << false;
    QTest::newRow("size a string") << QByteArray(R"({"version":"1","url":"u","size":"5"})") << false;
    QTest::newRow("an array") << QByteArray(R"(["1","u"])") << false;
    QTest::newRow("not JSON") << QByteArray("version=1") << false;
}

void TestUpdateChecker::manifestDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);
    // Only whether decoding succeeds is checked here; the decoded fields are checked through the
    // checker's behaviour.
    QCOMPARE(UpdateInfo::decode(json).has_value(), readable);
}

void TestUpdateChecker::checkOutcome_data()
{
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("remoteVersion");
    QTest::addColumn<QString>("available"); // empty: up to date
    QTest::newRow("newer") << "1.2.2" << "1.2.3" << "v1.2.3";
    QTest::newRow("equal") << "1.2.3" << "1.2.3" << "";
    // Compared number by number: 10 > 9 makes 1.10.0 newer than 1.9.9, although as text 1.9.9
    // sorts after it.
    QTest::newRow("older, by number not text") << "1.10.0" << "1.9.9" << "";
    // The one number 2 is padded to 2.0.0 and printed in full in the state.
    QTest::newRow("one number") << "1.2.2" << "2" << "v2.0.0";
    // An application version that does not parse counts as 0.0.0, so any readable remote version
    // is newer.
    QTest::newRow("unreadable own version is 0.0.0") << "dev" << "0.0.1" << "v0.0.1";
}

void TestUpdateChecker::checkOutcome()
{
    QFETCH(QString, appVersion);
    QFETCH(QString, remoteVersion);
    QFETCH(QString, available);
    checker_->setApplicationVersion(appVersion);
    server_->route(manifestPath, Route{200, updateManifest(remoteVersion, QStringLiteral("https://h/Setup.dmg"))});
    QSignalSpy changes(checker_.get(), &UpdateChecker::stateChanged);
    checker_->check();
    // check sets the checking state at once, before any event is processed.
    QCOMPARE(checker_->state(), UpdateState::checking());
    if (!available.isEmpty()) {
        QTRY_COMPARE(checker_->state(), UpdateState::available(available));
        QVERIFY(checker_->info());
        QCOMPARE(checker_->info()->version, remoteVersion);
        // An offered update arms no timer, so it stays until the user acts.
        QCOMPARE(clock_->sleepers(), 0); // stays until the user downloads
    } else {
        QTRY_COMPARE(checker_->state(), UpdateState::upToDate());
        QVERIFY(!checker_->info());
        // Up to date lasts exactly 3000 ms: at 2999 ms it still shows, one more millisecond
        // returns it to idle.
        advance(2999ms);
        QCOMPARE(checker_->state(), UpdateState::upToDate());
        advance(1ms);
        QCOMPARE(checker_->state(), UpdateState::idle());
        QCOMPARE(clock_->sleepers(), 0);
    }
    // The server saw the same User-Agent the checker reports.
    QCOMPARE(server_->lastUserAgent(), UpdateChecker::userAgent().toUtf8());
    // The build's version macro is pasted in by string literal concatenation, followed by the
    // platform.
    QCOMPARE(UpdateChecker::userAgent(), QStringLiteral("TAVIX-Key-Manager/" TAVIX_APP_VERSION " (Linux)"));
}

void TestUpdateChecker::checkFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Only https in lower case is accepted: http and HTTPS in capitals both fail.
    QTest::newRow("http address") << 200 << updateManifest(QStringLiteral("9.0.0"), QStringLiteral("http://h/Setup.dmg"));
    QTest::newRow("HTTPS in capitals") << 200
                                       << updateManifest(QStringLiteral("9.0.0"), QStringLiteral("HTTPS://h/Setup.dmg"));
    // Addresses with no host, no slashes or no scheme all fail the check.
    for (const char* url : {"https", "https:", "https:///Setup.dmg", "https:Setup.dmg", "//h/Setup.dmg"}) {
        QTest::addRow("address %s", url) << 200 << updateManifest(QStringLiteral("9.0.0"), QLatin1String(url));
    }
    QTest::newRow("unreadable version") << 200 << updateManifest(QStringLiteral("nine"), QStringLiteral("https://h/a"));
    QTest::newRow("bad JSON") << 200 << QByteArray("{\"version\":");
    QTest::newRow("wrong types") << 200 << QByteArray(R"({"version":"9.0.0","url":"https://h/a","size":"big"})");
    // A status other than success fails even with a good body.
    QTest::newRow("status 404") << 404 << updateManifest(QStringLiteral("9.0.0"), QStringLiteral("https://h/a"));
}

void TestUpdateChecker::checkFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    server_->route(manifestPath, Route{status, body});
    checker_->check();
    QTRY_COMPARE(checker_->state(), UpdateState::checkFailed());
    // A failed check lasts 4000 ms, a second more than up to date.
    advance(3999ms);
    QCOMPARE(checker_->state(), UpdateState::checkFailed());
    advance(1ms);
    QCOMPARE(checker_->state(), UpdateState::idle());
    // A failed check keeps no update information.
    QVERIFY(!checker_->info());
    QCOMPARE(clock_->sleepers(), 0);
}

void TestUpdateChecker::manifestSizeLimit_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Route::Mode>("mode");
    QTest::addColumn<bool>("accepted");
    // Pads a manifest with spaces to exactly size bytes: a manifest of n bytes gets size − n
    // spaces.
    const auto padded = [](qint64 size) {
        const QString version = QStringLiteral("1.2.3");
        const QString url = QStringLiteral("https://h/Setup.dmg");
        return updateManifest(version, url, QByteArray(size - updateManifest(version, url).size(), ' '));
    };
    // The limit is inclusive: exactly maxManifestSize bytes is read, one more byte fails.
    QTest::newRow("at the limit") << padded(UpdateChecker::maxManifestSize) << Route::Mode::answer << true;
    QTest::newRow("a byte over") << padded(UpdateChecker::maxManifestSize + 1) << Route::Mode::answer << false;
    // An endless body never ends by itself, so only the size limit can stop it.
    QTest::newRow("endless") << QByteArray(4096, ' ') << Route::Mode::endless << false;
}

void TestUpdateChecker::manifestSizeLimit()
{
    QFETCH(QByteArray, body);
    QFETCH(Route::Mode, mode);
    QFETCH(bool, accepted);
    server_->route(manifestPath, Route{200, body, mode});
    checker_->check();
    QTRY_COMPARE(checker_->state(),
                 accepted ? UpdateState::available(QStringLiteral("v1.2.3")) : UpdateState::checkFailed());
}

void TestUpdateChecker::silentServerTimesOut()
{
    // Pins the default at 15 s; the test stops compiling if it changes, since the shortened
    // time-out below assumes that default.
    static_assert(UpdateChecker::manifestTimeout == 15000ms);
    // Shortened so the test ends quickly; the QTRY below waits on real time.
    checker_->setManifestTransferTimeout(200ms);
    server_->route(manifestPath, Route{200, {}, Route::Mode::silent});
    checker_->check();
    QTRY_COMPARE_WITH_TIMEOUT(checker_->state(), UpdateState::checkFailed(), 10000);
    // After the failure, 4 s on the manual clock return it to idle.
    advance(4s);
    QCOMPARE(checker_->state(), UpdateState::idle());
}

void TestUpdateChecker::tricklingManifestEndsAtTheLimit()
{
    // Pins the overall limit at 30 s; the advances below show it runs on the manual clock.
    static_assert(UpdateChecker::manifestRequestLimit == 30000ms);
    // A byte every 10 ms is never silent for long; the whole body would take
    // more than a minute.
    const QByteArray body = updateManifest(QStringLiteral("1.2.3"), QStringLiteral("https://h/Setup.dmg"),
                                           QByteArray(8192, ' '));
    server_->route(manifestPath, Route{200, body, Route::Mode::drip, {}, 1, 10ms});
    checker_->check();
    // The clock is moved only once the request has reached the server, so the limit has started.
    QTRY_COMPARE(server_->requests(manifestPath), 1);
    // One millisecond short of the limit the check is still running, however slowly the body
    // arrives.
    advance(UpdateChecker::manifestRequestLimit - 1ms);
    QCOMPARE(checker_->state(), UpdateState::checking());
    advance(1ms);
    QTRY_COMPARE(checker_->state(), UpdateState::checkFailed());
    // Exactly one timer is left pending, so the request limit itself was released when it fired.
    QCOMPARE(clock_->sleepers(), 1); // the return to idle only
    advance(4s);
    QCOMPARE(checker_->state(), UpdateState::idle());
    QCOMPARE(clock_->sleepers(), 0);
}

void TestUpdateChecker::compressedManifestIsNotDecoded_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("gzip manifest")
        << gzipped(updateManifest(QStringLiteral("1.2.3"), QStringLiteral("https://h/Setup.dmg")));
    QTest::newRow("gzip bomb") << gzipBomb();
}

void TestUpdateChecker::compressedManifestIsNotDecoded()
{
    QFETCH(QByteArray, body);
    // The server labels the body gzip; the checker treats the bytes as they arrive, and compressed
    // bytes are not valid JSON.
    server_->route(manifestPath, Route{200, body, Route::Mode::answer, "gzip"});
    checker_->check();
    QTRY_COMPARE(checker_->state(), UpdateState::checkFailed());
    // The request asked for no compression, yet the checker still refuses an answer that comes
    // compressed.
    QCOMPARE(server_->lastAcceptEncoding(), QByteArray("identity"));
}

void TestUpdateChecker::checkIgnoredOutsideIdle()
{
    server_->route(manifestPath, Route{200, updateManifest(QStringLiteral("1.2.3"), server_->url("/Setup.dmg").toString())});
    checker_->check();
    // The second call, made while checking, sends no second request.
    checker_->check(); // while checking
    QTRY_COMPARE(checker_->state(), UpdateState::available(QStringLiteral("v1.2.3")));
    checker_->check(); // while available
    // A short real wait gives any request started by mistake time to reach the server before it is
    // counted.
    QTest::qWait(50);
    QCOMPARE(checker_->state(), UpdateState::available(QStringLiteral("v1.2.3")));
    QCOMPARE(server_->requests(manifestPath), 1);

    server_->route(QStringLiteral("/Setup.dmg"), Route{200, image_});
    checker_->download();
    QTRY_COMPARE(checker_->state().kind(), UpdateState::Kind::downloaded);
    checker_->check(); // while downloaded
    QTest::qWait(50);
    QCOMPARE(checker_->state().kind(), UpdateState::Kind::downloaded);
    // Still one manifest request after check calls in the checking, available and downloaded
    // states.
    QCOMPARE(server_->requests(manifestPath), 1);
}

void TestUpdateChecker::streamHashesEveryPieceInOrder()
{
    // Distinct pieces, an empty one and one larger than a download's buffer:
    // a piece left out or taken out of turn changes the digest.
    const QList<QByteArray> pieces{"first,", QByteArray(), image_, "second,", image_.right(4097), "third"};
    QByteArray whole;
    QByteArray reversed;
    for (const QByteArray& piece : pieces) {
        whole += piece;
        reversed.prepend(piece);
    }
    const QByteArray expected = QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex();
    // Guards the test itself: were the digests of the two orders equal, a reordering could go
    // unseen.
    QVERIFY(QCryptographicHash::hash(reversed, QCryptographicHash::Sha256).toHex() != expected);

    DownloadStream stream;
    // The stream is open as soon as it is constructed, before any write.
    QVERIFY(stream.isOpen());
    for (const QByteArray& piece : pieces)
        QVERIFY(stream.write(piece));
    // sha256Hex and path are read only after close, when everything written is on disk.
    QVERIFY(stream.close());
    QCOMPARE(stream.sha256Hex(), expected);
    QFile written(stream.path());
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The bytes on disk match as well as the digest, including the empty piece and the piece
    // larger than the buffer.
    QVERIFY(written.readAll() == whole);
}

void TestUpdateChecker::downloadSavesVerifiedFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("savedAs");
    const QByteArray digest = QCryptographicHash::hash(image_, QCryptographicHash::Sha256).toHex();
    QTest::newRow("no digest") << "/dl/Setup.dmg" << QByteArray() << "Setup.dmg";
    // The digest is matched without regard to case and after trimming blanks around it.
    QTest::newRow("upper-case digest, blanks")
        << "/dl/Setup.dmg" << (R"(,"sha256":" )" + digest.toUpper() + "\t\"") << "Setup.dmg";
    const QByteArray size = QByteArray::number(image_.size());
    QTest::newRow("exactly the declared size") << "/dl/Setup.dmg" << (R"(,"size":)" + size) << "Setup.dmg";
    // A body one byte shorter than the declared size is still saved: the size bounds the download
    // but does not require it.
    QTest::newRow("shorter than the declared size")
        << "/dl/Setup.dmg" << (R"(,"size":)" + QByteArray::number(image_.size() + 1)) << "Setup.dmg";
    // A digest of spaces only counts as no digest.
    QTest::newRow("digest of spaces only") << "/dl/Setup.dmg" << QByteArray(R"(,"sha256":"   ")") << "Setup.dmg";
    QTest::newRow("empty last segment") << "/dl/" << (R"(,"size":)" + size) << "TAVIX-Key-Manager.dmg";
    QTest::newRow("traversal attempt") << "/dl/..%2F..%2Fevil.sh" << QByteArray() << "TAVIX-Key-Manager.dmg";
    // Declared sizes 0 and -1 do not stop the download.
    QTest::newRow("declared size 0") << "/dl/Setup.dmg" << QByteArray(R"(,"size":0)") << "Setup.dmg";
    QTest::newRow("declared size -1") << "/dl/Setup.dmg" << QByteArray(R"(,"size":-1)") << "Setup.dmg";
    QTest::newRow("hidden file") << "/dl/.bashrc" << QByteArray() << "bashrc";
    QTest::newRow("dots only") << "/dl/..." << QByteArray() << "TAVIX-Key-Manager.dmg";
    QTest::newRow("right-to-left override") << "/dl/Setup%E2%80%AEgmd.sh" << QByteArray() << "Setupgmd.sh";
    QTest::newRow("zero-width space") << "/dl/Set%E2%80%8Bup.dmg" << QByteArray() << "Setup.dmg";
    QTest::newRow("lone format character") << "/dl/%E2%80%AE" << QByteArray() << "TAVIX-Key-Manager.dmg";
    QTest::newRow("trailing dot and space") << "/dl/Setup.dmg.%20" << QByteArray() << "Setup.dmg";
}

void TestUpdateChecker::downloadSavesVerifiedFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, extra);
    QFETCH(QString, savedAs);
    // The route uses the encoded path so the server matches the request as sent; trickle mode
    // spreads the body out so progress reports arrive in between.
    server_->route(QUrl(path).path(QUrl::FullyEncoded), Route{200, image_, Route::Mode::trickle});
    // The address stays fully encoded, so escapes such as %2F reach the manifest unchanged.
    reachAvailable(server_->url(path).toString(QUrl::FullyEncoded), extra);

    QList<UpdateState> seen;
    // Records every state from the download's start on.
    connect(checker_.get(), &UpdateChecker::stateChanged, this, [&seen](const UpdateState& s) { seen << s; });
    checker_->download();
    // download switches to downloading at 0 progress before any event is processed.
    QCOMPARE(checker_->state(), UpdateState::downloading(0));
    const QString expected = QDir(downloads_).filePath(savedAs);
    QTRY_COMPARE(checker_->state(), UpdateState::downloaded(expected));
    // The saved file is revealed exactly once.
    QCOMPARE(revealed_, QStringList{expected});

    QFile saved(expected);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == image_);
    QCOMPARE(filesIn(downloads_), QStringList{savedAs});
    // The home folder above Downloads holds no file, so no name escaped the Downloads folder.
    QCOMPARE(filesIn(QDir(downloads_).filePath(QStringLiteral(".."))), QStringList{}); // nothing beside Downloads

    // Progress arrived on the way; reports left over after the save change
    // nothing.
    QTest::qWait(50);
    QCOMPARE(checker_->state(), UpdateState::downloaded(expected));
    QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](const UpdateState& s) {
        return s.kind() == UpdateState::Kind::downloading && s.progress() > 0 && s.progress() < 1;
    }));
    QCOMPARE(seen.last(), UpdateState::downloaded(expected));
    // Every state before the last is downloading, and progress never goes down.
    for (qsizetype i = 0; i + 1 < seen.size(); ++i) {
        QCOMPARE(seen.at(i).kind(), UpdateState::Kind::downloading);
        if (i > 0)
            QVERIFY(seen.at(i).progress() >= seen.at(i - 1).progress());
    }
    // A downloaded checker has no timer pending, so the state stays.
    QCOMPARE(clock_->sleepers(), 0);
    checker_->download(); // while downloaded
    QCOMPARE(checker_->state(), UpdateState::downloaded(expected));
}

void TestUpdateChecker::repeatedDownloadsGetNumberedNames()
{
    server_->route(QStringLiteral("/Setup.dmg"), Route{200, image_});
    for (const char* name : {"Setup.dmg", "Setup (1).dmg", "Setup (2).dmg"}) {
        // A fresh checker each round, since download is ignored once a checker has finished.
        makeChecker(); // a downloaded checker stays downloaded
        reachAvailable(server_->url(QStringLiteral("/Setup.dmg")).toString());
        checker_->download();
        // The same name gets a number before the extension on each later save: the second is Setup
        // (1).dmg.
        QTRY_COMPARE(checker_->state(), UpdateState::downloaded(QDir(downloads_).filePath(QLatin1String(name))));
    }
    QCOMPARE(filesIn(downloads_).size(), 3);

    const QString image = QDir(downloads_).filePath(QStringLiteral("image"));
    // A free path comes back unchanged.
    QCOMPARE(uniquePath(image), image);
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Once the file exists the number follows the whole name, since there is no extension.
    QCOMPARE(uniquePath(image), QDir(downloads_).filePath(QStringLiteral("image (1)")));
}

void TestUpdateChecker::downloadMovesAcrossFileSystems()
{
    // There the move into Downloads copies the file and removes the original.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tst_update_checker-XXXXXX"));
    // Skipped unless /dev/shm can hold the folder and lies on another device than the test's root.
    if (!elsewhere.isValid() || QStorageInfo(elsewhere.path()).device() == QStorageInfo(root_.path()).device())
        QSKIP("no second file system for the temporary folder");
    // Set after the checker was made, for the download's temporary file only.
    qputenv("TMPDIR", elsewhere.path().toUtf8());
    // The guard restores TMPDIR on every exit, including a failed QVERIFY, so cleanup checks the
    // usual folder.
    auto restore = qScopeGuard([this] { qputenv("TMPDIR", temporary_.toUtf8()); });

    server_->route(QStringLiteral("/Setup.dmg"), Route{200, image_});
    const QByteArray digest = QCryptographicHash::hash(image_, QCryptographicHash::Sha256).toHex();
    reachAvailable(server_->url(QStringLiteral("/Setup.dmg")).toString(), R"(,"sha256":")" + digest + "\"");
    checker_->download();
    const QString expected = QDir(downloads_).filePath(QStringLiteral("Setup.dmg"));
    QTRY_COMPARE(checker_->state(), UpdateState::downloaded(expected));
    QFile saved(expected);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == image_);
    // No copy is left behind in the other file system.
    QCOMPARE(filesIn(elsewhere.path()), QStringList{});
}

void TestUpdateChecker::downloadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("downloadsBlocked");
    QTest::addColumn<Route::Mode>("mode");
    QTest::addColumn<QString>("path");
    // Above it, writing the temporary file fails (0: no limit).
    QTest::addColumn<qint64>("fileSizeLimit");
    const QString setup = QStringLiteral("/Setup.dmg");
    // 64 a characters form a well-formed hex digest that cannot match the image.
    QTest::newRow("digest mismatch") << 200 << QByteArray(R"(,"sha256":")" + QByteArray(64, 'a') + "\"") << false
                                     << Route::Mode::answer << setup << qint64(0);
    QTest::newRow("status 404") << 404 << QByteArray() << false << Route::Mode::answer << setup << qint64(0);
    QTest::newRow("Downloads cannot be made") << 200 << QByteArray() << true << Route::Mode::answer << setup
                                              << qint64(0);
    // Declaring one byte less than the 3 MiB sent makes the last byte too many.
    QTest::newRow("a byte more than declared") << 200 << (R"(,"size":)" + QByteArray::number(image_.size() - 1))
                                               << false << Route::Mode::answer << setup << qint64(0);
    // Fails while the body is still coming: the stream lasts 20 s.
    QTest::newRow("endless beyond the declared size") << 200 << QByteArray(R"(,"size":65536)") << false
                                                      << Route::Mode::endless << setup << qint64(0);
    // A 1 MiB file size limit against a 3 MiB body: writing fails part way.
    QTest::newRow("writing the temporary file fails") << 200 << QByteArray() << false << Route::Mode::answer << setup
                                                      << qint64(1024 * 1024);
    // A name longer than the file system takes: the move into Downloads is
    // the step that fails.
    QTest::newRow("the move into Downloads fails") << 200 << QByteArray() << false << Route::Mode::answer
                                                   << u'/' + QString(300, u'a') + QStringLiteral(".dmg") << qint64(0);
}

void TestUpdateChecker::downloadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, extra);
    QFETCH(bool, downloadsBlocked);
    QFETCH(Route::Mode, mode);
    QFETCH(QString, path);
    QFETCH(qint64, fileSizeLimit);
    server_->route(path, Route{status, image_, mode});
    // A plain file where the folder should be makes creating Downloads fail.
    if (downloadsBlocked) { // a file where the folder should be
        QFile blocker(downloads_);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // Runs on every exit; when Downloads is a real folder the remove simply fails.
    auto unblock = qScopeGuard([this] { QFile::remove(downloads_); });
    // The current limit and signal handling are saved and restored by the guard on every exit, so
    // later tests run unlimited.
    rlimit fileSize{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    const auto noSignal = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead
    auto unlimit = qScopeGuard([fileSize, noSignal] {
        setrlimit(RLIMIT_FSIZE, &fileSize);
        std::signal(SIGXFSZ, noSignal);
    });
    if (fileSizeLimit > 0) {
        // Only the soft limit is lowered; the hard limit is kept, because an unprivileged process
        // cannot raise a lowered hard limit back.
        const rlimit limited{static_cast<rlim_t>(fileSizeLimit), fileSize.rlim_max};
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    reachAvailable(server_->url(path).toString(), extra);
    checker_->download();
    QTRY_COMPARE(checker_->state(), UpdateState::downloadFailed());
    // A failed download reveals nothing and leaves no file in either folder.
    QVERIFY(revealed_.isEmpty());
    QVERIFY(filesIn(temporary_).isEmpty());
    if (!downloadsBlocked)
        QVERIFY(filesIn(downloads_).isEmpty());
    advance(3999ms);
    QCOMPARE(checker_->state(), UpdateState::downloadFailed());
    // Download failure also lasts 4000 ms, then returns to available rather than idle, so the
    // update can be fetched again.
    advance(1ms);
    QCOMPARE(checker_->state(), UpdateState::available(QStringLiteral("v1.2.3")));
}

void TestUpdateChecker::downloadIgnoredOutsideAvailable()
{
    // download in the idle state changes nothing.
    checker_->download(); // idle
    QCOMPARE(checker_->state(), UpdateState::idle());
    // The body stops half way and the download stays in progress.
    server_->route(QStringLiteral("/Setup.dmg"), Route{200, image_, Route::Mode::stallAfterHalf});
    reachAvailable(server_->url(QStringLiteral("/Setup.dmg")).toString());
    checker_->download();
    // Waits until the temporary file exists and holds data, so the transfer has really started.
    QTRY_COMPARE(filesIn(temporary_).size(), 1);
    QTRY_VERIFY(QFileInfo(QDir(temporary_).filePath(filesIn(temporary_).first())).size() > 0);
    checker_->download(); // while downloading
    checker_->check();
    QTest::qWait(50);
    QCOMPARE(checker_->state().kind(), UpdateState::Kind::downloading);
    // Neither call started anything: the file was requested once.
    QCOMPARE(server_->requests(QStringLiteral("/Setup.dmg")), 1);
}

void TestUpdateChecker::stoppingDuringDownloadRemovesTemporaryFile()
{
    server_->route(QStringLiteral("/Setup.dmg"), Route{200, image_, Route::Mode::stallAfterHalf});
    reachAvailable(server_->url(QStringLiteral("/Setup.dmg")).toString());
    checker_->download();
    QTRY_COMPARE(filesIn(temporary_).size(), 1);
    // Temporary download files end in .download.
    QVERIFY(filesIn(temporary_).first().endsWith(QLatin1String(".download")));
    QTRY_VERIFY(QFileInfo(QDir(temporary_).filePath(filesIn(temporary_).first())).size() > 0);
    QCOMPARE(checker_->state().kind(), UpdateState::Kind::downloading);
    // Destroying the checker mid-download stands for the application closing.
    checker_.reset(); // the application going away
    // It waits for its worker threads, and runs no main-thread step again.
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(filesIn(temporary_).isEmpty());
    // Nothing partial is saved into Downloads either.
    QVERIFY(filesIn(downloads_).isEmpty());
}

void TestUpdateChecker::quittingLeavesNoTemporaryFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<Quit>("quit");
    QTest::addColumn<QString>("savedAs");
    QTest::newRow("before the request is sent") << "/Setup.dmg" << QByteArray() << Quit::beforeTheRequest << "";
    QTest::newRow("while receiving") << "/Setup.dmg" << QByteArray() << Quit::whileReceiving << "";
    // Once the transfer has ended the quit stops nothing: the worker saves
    // the file, or fails and cleans up, by itself.
    QTest::newRow("while saving") << "/Setup.dmg" << QByteArray() << Quit::afterTheTransfer << "Setup.dmg";
    // With the transfer over, the worker finds the mismatch itself and removes its temporary file.
    QTest::newRow("while saving, the digest does not match")
        << "/Setup.dmg" << QByteArray(R"(,"sha256":")" + QByteArray(64, 'a') + "\"") << Quit::afterTheTransfer << "";
    QTest::newRow("while saving, the move into Downloads fails")
        << u'/' + QString(300, u'a') + QStringLiteral(".dmg") << QByteArray() << Quit::afterTheTransfer << "";
}

// The application quits during a download: from then on it runs no step on
// the main thread, and only waits for its worker threads. The server answers
// from a thread of its own meanwhile.
void TestUpdateChecker::quittingLeavesNoTemporaryFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, extra);
    QFETCH(Quit, quit);
    QFETCH(QString, savedAs);
    // Only this case stalls the body, so the quit comes with part of it received.
    const bool receiving = quit == Quit::whileReceiving;
    // The server runs on its own thread, so it keeps answering while this thread only waits.
    LoopbackServerThread server(pki_);
    server.route(path, Route{200, image_, receiving ? Route::Mode::stallAfterHalf : Route::Mode::answer});
    server.route(manifestPath,
                 Route{200, updateManifest(QStringLiteral("1.2.3"), server.server().url(path).toString(), extra)});
    // Points the existing checker at the threaded server instead of server_.
    useLoopbackServer(*checker_, server.server(), revealed_);
    checker_->check();
    QTRY_COMPARE(checker_->state(), UpdateState::available(QStringLiteral("v1.2.3")));

    if (quit == Quit::beforeTheRequest) {
        // The only worker thread is held until the quit has come.
        QThreadPool& pool = *QThreadPool::globalInstance();
        QSemaphore held;
        // The old thread count is captured first; at the end of the block the guard frees the
        // blocking task and restores the count, which lets the held download task run after the
        // abort.
        auto release = qScopeGuard([&pool, &held, threads = pool.maxThreadCount()] {
            held.release();
            pool.setMaxThreadCount(threads);
        });
        // With one thread, busy with the blocking task, the download's task must queue behind it.
        pool.setMaxThreadCount(1);
        pool.start([&held] { held.acquire(); });
        checker_->download();
        checker_->abortDownload(); // as on aboutToQuit
    } else {
        checker_->download();
    }
    if (receiving) {
        // The abort comes only once part of the body is on disk.
        QTRY_VERIFY(!filesIn(temporary_).isEmpty()
                    && QFileInfo(QDir(temporary_).filePath(filesIn(temporary_).first())).size() > 0);
        checker_->abortDownload(); // as on aboutToQuit
        // The client closes the connection at once, not at the stall time-out.
        static_assert(UpdateChecker::downloadStallTimeout == 60000ms);
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 5000);
    }

    // Waits for the worker to finish, by itself, whatever it was doing at the quit.
    QThreadPool::globalInstance()->waitForDone();
    if (quit == Quit::beforeTheRequest)
        QCOMPARE(server.requests(path), 0);
    QCOMPARE(filesIn(temporary_), QStringList{});
    // An empty savedAs means nothing may be saved.
    if (savedAs.isEmpty()) {
        QCOMPARE(filesIn(downloads_), QStringList{});
        return;
    }
    QCOMPARE(filesIn(downloads_), QStringList{savedAs});
    QFile saved(QDir(downloads_).filePath(savedAs));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == image_);
}

void TestUpdateChecker::compressedDownloadIsSavedAsSentInBoundedMemory_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("512 MiB of zeros") << gzipBomb();
    // Qt would take it all off the network ahead of unpacking it as it is read.
    QTest::newRow("64 MiB stored") << gzipped(image_, 64 / 3 + 1, 0);
}

void TestUpdateChecker::compressedDownloadIsSavedAsSentInBoundedMemory()
{
    QFETCH(QByteArray, body);
    // The server labels the body gzip, but the checker should save it unopened.
    server_->route(QStringLiteral("/Setup.dmg"), Route{200, body, Route::Mode::answer, "gzip"});
    // No declared size: only the reader's own bounds hold.
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    reachAvailable(server_->url(QStringLiteral("/Setup.dmg")).toString(), R"(,"sha256":")" + digest + "\"");

    // Peak resident memory can only be compared if its high-water mark can be reset first.
    if (!PeakMemory::reset())
        QSKIP("the peak resident memory cannot be reset here");
    const std::optional<qint64> before = PeakMemory::bytes();
    QVERIFY(before);
    checker_->download();
    // Up to 60 s of real time for the whole body to arrive.
    QTRY_VERIFY_WITH_TIMEOUT(checker_->state().kind() != UpdateState::Kind::downloading, 60000);
    const std::optional<qint64> after = PeakMemory::bytes();
    QVERIFY(after);
    // Unpacking takes the 512 MiB, taking ahead the 64 MiB and more.
    const qint64 growth = *after - *before;
    // Bound: 64 MiB plus the sanitizer's allowance.
    QVERIFY2(growth < 64 * 1024 * 1024 + sanitizerAllowance,
             qPrintable(QStringLiteral("grew by %1 MiB").arg(growth >> 20)));

    const QString expected = QDir(downloads_).filePath(QStringLiteral("Setup.dmg"));
    QCOMPARE(checker_->state(), UpdateState::downloaded(expected));
    QFile saved(expected);
    QCryptographicHash savedDigest(QCryptographicHash::Sha256);
    QVERIFY(saved.open(QIODevice::ReadOnly) && savedDigest.addData(&saved));
    // The saved size equals the compressed body's size.
    QCOMPARE(saved.size(), body.size());
    QCOMPARE(savedDigest.result().toHex(), digest);
    // The download too asked for no compression.
    QCOMPARE(server_->lastAcceptEncoding(), QByteArray("identity"));
}

// QTEST_MAIN generates main, which creates the application object and runs this test object; the
// moc include supplies the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
