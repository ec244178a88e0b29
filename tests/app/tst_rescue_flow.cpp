// The rescue flow against the real core library and simulated keys, with the
// brand rules on. The test plays the maker: it turns the key's factory
// credential into a rescue code signed with the test maker key.
#include <QtTest>
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <memory>

#include "Localization/LocalizationManager.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/RescueViewModel.h"
#include "support/HeldCalls.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"

using namespace std::chrono_literals;
using Step = RescueViewModel::Step;

namespace {
// Drives RescueViewModel through each path of a rescue: waiting for a newly inserted key, showing
// the request code, submitting a rescue code, and the ways each can fail, all against simulated
// keys with time moved only by the ManualClock. Tests start the model, then use poll to wake the
// insert wait's single sleep and wait until the simulator's manifest call count rises, so every
// step is paced by clock advances and not by real time. The gate's lease, the clock's sleepers and
// the main window list's suspend count show when the model takes shared state and gives it back.
// init requires no lease, no current list and no sleeper, and cleanup ends any lease a failed test
// left behind.
constexpr int kCancelStatus = 0x2D;     // keep-alive cancel
// Status injected on make_cred in the pin row of submissionFailures, which expects it to end in
// WriteFailed.
constexpr int kPinRequiredStatus = 0x36;

// True if any row has exactly this path; used on the main window's list and on the core's own
// enumeration.
bool listed(const QList<DeviceRow>& rows, const QString& path)
{
    return std::any_of(rows.begin(), rows.end(), [&](const DeviceRow& row) { return row.path == path; });
}
} // namespace

// All tests share one simulator, maker and clock, reset in init; paths_ only grows, so no test
// reuses another's device path.
class RescueFlowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void keyInsertedBeforeStartMustBeReinserted();
    void firstNewKeyIsTaken_data();
    void firstNewKeyIsTaken();
    void cancelWhileWaitingReturnsToIntroduction();
    void noKeyWithinTheTimeOutFails();
    void keyWithItsMarkerNeedsNoRescue();
    void fullRescue_data();
    void fullRescue();
    void beginOutcomes_data();
    void beginOutcomes();
    void codeErrorsKeepTheCodeScreen_data();
    void codeErrorsKeepTheCodeScreen();
    void submissionFailures_data();
    void submissionFailures();
    void otherOperationTakesTheWaitingLease();
    void busyGateRaisesTheAlert();
    void copiedFlagClearsTwoSecondsAfterTheFirstCopy();

private:
    // A fresh device path, so no state of the core's registry carries over.
    std::string nextPath() { return "/dev/hidraw-rescue" + std::to_string(++paths_); }
    // A key that lost its marker: only its factory credential is left.
    void addUnmarkedKey(const std::string& path)
    {
        maker_.addKey(path);
        maker_.addFactoryCredential(path);
        // Every key inserted by these tests gets its touch set in the simulator before the rescue
        // reads it.
        sim_.set_touch(path.c_str(), 1, 0);
    }
    // Starts the rescue and waits until the insert wait sleeps.
    void startWaiting(RescueViewModel& model)
    {
        model.start();
        // start moves to waitInsert at once, but the sleep begins asynchronously, hence the QTRY
        // on the sleeper count.
        QCOMPARE(model.step(), Step::waitInsert);
        QTRY_COMPARE(clock_.sleepers(), 1);
    }
    // One poll of the insert wait: wakes its sleep, then waits until it
    // asked for the candidates and sleeps again, or left the waiting step.
    void poll(RescueViewModel& model)
    {
        QTRY_COMPARE(clock_.sleepers(), 1);
        // A finished poll shows as a rise in the manifest call count, since the wait enumerates
        // candidates after each wake.
        const std::size_t before = sim_.call_count("fido_dev_info_manifest");
        clock_.advance(RescueViewModel::insertPollInterval);
        // A poll that ends the wait, by taking a key or by the time-out, may leave the step
        // instead of polling again, so leaving waitInsert also ends this wait.
        QTRY_VERIFY(sim_.call_count("fido_dev_info_manifest") > before || model.step() != Step::waitInsert);
        // Waiting for the next sleep makes sure the following advance has a sleeper to wake and is
        // not lost.
        QTRY_VERIFY(clock_.sleepers() == 1 || model.step() != Step::waitInsert);
    }
    void reachCodeScreen(RescueViewModel& model, const std::string& path)
    {
        startWaiting(model);
        // The key is added only after the wait started, so it is not in the baseline and the next
        // poll takes it.
        addUnmarkedKey(path);
        poll(model);
        QTRY_COMPARE(model.step(), Step::awaitingCode);
    }
    // A list that the Rescue window reaches as the main window's; its own
    // polling is stopped so that only the rescue sleeps on the clock.
    std::unique_ptr<DeviceListViewModel> mainWindowList()
    {
        auto list = std::make_unique<DeviceListViewModel>();
        // Starting and then stopping leaves the list current, as fullRescue checks through
        // DeviceListViewModel::current(), while its own polling no longer sleeps on the clock.
        list->startWatching();
        list->stopWatching();
        return list;
    }

    QTemporaryDir settings_;
    TavixTestMaker maker_;
    SimFido sim_{SIMFIDO_DIR, false};
    // Installed as the current clock in initTestCase, so every sleep of the view model waits for
    // an advance call.
    ManualClock clock_;
    int paths_ = 0;
};

void RescueFlowTest::initTestCase()
{
    QVERIFY(settings_.isValid());
    // Settings go into a temporary directory that exists as long as the test object.
    maker_.installSettings(settings_.path().toStdString(), true);
    // clock_ is a member, so the pointer stays valid for every test.
    Clock::setCurrent(&clock_);
}

void RescueFlowTest::init()
{
    // Clears the simulated keys and injected faults of the previous test.
    sim_.reset_all();
    // A leftover lease, current list or sleeper would throw off the gate checks and the sleeper
    // counts that follow.
    QVERIFY(!DeviceOperationGate::shared().current());
    QVERIFY(!DeviceListViewModel::current());
    QCOMPARE(clock_.sleepers(), 0);
}

void RescueFlowTest::cleanup()
{
    // A test that failed half-way may leave a lease behind; the next must not see it.
    if (const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().current())
        lease->end();
}

void RescueFlowTest::keyInsertedBeforeStartMustBeReinserted()
{
    const std::string path = nextPath();
    addUnmarkedKey(path);
    RescueViewModel model;
    startWaiting(model);
    // The key present at start is part of the baseline and is ignored on every poll; it counts as
    // new only after it is unplugged and plugged in again.
    for (int i = 0; i < 3; ++i)
        poll(model);
    QCOMPARE(model.step(), Step::waitInsert);

    sim_.unplug(path.c_str());
    // Unplugging only takes the key out of the baseline; the step stays waitInsert until it comes
    // back.
    poll(model);
    QCOMPARE(model.step(), Step::waitInsert);
    sim_.replug(path.c_str());
    poll(model);
    QTRY_COMPARE(model.step(), Step::awaitingCode);
    QCOMPARE(model.path().value_or(QString()), QString::fromStdString(path));
}

void RescueFlowTest::firstNewKeyIsTaken_data()
{
    // before keys are present at start, inserted keys arrive between two polls, taken is the index
    // in keys expected to be chosen. With 0, 2, 0 both new keys arrive together and keys[0], added
    // first, is taken; with 1, 1, 1 keys[0] is baseline, so keys[1] is taken.
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("taken");
    QTest::newRow("empty baseline") << 0 << 1 << 0;
    QTest::newRow("two keys between polls") << 0 << 2 << 0;
    QTest::newRow("a key present before stays out") << 1 << 1 << 1;
}

void RescueFlowTest::firstNewKeyIsTaken()
{
    QFETCH(int, before);
    QFETCH(int, inserted);
    QFETCH(int, taken);
    std::vector<std::string> keys;
    for (int i = 0; i < before + inserted; ++i)
        keys.push_back(nextPath());
    for (int i = 0; i < before; ++i)
        addUnmarkedKey(keys[i]);

    RescueViewModel model;
    startWaiting(model);
    // One poll with only the baseline keys, recorded before any new key arrives.
    poll(model);
    QCOMPARE(model.step(), Step::waitInsert);
    for (int i = before; i < before + inserted; ++i)
        addUnmarkedKey(keys[i]);
    poll(model);
    QTRY_COMPARE(model.step(), Step::awaitingCode);
    QCOMPARE(model.path().value_or(QString()), QString::fromStdString(keys[taken]));
    QVERIFY(!model.requestCode().isEmpty());
    // A key that still has its factory credential is not reset.
    QVERIFY(!model.justReset());
}

void RescueFlowTest::cancelWhileWaitingReturnsToIntroduction()
{
    RescueViewModel model;
    startWaiting(model);
    // cancelWaiting acts synchronously: step, sleepers and lease are all back before it returns.
    model.cancelWaiting();
    QCOMPARE(model.step(), Step::intro);
    // The wait ends at once and gives the gate back.
    QCOMPARE(clock_.sleepers(), 0);
    QVERIFY(!DeviceOperationGate::shared().current());

    // The time-out passing afterwards leaves no failure behind.
    clock_.advance(RescueViewModel::insertTimeout);
    QCOMPARE(model.step(), Step::intro);
    QVERIFY(model.errorMessage().isEmpty());
}

void RescueFlowTest::noKeyWithinTheTimeOutFails()
{
    RescueViewModel model;
    startWaiting(model);
    poll(model);
    // After one empty poll, advancing by the full time-out fails the wait with a message, no
    // library detail and the lease released.
    clock_.advance(RescueViewModel::insertTimeout);
    QTRY_COMPARE(model.step(), Step::failed);
    QCOMPARE(model.errorMessage(), L("Rescue.Error.InsertTimeout"));
    QVERIFY(model.errorDetail().isEmpty());
    QVERIFY(!DeviceOperationGate::shared().current());
}

void RescueFlowTest::keyWithItsMarkerNeedsNoRescue()
{
    // The rescue suspends the main window's list while it waits, a count of 1, and resumes it once
    // the key is found.
    const std::unique_ptr<DeviceListViewModel> list = mainWindowList();
    RescueViewModel model;
    startWaiting(model);
    QCOMPARE(list->suspendCount(), 1);
    const std::string path = nextPath();
    maker_.addMarkedKey(path);
    poll(model);
    // A key with a valid marker ends on its own step with no request code, and the main list shows
    // it again.
    QTRY_COMPARE(model.step(), Step::alreadyTavixKey);
    QCOMPARE(model.path().value_or(QString()), QString::fromStdString(path));
    QVERIFY(model.requestCode().isEmpty());
    QTRY_VERIFY(listed(list->devices(), QString::fromStdString(path)));
    QCOMPARE(list->suspendCount(), 0);
    // The existing marker is left intact.
    QVERIFY(maker_.hasValidMarker(path));
}

void RescueFlowTest::fullRescue_data()
{
    QTest::addColumn<bool>("withMainWindow");
    QTest::newRow("with the main window's list") << true;
    QTest::newRow("without a main window") << false;
}

void RescueFlowTest::fullRescue()
{
    QFETCH(bool, withMainWindow);
    std::unique_ptr<DeviceListViewModel> list;
    if (withMainWindow)
        list = mainWindowList();
    // A list is current only in the row that made one.
    QCOMPARE(DeviceListViewModel::current() != nullptr, withMainWindow);

    const std::string path = nextPath();
    const QString qpath = QString::fromStdString(path);
    RescueViewModel model;
    reachCodeScreen(model, path);
    // On the code screen no lease is held and the list is resumed, and the list is empty because
    // an unmarked key is not listed with the brand rules on.
    QVERIFY(!DeviceOperationGate::shared().current());
    QVERIFY(!maker_.hasValidMarker(path));
    if (list) {
        QCOMPARE(list->suspendCount(), 0);
        QVERIFY(list->devices().isEmpty());
    }

    model.copyEmail();
    const QString email = QGuiApplication::clipboard()->text();
    // The copied email must hold the request code and no unfilled %1.
    QVERIFY(email.contains(model.requestCode()));
    QVERIFY(!email.contains(QStringLiteral("%1")));
    // Advancing by copiedDuration ends the copied flag's timer, so no sleeper is left before
    // submitting.
    clock_.advance(RescueViewModel::copiedDuration);
    QTRY_COMPARE(clock_.sleepers(), 0);

    // Surrounding white space goes to the library as typed.
    model.setRescueCode(QStringLiteral("  ") + QString::fromStdString(maker_.rescueCodeFor(path)) + QStringLiteral("\n"));
    QVERIFY(model.canSubmit());
    // Holding the key's open call keeps the submission in flight while the model is inspected.
    HeldCalls opening(sim_, "fido_dev_open");
    model.submit();
    // Once the call is blocked, the submission runs: quit is blocked, the window cannot close and
    // the list is suspended again.
    QTRY_COMPARE(sim_.blocked_now(), size_t(1));
    QVERIFY(model.isSubmitting());
    QVERIFY(!model.canClose());
    QVERIFY(DeviceOperationGate::shared().isQuitBlocked());
    if (list)
        QCOMPARE(list->suspendCount(), 1);

    // Releasing lets the write finish, reaching done with quit unblocked and the marker valid.
    opening.release();
    QTRY_COMPARE(model.step(), Step::done);
    QVERIFY(!model.isSubmitting());
    QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());
    QVERIFY(maker_.hasValidMarker(path));
    if (list) {
        QTRY_VERIFY(listed(list->devices(), qpath));
        QCOMPARE(list->suspendCount(), 0);
    }
    // With the brand rules on, only a key with a valid marker is listed.
    QVERIFY(listed(QCoro::waitFor(CoreBridge::enumerateDevices()), qpath));
}

void RescueFlowTest::beginOutcomes_data()
{
    // kind picks the key. A blank key has no factory credential and is reset before the code
    // screen; late reports 10500 ms since plugging and fails as ResetWindowExpired; forged has a
    // factory credential plus a marker credential that does not verify and fails as Tampered.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("error");
    QTest::newRow("blank key is reset first") << "blank" << Step::awaitingCode << QString();
    QTest::newRow("reset window over") << "late" << Step::failed << "ResetWindowExpired";
    QTest::newRow("marker that does not verify") << "forged" << Step::failed << "Tampered";
}

void RescueFlowTest::beginOutcomes()
{
    QFETCH(QString, kind);
    QFETCH(Step, step);
    QFETCH(QString, error);
    const std::string path = nextPath();
    RescueViewModel model;
    startWaiting(model);
    // Unlike addUnmarkedKey, no factory credential is added except in the forged row.
    maker_.addKey(path);
    sim_.set_touch(path.c_str(), 1, 0);
    if (kind == QStringLiteral("late"))
        sim_.set_ms_since_plug(path.c_str(), 10500);
    if (kind == QStringLiteral("forged")) {
        maker_.addFactoryCredential(path);
        maker_.addForgedMarkerCredential(path);
    }
    poll(model);
    QTRY_COMPARE(model.step(), step);
    QVERIFY(!DeviceOperationGate::shared().current());
    if (step == Step::failed) {
        // A failure shows the localized message for the error name, and the detail starts with
        // that name.
        QCOMPARE(model.errorMessage(), L("Rescue.Error." + error));
        QVERIFY(model.errorDetail().startsWith(error));
        return;
    }
    // Only the blank key reaches the code screen, after its reset, and is then rescued like any
    // other.
    QVERIFY(model.justReset());
    model.setRescueCode(QString::fromStdString(maker_.rescueCodeFor(path)));
    model.submit();
    QTRY_COMPARE(model.step(), Step::done);
    QVERIFY(maker_.hasValidMarker(path));
}

void RescueFlowTest::codeErrorsKeepTheCodeScreen_data()
{
    // code is literal text, or request or other, replaced below by the model's request code or by
    // a valid rescue code for a second key.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a code") << "ABCDE-FGHIJ" << "InvalidCode";
    QTest::newRow("request code pasted back") << "request" << "CodeIsRequest";
    QTest::newRow("code of another key") << "other" << "WrongCode";
}

void RescueFlowTest::codeErrorsKeepTheCodeScreen()
{
    QFETCH(QString, code);
    QFETCH(QString, error);
    const std::string path = nextPath();
    const std::string other = nextPath();
    RescueViewModel model;
    reachCodeScreen(model, path);
    // The second key arrives after the model took the first, so it only supplies another key's
    // code.
    addUnmarkedKey(other);
    if (code == QStringLiteral("request"))
        code = model.requestCode();
    else if (code == QStringLiteral("other"))
        code = QString::fromStdString(maker_.rescueCodeFor(other));

    model.setRescueCode(code);
    model.submit();
    // Each code error keeps the code screen with a message under the field, no marker written and
    // the lease given back.
    QTRY_VERIFY(!model.isSubmitting());
    QCOMPARE(model.step(), Step::awaitingCode);
    QCOMPARE(model.codeError(), L("Rescue.Error." + error));
    QVERIFY(!maker_.hasValidMarker(path));
    QVERIFY(!DeviceOperationGate::shared().current());

    // Editing the code clears the message.
    model.setRescueCode(code + QStringLiteral(" "));
    QVERIFY(model.codeError().isEmpty());
}

void RescueFlowTest::submissionFailures_data()
{
    // fault picks where submission breaks. A cancel on get_assert comes before any write, so the
    // code screen stays with CardNotFound; a cancel on make_cred comes after the key changed and
    // fails; an unplugged key keeps the code screen; the pin status on make_cred fails as
    // WriteFailed.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("message");
    QTest::newRow("cancelled while reading, key unchanged")
        << "cancelRead" << Step::awaitingCode << "Rescue.Error.CardNotFound";
    QTest::newRow("cancelled while writing, key changed") << "cancelWrite" << Step::failed << "Rescue.Error.Cancelled";
    QTest::newRow("key removed") << "unplugged" << Step::awaitingCode << "Rescue.Error.CardNotFound";
    QTest::newRow("key refuses the write") << "pin" << Step::failed << "Rescue.Error.WriteFailed";
}

void RescueFlowTest::submissionFailures()
{
    QFETCH(QString, fault);
    QFETCH(Step, step);
    QFETCH(QString, message);
    const std::string path = nextPath();
    RescueViewModel model;
    reachCodeScreen(model, path);
    model.setRescueCode(QString::fromStdString(maker_.rescueCodeFor(path)));
    if (fault == QStringLiteral("cancelRead"))
        sim_.inject("fido_dev_get_assert", kCancelStatus, 1);
    else if (fault == QStringLiteral("cancelWrite"))
        sim_.inject("fido_dev_make_cred", kCancelStatus, 1);
    else if (fault == QStringLiteral("unplugged"))
        sim_.unplug(path.c_str());
    else if (fault == QStringLiteral("pin"))
        sim_.inject("fido_dev_make_cred", kPinRequiredStatus, 1);

    model.submit();
    QTRY_VERIFY(!model.isSubmitting());
    QCOMPARE(model.step(), step);
    // In every row the key ends without a valid marker and the lease is given back.
    QVERIFY(!maker_.hasValidMarker(path));
    QVERIFY(!DeviceOperationGate::shared().current());
    // Recoverable faults show under the field; the others move to failed with a message and a
    // non-empty detail, leaving codeError empty.
    if (step == Step::awaitingCode) {
        QCOMPARE(model.codeError(), L(message));
    } else {
        QVERIFY(model.codeError().isEmpty());
        QCOMPARE(model.errorMessage(), L(message));
        QVERIFY(!model.errorDetail().isEmpty());
    }
}

void RescueFlowTest::otherOperationTakesTheWaitingLease()
{
    RescueViewModel model;
    startWaiting(model);
    // A new operation with a callback takes the gate from the waiting rescue, which drops back to
    // intro at once.
    const DeviceOperationGate::LeasePtr other = DeviceOperationGate::shared().begin([] {});
    QVERIFY(other);
    QCOMPARE(model.step(), Step::intro);

    // A key arriving now is not taken, and the other lease stays.
    QCOMPARE(clock_.sleepers(), 0);
    const std::string path = nextPath();
    addUnmarkedKey(path);
    clock_.advance(RescueViewModel::insertPollInterval);
    QCOMPARE(model.step(), Step::intro);
    QVERIFY(model.errorMessage().isEmpty());
    QVERIFY(other->isActive());
    // No key path was taken, and the error message stays empty.
    QVERIFY(!model.path());
    other->end();
}

void RescueFlowTest::busyGateRaisesTheAlert()
{
    const std::string path = nextPath();
    RescueViewModel model;
    reachCodeScreen(model, path);
    model.setRescueCode(QString::fromStdString(maker_.rescueCodeFor(path)));

    // A lease begun without a callback holds the gate, so submit raises the busy alert and does
    // not start.
    const DeviceOperationGate::LeasePtr critical = DeviceOperationGate::shared().begin();
    model.submit();
    QVERIFY(model.showBusyAlert());
    QVERIFY(!model.isSubmitting());
    QCOMPARE(model.step(), Step::awaitingCode);

    model.setShowBusyAlert(false);
    // After hiding the alert and resetting, start also refuses while the lease is held, raising
    // the alert again and staying on intro.
    model.reset();
    model.start();
    QVERIFY(model.showBusyAlert());
    QCOMPARE(model.step(), Step::intro);
    QVERIFY(critical->isActive());
    critical->end();
}

void RescueFlowTest::copiedFlagClearsTwoSecondsAfterTheFirstCopy()
{
    RescueViewModel model;
    // Copy at 0 s starts a 2 s timer, one sleeper; the copy at 1 s adds a second sleeper. At 2 s
    // the first timer clears copied though the last copy was 1 s ago, leaving one sleeper, which
    // ends at 3 s with copied still false.
    model.copy(QStringLiteral("first"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
    QVERIFY(model.copied());
    QTRY_COMPARE(clock_.sleepers(), 1);
    clock_.advance(1000ms);
    model.copy(QStringLiteral("second"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
    QTRY_COMPARE(clock_.sleepers(), 2);
    clock_.advance(1000ms);
    QTRY_VERIFY(!model.copied());
    QCOMPARE(clock_.sleepers(), 1);
    clock_.advance(1000ms);
    QTRY_COMPARE(clock_.sleepers(), 0);
    QVERIFY(!model.copied());
}

QTEST_MAIN(RescueFlowTest)
#include "tst_rescue_flow.moc"
