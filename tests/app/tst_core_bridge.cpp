// The bridge and the device list against the real core library and the
// simulated keys: listings, PIN, touch and the key check, decoded.
#include <QPromise>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>
#include <QCoro/QCoroTask>

#include "Localization/LocalizationManager.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "Services/LaterTurn.h"
#include "support/SimFido.h"
#include "ViewModels/DeviceListViewModel.h"
#include "support/TestMaker.h"

namespace {

// The awaiters are named: GCC 12 destroys a temporary in a co_await
// expression twice.
QCoro::Task<> awaitInto(QFuture<int> future, std::optional<int>& into)
{
    // onLaterTurn wraps the future so that the coroutine resumes in a later event-loop turn. The
    // result is written through the reference, so the caller's optional must outlive the task; the
    // test's locals stay alive through the QTRY waits.
    auto later = onLaterTurn(std::move(future));
    into = co_await later;
}

QCoro::Task<> awaitDone(QFuture<void> future, bool& done)
{
    auto later = onLaterTurn(std::move(future));
    co_await later;
    // Set only after the await has resumed, so it shows whether the step after the await has run.
    done = true;
}

// Keeps the rows' order, so comparisons check the listing order as well as its members.
QStringList pathsOf(const QList<DeviceRow>& rows)
{
    QStringList paths;
    for (const DeviceRow& row : rows)
        paths << row.path;
    return paths;
}

} // namespace

class CoreBridgeTest : public QObject {
    Q_OBJECT
    QTemporaryDir settings_;
    TavixTestMaker maker_;
    SimFido sim_{SIMFIDO_DIR, false};
    // Installed as the current clock and activity once in initTestCase and shared by every test.
    ManualClock clock_;
    ManualAppActivity activity_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settings_.isValid());
        maker_.installSettings(settings_.path().toStdString(), true);
        Clock::setCurrent(&clock_);
        AppActivity::setCurrent(&activity_);
    }
    void init()
    {
        // Each test starts with the simulated keys reset and the application active; the installed
        // settings and clock carry over between tests.
        sim_.reset_all();
        activity_.setActive(true);
    }

    // The step after an await of the pool never runs inside the turn that
    // started it: not when the work had finished before it was awaited, and
    // not before the work finishes.
    void awaitedWorkResumesOnALaterTurn()
    {
        std::optional<int> value;
        // A future that is ready before the await still does not resume inline: value stays empty
        // until the event loop turns.
        awaitInto(QtFuture::makeReadyFuture(7), value);
        QCOMPARE(value, std::nullopt);
        QTRY_COMPARE(value, std::optional<int>(7));

        // The work runs on the bridge's pool and is waited for, so it has finished before the
        // await begins.
        QFuture<void> finished = QtConcurrent::run(&CoreBridge::pool(), [] {});
        finished.waitForFinished();
        bool done = false;
        awaitDone(finished, done);
        QVERIFY(!done);
        QTRY_VERIFY(done);

        QPromise<int> promise;
        value.reset();
        awaitInto(promise.future(), value);
        promise.start();
        QCoreApplication::processEvents();
        // Started but unfinished: processing events must not resume the coroutine.
        QCOMPARE(value, std::nullopt);
        promise.addResult(9);
        promise.finish();
        // Even finishing the promise inside this turn does not resume it; QTRY spins the event
        // loop until it does.
        QCOMPARE(value, std::nullopt);
        QTRY_COMPARE(value, std::optional<int>(9));
    }

    void listingsAreDecoded()
    {
        // 0xABCD and 0x8000 cast to int16_t become -21555 (43981 - 65536) and -32768, and the
        // decoded rows must keep those signed values.
        maker_.addMarkedKey("/dev/hidraw-marked", kTavixModel, static_cast<std::int16_t>(0xABCD),
                            static_cast<std::int16_t>(0x8000));
        maker_.addKey("/dev/hidraw-blank");

        // Not read yet: both keys listed, pending.
        auto manifest = QCoro::waitFor(CoreBridge::enumerateManifest());
        QVERIFY(manifest);
        QCOMPARE(pathsOf(*manifest), QStringList({"/dev/hidraw-marked", "/dev/hidraw-blank"}));
        QCOMPARE(manifest->at(0).tavixPending, std::optional<bool>(true));

        // The device listing keeps only the marked key and leaves the blank one out.
        const QList<DeviceRow> devices = QCoro::waitFor(CoreBridge::enumerateDevices());
        QCOMPARE(pathsOf(devices), QStringList({"/dev/hidraw-marked"}));
        const DeviceRow& row = devices.at(0);
        QCOMPARE(row.vendorId, -21555);
        QCOMPARE(row.productId, -32768);
        QVERIFY(row.isFido2);
        QVERIFY(row.supportsPin);
        QVERIFY(!row.hasPin);
        QCOMPARE(row.minPinLength, 4);
        QCOMPARE(row.maxPinLength, 63);
        // Once the device listing has read the key, it is no longer pending.
        QCOMPARE(row.tavixPending, std::optional<bool>(false));
        QVERIFY(!row.displayName.isEmpty());
        QVERIFY(CoreBridge::didInitialize());
        QCOMPARE(CoreBridge::nativeLibDir(), QStringLiteral(SIMFIDO_DIR));

        manifest = QCoro::waitFor(CoreBridge::enumerateManifest());
        QVERIFY(manifest);
        QCOMPARE(pathsOf(*manifest), QStringList({"/dev/hidraw-marked"}));

        // Candidates are every connected key of the maker's models, hidden or
        // not, with their signed 16-bit ids.
        const QList<RescueCandidate> candidates = QCoro::waitFor(CoreBridge::rescueCandidates());
        // Both keys, marked and blank, in listing order.
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.at(0).path, "/dev/hidraw-marked");
        QCOMPARE(candidates.at(0).vendorId, std::int16_t(-21555));
        QCOMPARE(candidates.at(1).path, "/dev/hidraw-blank");
    }

    void pinIsSetAndChecked()
    {
        const char* path = "/dev/hidraw-pin";
        maker_.addMarkedKey(path);
        const QString pin = QStringLiteral("135790");
        const auto set = QCoro::waitFor(CoreBridge::setPin(path, pin));
        QVERIFY(set);
        QVERIFY2(set->ok, qPrintable(set->errorCode));
        QCOMPARE(set->errorCode, "Ok");
        QCOMPARE(set->localizedDisplayMessage(), QString());
        // The caller's PIN string is still intact after setPin.
        QCOMPARE(pin, QStringLiteral("135790"));
        char stored[64] = {};
        // get_pin copies the simulator's stored PIN into the zeroed buffer and returns its length,
        // 6 for the six digits.
        QCOMPARE(sim_.get_pin(path, stored, sizeof stored), 6);
        QCOMPARE(QByteArray(stored), QByteArray("135790"));

        const auto retries = QCoro::waitFor(CoreBridge::getRetryCount(path));
        QVERIFY(retries && retries->ok);
        QVERIFY(retries->retries);
        QVERIFY(*retries->retries > 0);

        // A wrong old PIN must fail with PinInvalid; the later change with the right old PIN then
        // shows that the stored PIN is still the first one.
        const auto wrong = QCoro::waitFor(CoreBridge::changePin(path, "000000", "246802"));
        QVERIFY(wrong);
        QVERIFY(!wrong->ok);
        QCOMPARE(wrong->errorCode, "PinInvalid");
        const QString message = wrong->localizedDisplayMessage();
        // startsWith, because the localized message may carry more text after the base message.
        QVERIFY(message.startsWith(L("Native.Error.PinInvalid")));

        const auto changed = QCoro::waitFor(CoreBridge::changePin(path, pin, "246802"));
        QVERIFY(changed && changed->ok);
        QCOMPARE(sim_.get_pin(path, stored, sizeof stored), 6);
        QCOMPARE(QByteArray(stored), QByteArray("246802"));
    }

    void touchAndKeyCheck()
    {
        const char* path = "/dev/hidraw-touch";
        maker_.addMarkedKey(path);
        sim_.set_touch(path, 1, 0);
        const auto touched = QCoro::waitFor(CoreBridge::verifyTouch(path, 30000));
        QVERIFY(touched);
        QVERIFY2(touched->ok, qPrintable(touched->errorCode));

        sim_.set_touch(path, 0, 0);
        // A 50 ms limit with the touch state changed back must fail, and the failure must carry a
        // message a user can read.
        const auto timedOut = QCoro::waitFor(CoreBridge::verifyTouch(path, 50));
        QVERIFY(timedOut);
        QVERIFY(!timedOut->ok);
        QVERIFY(!timedOut->localizedDisplayMessage().isEmpty());

        const auto check = QCoro::waitFor(CoreBridge::tavixCheck(path));
        QVERIFY(check);
        QCOMPARE(check->status, "Verified");
    }

    void unknownRetryHandle()
    {
        // 4242 is a handle that no reset returned, so the retry must fail, and release must still
        // complete.
        const auto retried = QCoro::waitFor(CoreBridge::resetRetry(4242));
        QVERIFY(retried);
        QVERIFY(!retried->ok);
        QCoro::waitFor(CoreBridge::resetRelease(4242));
    }

    void deviceListFollowsTheKeys()
    {
        maker_.addMarkedKey("/dev/hidraw-list-a");
        // The key is listed and selected before watching starts, so the later unplug can clear the
        // selection.
        DeviceListViewModel list;
        QCoro::waitFor(list.refresh());
        QCOMPARE(pathsOf(list.devices()), QStringList({"/dev/hidraw-list-a"}));
        list.setSelectedDeviceID("/dev/hidraw-list-a");
        list.startWatching();

        // While inactive a new key not checked yet stays out, and a full
        // listing waits for the application to become active.
        activity_.setActive(false);
        maker_.addMarkedKey("/dev/hidraw-list-b");
        // With the application inactive, a poll leaves the new key out and marks that a full
        // listing is needed.
        QCoro::waitFor(list.pollTick());
        QCOMPARE(pathsOf(list.devices()), QStringList({"/dev/hidraw-list-a"}));
        QVERIFY(list.needsFullRefresh());
        activity_.setActive(true);
        // Becoming active starts the waiting full listing, and QTRY waits until it has added the
        // second key.
        QTRY_COMPARE(pathsOf(list.devices()), QStringList({"/dev/hidraw-list-a", "/dev/hidraw-list-b"}));
        QTRY_VERIFY(!list.isRefreshing());

        // Unplugging the selected key removes it at the next poll and empties the selection.
        sim_.unplug("/dev/hidraw-list-a");
        QCoro::waitFor(list.pollTick());
        QCOMPARE(pathsOf(list.devices()), QStringList({"/dev/hidraw-list-b"}));
        QVERIFY(list.selectedDeviceID().isEmpty());
        list.stopWatching();
    }
};

QTEST_GUILESS_MAIN(CoreBridgeTest)
#include "tst_core_bridge.moc"
