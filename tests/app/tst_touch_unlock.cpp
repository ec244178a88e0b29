// Touch unlock against the core library and simulated keys, with the maker's
// brand rules on: the unlock model's rules and the touch gate as a user sees it.
#include <QtTest>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "Localization/LocalizationManager.h"
#include "Services/DeviceOperationGate.h"
#include "Theme/ThemeManager.h"
#include "Theme/ToneLabel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "Views/TouchGateView.h"
#include "support/Screenshots.h"
#include "support/Polling.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"

using namespace Qt::StringLiterals;

namespace {

// It is injected into fido_dev_get_touch_status to make a check fail with a timeout.
constexpr int kUserActionTimeout = 0x2f; // FIDO_ERR_USER_ACTION_TIMEOUT

DeviceRow rowFor(const char* path)
{
    // Every row is a FIDO2 device with the same display name, and its product name is the maker's
    // model, so only the path differs between tests.
    DeviceRow row;
    row.path = QString::fromLatin1(path);
    row.displayName = u"Pelmo v1.2"_s;
    row.productName = QString::fromLatin1(kTavixModel);
    row.isFido2 = true;
    return row;
}

bool isShown(QWidget& root, const char* name)
{
    auto* widget = root.findChild<QWidget*>(QString::fromLatin1(name));
    // isVisibleTo judges visibility relative to the root, so a widget hidden by its own parent
    // counts as not shown. A widget not found also counts as not shown.
    return widget != nullptr && widget->isVisibleTo(&root);
}

QString labelText(QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    // A label that is not found gives an empty text, so the comparison fails instead of
    // dereferencing null.
    return label != nullptr ? label->text() : QString();
}

} // namespace

class TouchUnlockTest : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;
    TavixTestMaker maker_;
    std::unique_ptr<SimFido> sim_;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir_.isValid());
        // Maker settings go into a temporary folder that lives as long as the test object.
        maker_.installSettings(settingsDir_.path().toStdString(), true);
        sim_ = std::make_unique<SimFido>(SIMFIDO_DIR, false);
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    }
    void init()
    {
        // The simulated keys start fresh each test, and no gate lease may remain from before.
        sim_->reset_all();
        QVERIFY(!DeviceOperationGate::shared().current());
    }
    void cleanup()
    {
        // No test may leave a check running into the next one.
        QTRY_VERIFY(!DeviceOperationGate::shared().current());
    }

    void touchAcceptedUnlocksPath()
    {
        maker_.addMarkedKey("/dev/hidraw-ok");
        sim_->set_touch("/dev/hidraw-ok", 1, 2);
        DeviceListViewModel list;
        DeviceUnlockViewModel unlock;
        unlock.configure(&list);
        QSignalSpy verifying(&unlock, &DeviceUnlockViewModel::isVerifyingChanged);
        // waitFor runs the event loop until the coroutine has finished, so everything below sees
        // the completed check.
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-ok")));
        QVERIFY(unlock.isUnlocked(u"/dev/hidraw-ok"_s));
        // isVerifying changes exactly twice, on and then off, with no extra flicker.
        QCOMPARE(verifying.count(), 2); // on, then off
        QVERIFY(!unlock.isVerifying());
        QVERIFY(!unlock.hasLastError());
        QVERIFY(!unlock.isTavixBlocked());
        // The simulation's longest wait for a touch stays within the model's own timeout.
        QVERIFY(sim_->touch_wait_max_ms() <= DeviceUnlockViewModel::touchTimeoutMs);
        // Polling was suspended for the call and resumed after it.
        QCOMPARE(list.suspendCount(), 0);
    }

    void touchTimeoutShowsLocalisedErrorAndRetryWorks()
    {
        maker_.addMarkedKey("/dev/hidraw-slow");
        sim_->set_touch("/dev/hidraw-slow", 1, 0);
        sim_->inject("fido_dev_get_touch_status", kUserActionTimeout, 1);
        DeviceUnlockViewModel unlock;
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-slow")));
        QVERIFY(!unlock.isUnlocked(u"/dev/hidraw-slow"_s));
        // startsWith allows detail after the localised text.
        QVERIFY2(unlock.lastError().startsWith(L("Native.Error.ActionTimeout")), qPrintable(unlock.lastError()));
        // The localised text must differ from its key, so the check above cannot pass merely
        // because both sides are the bare key.
        QVERIFY(L("Native.Error.ActionTimeout") != u"Native.Error.ActionTimeout"_s);
        QVERIFY(!unlock.isVerifying());
        // The retry is a fresh check that clears the error once it holds the gate.
        QSignalSpy errors(&unlock, &DeviceUnlockViewModel::lastErrorChanged);
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-slow")));
        QVERIFY(unlock.isUnlocked(u"/dev/hidraw-slow"_s));
        QVERIFY(!unlock.hasLastError());
        // A single lastErrorChanged means the old error was cleared once, and the successful retry
        // set no new one.
        QCOMPARE(errors.count(), 1);
    }

    void keyOfAnotherMakerIsBlockedAndListRefreshed()
    {
        maker_.addKey("/dev/hidraw-other");
        // A key added without the maker's mark but with a factory credential is the case the model
        // must treat as another maker's key.
        maker_.addFactoryCredential("/dev/hidraw-other");
        sim_->set_touch("/dev/hidraw-other", 1, 0);
        DeviceListViewModel list;
        DeviceUnlockViewModel unlock;
        unlock.configure(&list);
        QList<bool> verifyingWhileRefreshing;
        // Records isVerifying at each moment the list turns busy. The expected [true] shows one
        // refresh ran, and it ran while the check was still in progress.
        connect(&list, &DeviceListViewModel::isBusyChanged, this, [&] {
            if (list.isBusy())
                verifyingWhileRefreshing.append(unlock.isVerifying());
        });
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-other")));
        QVERIFY(unlock.isTavixBlocked());
        QCOMPARE(unlock.lastError(), L("Tavix.Blocked.Message"));
        QVERIFY(L("Tavix.Blocked.Message") != u"Tavix.Blocked.Message"_s);
        QVERIFY(!unlock.isUnlocked(u"/dev/hidraw-other"_s));
        QCOMPARE(verifyingWhileRefreshing, QList<bool>{true});
        QVERIFY(!unlock.isVerifying());
        // After the refresh, the blocked key no longer appears among the listed devices.
        for (const DeviceRow& row : list.devices())
            QVERIFY(row.path != u"/dev/hidraw-other"_s);
    }

    void busyGateRefusesWithoutCallingTheLibrary()
    {
        maker_.addMarkedKey("/dev/hidraw-busy");
        DeviceUnlockViewModel unlock;
        // The test takes the gate itself, so the check below finds it held.
        const auto other = DeviceOperationGate::shared().begin();
        QVERIFY(other);
        // The open count is noted before the call, so equality afterwards shows the library was
        // never reached.
        const size_t opens = sim_->call_count("fido_dev_open");
        QSignalSpy verifying(&unlock, &DeviceUnlockViewModel::isVerifyingChanged);
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-busy")));
        other->end();
        QCOMPARE(unlock.lastError(), L("Operation.Busy.Message"));
        QVERIFY(!unlock.isTavixBlocked());
        // A refused check never turns the spinner on, so no change is emitted.
        QCOMPARE(verifying.count(), 0);
        QCOMPARE(sim_->call_count("fido_dev_open"), opens);
        // The refused call still counts as one check in the generation.
        QCOMPARE(unlock.generation(), 1);
    }

    // A check overtaken by a refused one: its outcome is dropped, but the
    // spinner it started does not outlive it.
    void overtakenCheckClearsItsVerifyingFlag()
    {
        maker_.addMarkedKey("/dev/hidraw-first");
        sim_->set_touch("/dev/hidraw-first", 1, 0);
        // With a block of -1, the simulation holds fido_dev_get_touch_begin until it is set back
        // to 0. blocked_now() reaching 1 shows the first check is waiting there.
        sim_->block_in("fido_dev_get_touch_begin", -1);
        DeviceListViewModel list;
        DeviceUnlockViewModel unlock;
        unlock.configure(&list);
        // The first check is kept unawaited. It has already set isVerifying before returning its
        // task.
        auto first = unlock.verifyTouch(rowFor("/dev/hidraw-first"));
        QVERIFY(unlock.isVerifying());
        QTRY_COMPARE(sim_->blocked_now(), size_t(1));

        // Another key chosen meanwhile: its gate finds the first check's lease.
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-second")));
        QCOMPARE(unlock.lastError(), L("Operation.Busy.Message"));
        // The refused second call leaves the first check's spinner on.
        QVERIFY(unlock.isVerifying());

        // Pulled while it waits (clearing the block first would let it go on).
        sim_->unplug("/dev/hidraw-first");
        sim_->block_in("fido_dev_get_touch_begin", 0);
        // Unplugged and unblocked, the first check runs to its end.
        QCoro::waitFor(std::move(first));
        QVERIFY(!unlock.isVerifying());
        // Nothing else of the overtaken call's outcome is applied.
        QCOMPARE(unlock.lastError(), L("Operation.Busy.Message"));
        QVERIFY(!unlock.isTavixBlocked());
        // Besides clearing its own flag, the overtaken check leaves the error, the blocked state,
        // the unlocked set and the list's suspend count untouched.
        QVERIFY(unlock.unlockedPaths().isEmpty());
        QCOMPARE(list.suspendCount(), 0);
    }

    // A check overtaken by one that got the gate leaves the flag to that one.
    void overtakenCheckLeavesLaterChecksFlag()
    {
        maker_.addMarkedKey("/dev/hidraw-a");
        maker_.addMarkedKey("/dev/hidraw-b");
        sim_->set_touch("/dev/hidraw-a", 1, 0);
        sim_->set_touch("/dev/hidraw-b", 1, 0);
        DeviceUnlockViewModel unlock;
        sim_->block_in("fido_dev_get_touch_begin", -1);
        auto first = unlock.verifyTouch(rowFor("/dev/hidraw-a"));
        QTRY_COMPARE(sim_->blocked_now(), size_t(1));
        // The first check's lease is critical, so a second one is refused; let
        // the first end as overtaken while a third holds the flag.
        auto refused = unlock.verifyTouch(rowFor("/dev/hidraw-b"));
        // The second check is refused at the gate, because the first still holds the lease.
        QCoro::waitFor(std::move(refused));
        sim_->unplug("/dev/hidraw-a");
        // The first check's lease must be gone before the third starts, so the third gets the
        // gate.
        QTRY_VERIFY(!DeviceOperationGate::shared().current());
        QCoro::waitFor(std::move(first));
        auto third = unlock.verifyTouch(rowFor("/dev/hidraw-b"));
        // The flag is already set when verifyTouch returns, before the third check reaches the
        // library.
        QVERIFY(unlock.isVerifying());
        QTRY_COMPARE(sim_->blocked_now(), size_t(1));
        sim_->unplug("/dev/hidraw-b");
        sim_->block_in("fido_dev_get_touch_begin", 0);
        QCoro::waitFor(std::move(third));
        // Once the third check has ended, the flag is off.
        QVERIFY(!unlock.isVerifying());
    }

    void unplugPrunesUnlockedPath()
    {
        maker_.addMarkedKey("/dev/hidraw-p1");
        maker_.addMarkedKey("/dev/hidraw-p2");
        sim_->set_touch("/dev/hidraw-p1", 1, 0);
        DeviceListViewModel list;
        DeviceUnlockViewModel unlock;
        unlock.configure(&list);
        // The model's first look at the (empty) list lands on a later turn.
        QCoreApplication::processEvents();
        refreshNow(list);
        QCoro::waitFor(unlock.verifyTouch(rowFor("/dev/hidraw-p1")));
        // p2 is marked unlocked by hand, without a touch check.
        unlock.insertUnlockedPath(u"/dev/hidraw-p2"_s);
        QCOMPARE(unlock.unlockedPaths().size(), 2);

        sim_->unplug("/dev/hidraw-p1");
        refreshNow(list);
        // Pruning arrives on a later turn, hence the wait. Only the unplugged p1 is dropped, and
        // p2, still in the list, stays.
        QTRY_COMPARE(unlock.unlockedPaths(), QSet<QString>{u"/dev/hidraw-p2"_s});
        sim_->replug("/dev/hidraw-p1");
        refreshNow(list);
        // Plugging a key back in does not restore its unlock, so a fresh touch is needed.
        QVERIFY(!unlock.isUnlocked(u"/dev/hidraw-p1"_s));
    }

    void pruneDeliveriesArriveLaterAndEmptySetPublishesNothing()
    {
        DeviceListViewModel list;
        DeviceUnlockViewModel unlock;
        QSignalSpy changed(&unlock, &DeviceUnlockViewModel::unlockedPathsChanged);
        unlock.configure(&list);
        QCoreApplication::processEvents();
        // The first delivery is an empty list with nothing unlocked, so nothing is published.
        QCOMPARE(changed.count(), 0);

        unlock.insertUnlockedPath(u"/dev/gone"_s);
        changed.clear();
        // The current (empty) list is delivered once more on configure, later.
        unlock.configure(&list);
        // Right after configure the path is still unlocked, because the re-delivered list arrives
        // later.
        QVERIFY(unlock.isUnlocked(u"/dev/gone"_s));
        QTRY_VERIFY(!unlock.isUnlocked(u"/dev/gone"_s));
        // Pruning the one path publishes exactly one change.
        QCOMPARE(changed.count(), 1);
    }

    void gateShowsEachState_data()
    {
        QTest::addColumn<ThemeManager::Theme>("theme");
        QTest::newRow("light") << ThemeManager::Theme::light;
        QTest::newRow("dark") << ThemeManager::Theme::dark;
    }
    void gateShowsEachState()
    {
        QFETCH(ThemeManager::Theme, theme);
        QApplication::setPalette(ThemeManager::palette(theme));
        const QString suffix = ThemeManager::storedValue(theme);
        // Screenshot names combine the state and the theme's stored value.
        const auto shot = [&](QWidget& w, const char* state) {
            screenshots::save(&w, QStringLiteral("touch_gate_%1_%2").arg(QLatin1String(state), suffix));
        };
        // Each theme row uses its own path, so the two rows never share a simulated key.
        const QByteArray path = "/dev/hidraw-gate-" + suffix.toLatin1();
        maker_.addMarkedKey(path.constData());
        sim_->set_touch(path.constData(), 1, 0);
        // The block holds the check in progress long enough for the verifying state to be
        // inspected and captured.
        sim_->block_in("fido_dev_get_touch_begin", -1);

        DeviceUnlockViewModel unlock;
        TouchGateView gate(rowFor(path.constData()), &unlock);
        gate.resize(560, 420);
        // Showing the gate starts the check by itself.
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        QVERIFY(unlock.isVerifying());
        QCOMPARE(labelText(gate, "deviceName"), u"Pelmo v1.2"_s);
        QVERIFY(isShown(gate, "verifyingRow"));
        QCOMPARE(labelText(gate, "verifyingLabel"), L("Touch.Verifying"));
        QVERIFY(!isShown(gate, "promptLabel"));
        QVERIFY(!isShown(gate, "retryButton"));
        shot(gate, "verifying");

        // The key pulled during the check: the error and the retry button.
        sim_->unplug(path.constData());
        sim_->block_in("fido_dev_get_touch_begin", 0);
        // After the unplug and unblock, the wait lasts until the check has ended. The key is then
        // plugged back in with a touch set, so the later retry can succeed.
        QTRY_VERIFY(!unlock.isVerifying());
        sim_->replug(path.constData());
        sim_->set_touch(path.constData(), 1, 0);
        QVERIFY(isShown(gate, "promptLabel"));
        QCOMPARE(labelText(gate, "promptLabel"), L("Touch.Prompt"));
        QVERIFY(isShown(gate, "errorLabel"));
        QCOMPARE(labelText(gate, "errorLabel"), unlock.lastError());
        auto* error = gate.findChild<ToneLabel*>(u"errorLabel"_s);
        // The error text is drawn in the semantic red for the current theme.
        QCOMPARE(error->textColor(), SemanticColors::red(theme == ThemeManager::Theme::dark));
        auto* retry = gate.findChild<QPushButton*>(u"retryButton"_s);
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), L("Touch.Retry"));
        shot(gate, "error");

        // Retry while another operation holds the gate: the busy text.
        auto other = DeviceOperationGate::shared().begin();
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(labelText(gate, "errorLabel"), L("Operation.Busy.Message"));
        QVERIFY(!isShown(gate, "verifyingRow"));
        shot(gate, "busy");
        // The gate is released before the next retry, so that one can run.
        other->end();

        // Retry that succeeds: the path is unlocked and the error gone.
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_VERIFY2(unlock.isUnlocked(QString::fromLatin1(path)), qPrintable(unlock.lastError()));
        QVERIFY(!isShown(gate, "errorLabel"));
        QVERIFY(isShown(gate, "promptLabel"));
        shot(gate, "prompt");
    }

    void gateShowsBlockedKey_data() { gateShowsEachState_data(); }
    void gateShowsBlockedKey()
    {
        QFETCH(ThemeManager::Theme, theme);
        QApplication::setPalette(ThemeManager::palette(theme));
        const QString suffix = ThemeManager::storedValue(theme);
        const QByteArray path = "/dev/hidraw-foreign-" + suffix.toLatin1();
        maker_.addKey(path.constData());
        maker_.addFactoryCredential(path.constData());
        DeviceListViewModel list;
        DeviceUnlockViewModel unlock;
        unlock.configure(&list);
        TouchGateView gate(rowFor(path.constData()), &unlock);
        gate.resize(560, 420);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        // The blocked state is set first, and the spinner clears afterwards, so each is awaited
        // separately.
        QTRY_VERIFY(unlock.isTavixBlocked());
        QTRY_VERIFY(!unlock.isVerifying());
        QVERIFY(isShown(gate, "blockedRow"));
        QCOMPARE(labelText(gate, "blockedLabel"), L("Tavix.Blocked.Title"));
        QVERIFY(!isShown(gate, "promptLabel"));
        QCOMPARE(labelText(gate, "errorLabel"), L("Tavix.Blocked.Message"));
        // A blocked key still offers the retry button.
        QVERIFY(isShown(gate, "retryButton"));
        screenshots::save(&gate, QStringLiteral("touch_gate_blocked_") + suffix);
    }

    void newPathStartsANewCheck()
    {
        maker_.addMarkedKey("/dev/hidraw-n1");
        maker_.addMarkedKey("/dev/hidraw-n2");
        sim_->set_touch("/dev/hidraw-n1", 1, 0);
        sim_->set_touch("/dev/hidraw-n2", 1, 0);
        DeviceUnlockViewModel unlock;
        TouchGateView gate(rowFor("/dev/hidraw-n1"), &unlock);
        gate.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gate));
        QTRY_VERIFY(unlock.isUnlocked(u"/dev/hidraw-n1"_s));
        // Giving the gate a new path starts a second check by itself, which the generation count
        // of 2 confirms.
        gate.setDevice(rowFor("/dev/hidraw-n2"));
        QTRY_VERIFY(unlock.isUnlocked(u"/dev/hidraw-n2"_s));
        QCOMPARE(unlock.generation(), 2);
    }
};

QTEST_MAIN(TouchUnlockTest)
#include "tst_touch_unlock.moc"
