// The bridge at the C boundary, against a scripted stand-in for the library:
// what it releases, how it reads the documents, initialisation and PINs.
#include <QtTest>
#include <QCoro/QCoroTask>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "CoreStub.h"
#include "Services/CoreBridge.h"

namespace {

// A result document with all four keys, as the bridge expects it; the data rows use it as the case
// that decodes.
const char* const kResult = R"({"Ok":false,"ErrorCode":"PinInvalid","UserMessage":"Wrong PIN","Retries":3})";
// One complete device row; wrapped in brackets it makes a one-row listing or manifest.
const char* const kRow =
    R"({"Path":"/dev/hidraw1","DisplayName":"Pelmo","ProductName":"tavix.example Pelmo v1.2","Manufacturer":"Tavix",)"
    R"("VendorId":1,"ProductId":2,"IsFido2":true,"SupportsCredman":true,"SupportsPin":true,)"
    R"("SupportsBiometrics":false,"HasPin":false,"MaxPinLength":63,"MinPinLength":4})";

// Captures what the process writes to standard output meanwhile.
class StdoutCapture {
public:
    // Flushes first so that text already buffered goes to the real output, then keeps a duplicate
    // of descriptor 1 and points descriptor 1 at a temporary file until restore().
    StdoutCapture()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    // Restores the real output if finish() was never called, so that later tests print normally.
    ~StdoutCapture() { restore(); }
    // Restores before reading, because restore() flushes the stdio buffer into the temporary file.
    // It then rewinds and reads in 512-byte chunks until fread returns 0. Call it once: it closes
    // the file and clears file_.
    QByteArray finish()
    {
        restore();
        std::rewind(file_);
        QByteArray text;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, static_cast<qsizetype>(n));
        std::fclose(file_);
        file_ = nullptr;
        return text;
    }

private:
    // saved_ below zero means the output is already restored, so finish() and the destructor can
    // both call this and only the first has an effect. The second flush moves text still buffered
    // into the temporary file before descriptor 1 is switched back.
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    // -1 when no descriptor is held.
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

} // namespace

class BridgeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { corestub_reset(); }
    void cleanup() { QCOMPARE(corestub_outstanding(), 0); }

    // Runs first: the process's first calls are the ones that initialise.
    void initialisationIsRetriedUntilItSucceeds()
    {
        // The first initialise attempt returns 1, which the bridge treats as failure; the second
        // returns 0, which it treats as success.
        const int results[] = {1, 0};
        corestub_set_initialize_results(results, 2);
        // Wraps all three calls, so the failure line is caught.
        StdoutCapture capture;
        QCoro::waitFor(CoreBridge::enumerateDevices());
        QVERIFY(!CoreBridge::didInitialize());
        QCoro::waitFor(CoreBridge::enumerateDevices());
        QVERIFY(CoreBridge::didInitialize());
        // A third call makes no new initialise attempt, which leaves the count at 2.
        QCoro::waitFor(CoreBridge::getRetryCount("/dev/hidraw0"));
        const QByteArray printed = capture.finish();

        QCOMPARE(corestub_initialize_count(), 2);
        const QString dir = CoreBridge::nativeLibDir();
        QCOMPARE(QString::fromUtf8(corestub_last_initialize_dir()), dir);
        // Exactly one line is printed, for the one failed attempt, and it names the directory that
        // was passed.
        QCOMPARE(printed, "[CoreBridge] tavix_core_initialize failed (dir: " + dir.toUtf8() + ")\n");
        // The call was made in spite of the failed initialisation.
        QCOMPARE(corestub_call_count("tavix_core_enumerate_devices"), 2);
    }

    void libDirComesFromTheEnvironment()
    {
        // The library directory is read from TAVIX_FIDO2_DIR.
        QCOMPARE(CoreBridge::nativeLibDir(), qEnvironmentVariable("TAVIX_FIDO2_DIR"));
    }

    void nullIsNoDocumentAndIsNotReleased()
    {
        // Every function that returns a document is scripted to return NULL. Each wrapper must
        // turn that into an empty list or an empty optional, and the release count must stay 0.
        for (const char* function : {"tavix_core_enumerate_devices", "tavix_core_enumerate_manifest",
                                     "tavix_core_verify_touch", "tavix_core_rescue_candidates",
                                     "tavix_core_tavix_check", "tavix_core_rescue_begin"})
            corestub_set_document(function, nullptr);
        QVERIFY(QCoro::waitFor(CoreBridge::enumerateDevices()).isEmpty());
        QVERIFY(!QCoro::waitFor(CoreBridge::enumerateManifest()));
        QVERIFY(!QCoro::waitFor(CoreBridge::verifyTouch("/dev/hidraw0", 30000)));
        QVERIFY(QCoro::waitFor(CoreBridge::rescueCandidates()).isEmpty());
        QVERIFY(!QCoro::waitFor(CoreBridge::tavixCheck("/dev/hidraw0")));
        QVERIFY(!QCoro::waitFor(CoreBridge::rescueBegin("/dev/hidraw0", "Pelmo")));
        QCOMPARE(corestub_free_count(), 0);
    }

    void manifestNullIsAbsentAndEmptyListIsEmpty()
    {
        // The JSON text "null" counts as no manifest, while "[]" is a manifest with no rows. All
        // three are non-NULL, so all three are released.
        corestub_set_document("tavix_core_enumerate_manifest", "null");
        QVERIFY(!QCoro::waitFor(CoreBridge::enumerateManifest()));
        corestub_set_document("tavix_core_enumerate_manifest", "[]");
        const auto empty = QCoro::waitFor(CoreBridge::enumerateManifest());
        QVERIFY(empty);
        QVERIFY(empty->isEmpty());
        // The temporary std::string lives until the end of the full expression, so c_str() is
        // valid for the whole call.
        corestub_set_document("tavix_core_enumerate_manifest", (std::string("[") + kRow + "]").c_str());
        const auto one = QCoro::waitFor(CoreBridge::enumerateManifest());
        QVERIFY(one);
        QCOMPARE(one->size(), 1);
        QCOMPARE(corestub_free_count(), 3);
    }

    // Every document that is not NULL is released exactly once, whether or
    // not it decodes.
    void documentsAreDecodedAndReleased_data()
    {
        // Each row gives a retry-count document and whether it should decode to a result.
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("as written") << QByteArray(kResult) << true;
        // Unknown keys are ignored, so this still decodes.
        QTest::newRow("extra key") << QByteArray(R"({"Ok":true,"ErrorCode":"Ok","UserMessage":"","New":{"a":1}})")
                                   << true;
        // ErrorCode is required: without it the document does not decode.
        QTest::newRow("without ErrorCode") << QByteArray(R"({"Ok":true,"UserMessage":""})") << false;
        QTest::newRow("not JSON") << QByteArray("oops") << false;
        // An empty string is not NULL, so it is still released even though it fails to decode.
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void documentsAreDecodedAndReleased()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, decodes);
        corestub_set_document("tavix_core_get_retry_count", document.constData());
        // The same text inside brackets is offered as a device listing.
        corestub_set_document("tavix_core_enumerate_devices", ("[" + document + "]").constData());
        QCOMPARE(QCoro::waitFor(CoreBridge::getRetryCount("/dev/hidraw0")).has_value(), decodes);
        // One release after the first call, whether or not the document decoded.
        QCOMPARE(corestub_free_count(), 1);
        // A row list made of these documents never decodes: they are no rows.
        QVERIFY(QCoro::waitFor(CoreBridge::enumerateDevices()).isEmpty());
        // The listing document is released too, which brings the count to 2.
        QCOMPARE(corestub_free_count(), 2);
    }

    void invalidUtf8BecomesReplacementCharacters()
    {
        // \xff is never valid in UTF-8. The document still decodes, and that byte becomes U+FFFD,
        // whose UTF-8 bytes are EF BF BD.
        corestub_set_document("tavix_core_get_retry_count",
                              "{\"Ok\":false,\"ErrorCode\":\"X\",\"UserMessage\":\"bad \xff byte\"}");
        const auto result = QCoro::waitFor(CoreBridge::getRetryCount("/dev/hidraw0"));
        QVERIFY(result);
        QCOMPARE(result->userMessage, QString::fromUtf8("bad \xEF\xBF\xBD byte"));
    }

    void pinsGoOverInTheBridgesOwnBuffers()
    {
        // The é checks the UTF-8 conversion. The copy taken beforehand shows that the caller's
        // QStrings come back unchanged after each call.
        const QString newPin = QStringLiteral("1234\u00e9");
        const QString current = QStringLiteral("987654");
        const QString newPinBefore = newPin;
        const auto set = QCoro::waitFor(CoreBridge::setPin("/dev/hidraw0", newPin));
        QVERIFY(set && set->ok);
        QCOMPARE(QString::fromUtf8(corestub_last_new_pin()), newPinBefore);
        QCOMPARE(newPin, newPinBefore);

        QVERIFY(QCoro::waitFor(CoreBridge::changePin("/dev/hidraw0", current, newPin)));
        QCOMPARE(QString::fromUtf8(corestub_last_current_pin()), QStringLiteral("987654"));
        QCOMPARE(QString::fromUtf8(corestub_last_new_pin()), newPinBefore);
        QCOMPARE(current, QStringLiteral("987654"));
        QCOMPARE(newPin, newPinBefore);
    }

    void handlesGoOverAsGiven()
    {
        corestub_set_document("tavix_core_reset_retry", R"({"Ok":true,"ErrorCode":"Ok","UserMessage":""})");
        // Handle 7 reaches the library unchanged, and the result document is released once.
        QVERIFY(QCoro::waitFor(CoreBridge::resetRetry(7)));
        QCOMPARE(corestub_last_handle(), 7);
        QCOMPARE(corestub_free_count(), 1);
        // Outside the signed 32-bit range no handle is named.
        QVERIFY(QCoro::waitFor(CoreBridge::resetRetry(std::int64_t(1) << 40)));
        QCOMPARE(corestub_last_handle(), 0);
    }

    void resetReleaseReleasesNothing()
    {
        // This call returns no document, so nothing is released; only the call count and the
        // handle are checked.
        QCoro::waitFor(CoreBridge::resetRelease(3));
        QCOMPARE(corestub_call_count("tavix_core_reset_release"), 1);
        QCOMPARE(corestub_last_handle(), 3);
        QCOMPARE(corestub_free_count(), 0);
    }

    // A touch wait does not hold up other calls: four calls meet inside the
    // library at once, and the main thread stays free while they run.
    void severalCallsAreInFlightAtOnce()
    {
        corestub_set_rendezvous(4);
        auto touch = CoreBridge::verifyTouch("/dev/hidraw0", 30000);
        auto list = CoreBridge::enumerateDevices();
        auto manifest = CoreBridge::enumerateManifest();
        auto retries = CoreBridge::getRetryCount("/dev/hidraw0");
        QVERIFY(QCoro::waitFor(std::move(touch)));
        QCoro::waitFor(std::move(list));
        QCoro::waitFor(std::move(manifest));
        QVERIFY(QCoro::waitFor(std::move(retries)));
        // The four met once, and each of the four documents was released.
        QCOMPARE(corestub_rendezvous_met(), 1);
        QCOMPARE(corestub_free_count(), 4);
    }

    void argumentsArriveAsGiven()
    {
        // The rescue code goes over untrimmed; paths with non-ASCII text as
        // UTF-8.
        corestub_set_document("tavix_core_rescue_complete",
                              R"({"Ok":false,"State":null,"Error":"WrongCode","CardModified":false,"X":[]})");
        // The path's é must arrive as the UTF-8 bytes C3 A9. The rescue code keeps its leading and
        // trailing spaces.
        const auto outcome = QCoro::waitFor(CoreBridge::rescueComplete(QStringLiteral("/dev/cl\u00e9"), "  ABCDE-FGHIJ "));
        QVERIFY(outcome);
        QCOMPARE(QByteArray(corestub_last_argument(0)), QByteArray("/dev/cl\xc3\xa9"));
        QCOMPARE(QByteArray(corestub_last_argument(1)), QByteArray("  ABCDE-FGHIJ "));
        // "State":null decodes to an empty state, the Error string comes through, and the unknown
        // key "X" is ignored.
        QCOMPARE(outcome->error, std::optional<QString>("WrongCode"));
        QVERIFY(!outcome->state);
        QCOMPARE(corestub_free_count(), 1);

        QVERIFY(QCoro::waitFor(CoreBridge::verifyTouch("/dev/hidraw9", -5)));
        QCOMPARE(QByteArray(corestub_last_argument(0)), QByteArray("/dev/hidraw9"));
        QCOMPARE(QByteArray(corestub_last_argument(1)), QByteArray("-5"));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(BridgeTest)
#include "tst_stub_bridge.moc"
