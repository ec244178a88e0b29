// The detail pane inside the main window's content, offscreen, with the real
// core library (the maker's rules on) and simulated keys: what it shows for
// the selection, the tab it keeps, and how the reset's outcome comes back.
#include <QtTest>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

#include "Localization/LocalizationManager.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"
#include "Views/DeviceInfoView.h"
#include "Views/ResetView.h"
#include "support/HeldCalls.h"
#include "support/Polling.h"
#include "support/Screenshots.h"
#include "support/WindowTestEnvironment.h"
#include "support/Windows.h"

using Tab = DetailView::Tab;
using Content = DetailView::Content;

using Phase = ResetViewModel::GuidedPhase;

class DetailViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        env_.setUp(true);
    }

    void init()
    {
        env_.sim.reset_all();
        env_.sim.inject("fido_dev_make_cred", 0, 0);
        content_ = new ContentView;
        content_->resize(1000, 640);
        content_->show();
        QTRY_VERIFY(!list()->isBusy());
        // The unlock model's first look at the list arrives later: let it.
        QCoreApplication::processEvents();
    }

    void cleanup()
    {
        delete content_;
        content_ = nullptr;
        env_.settle();
        if (const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().current())
            lease->end();
    }

    void tabRawValues()
    {
        for (const Tab tab : {Tab::deviceInfo, Tab::pin, Tab::reset})
            QCOMPARE(DetailView::tabFromRawValue(DetailView::rawValue(tab)), std::optional(tab));
        QCOMPARE(DetailView::rawValue(Tab::deviceInfo), QStringLiteral("deviceInfo"));
        QCOMPARE(DetailView::tabFromRawValue(QStringLiteral("Pin")), std::nullopt);
        QCOMPARE(DetailView::tabFromRawValue(QString()), std::nullopt);
    }

    void placeholderThenGateThenTabs()
    {
        QCOMPARE(detail()->content(), Content::placeholder);
        const QString path = addKey();
        HeldCalls touch(env_.sim, "fido_dev_get_touch_begin");
        select(path);
        QCOMPARE(detail()->content(), Content::touchGate);
        QTRY_VERIFY(env_.sim.blocked_now() > 0);
        QCOMPARE(detail()->content(), Content::touchGate);
        save(QStringLiteral("detail-touch-gate"));
        // The gate asks for the touch by itself; the key answers it.
        touch.release();
        QTRY_VERIFY(unlock()->isUnlocked(path));
        QCOMPARE(detail()->content(), Content::tabs);
        QCOMPARE(detail()->selectedTab(), Tab::deviceInfo);
        QCOMPARE(detail()->deviceInfo()->hasPinText(), L("Common.No"));
        QVERIFY(detail()->isTabPickerEnabled());
        save(QStringLiteral("detail-device-info"));
        detail()->setSelectedTab(Tab::pin);
        save(QStringLiteral("detail-pin"));
        list()->setSelectedDeviceID(QString());
        QCOMPARE(detail()->content(), Content::placeholder);
    }

    void tabKeptForTheSameModel()
    {
        const QString first = addKey(0x0407);
        const QString sameModel = addKey(0x0407);
        const QString otherModel = addKey(0x0408);
        for (const QString& path : {first, sameModel, otherModel})
            unlock()->insertUnlockedPath(path);
        select(first);
        detail()->setSelectedTab(Tab::pin);
        select(sameModel);
        QCOMPARE(detail()->selectedTab(), Tab::pin);
        QCOMPARE(detail()->content(), Content::tabs);
        select(otherModel);
        QCOMPARE(detail()->selectedTab(), Tab::deviceInfo);
    }

    void firstPinCountsBeforeTheListCatchesUp()
    {
        const QString path = addKey();
        unlock()->insertUnlockedPath(path);
        select(path);
        PinManagementViewModel* pin = detail()->pinViewModel();
        pin->setNewPin(QStringLiteral("4826"));
        pin->setConfirmPin(QStringLiteral("4826"));
        QVERIFY(pin->canSubmit());
        QCoro::waitFor(pin->submit([] {}));
        QCOMPARE(pin->pinSetPath(), path);
        // The list still reports no PIN; device information already says yes.
        QVERIFY(!list()->selectedDevice()->hasPin);
        QCOMPARE(detail()->deviceInfo()->hasPinText(), L("Common.Yes"));
        refreshNow(*list());
        QVERIFY(list()->selectedDevice()->hasPin);
        QCOMPARE(detail()->deviceInfo()->hasPinText(), L("Common.Yes"));
    }

    // The selection is cleared while a PIN is being set: the pane keeps the
    // key it was loaded with while other keys are listed, until the change
    // ends; with no key listed the placeholder shows at once.
    void selectionClearedDuringAnOperation_data()
    {
        QTest::addColumn<bool>("otherKeyListed");
        QTest::newRow("another key listed") << true;
        QTest::newRow("no key listed") << false;
    }
    void selectionClearedDuringAnOperation()
    {
        QFETCH(bool, otherKeyListed);
        const QString path = addKey();
        if (otherKeyListed)
            addKey();
        unlock()->insertUnlockedPath(path);
        select(path);
        detail()->setSelectedTab(Tab::pin);
        PinManagementViewModel* pin = detail()->pinViewModel();
        pin->setNewPin(QStringLiteral("4826"));
        pin->setConfirmPin(QStringLiteral("4826"));
        env_.sim.block_in("fido_dev_set_pin", -1);
        QCoro::Task<> change = pin->submit([] {});
        QTRY_VERIFY(env_.sim.blocked_now() > 0);
        QVERIFY(pin->isBusy());

        if (!otherKeyListed) {
            // The key stays plugged in, but the next listing fails: none listed.
            env_.sim.set_manifest_error(-9);
            refreshNow(*list());
            QVERIFY(list()->devices().isEmpty());
        }
        list()->setSelectedDeviceID(QString());
        if (otherKeyListed) {
            QCOMPARE(detail()->content(), Content::tabs);
            QCOMPARE(detail()->effectiveDevice()->path, path);
            QCOMPARE(detail()->selectedTab(), Tab::pin);
        } else {
            QCOMPARE(detail()->content(), Content::placeholder);
        }

        env_.sim.block_in("fido_dev_set_pin", 0);
        QCoro::waitFor(std::move(change));
        QVERIFY(!pin->isBusy());
        QCOMPARE(detail()->content(), Content::placeholder);
    }

    void guidedResetKeepsItsScreenWithoutAnyKey()
    {
        const QString path = addKey();
        const QString other = addKey(0x0408);
        unlock()->insertUnlockedPath(path);
        select(path);
        detail()->setSelectedTab(Tab::reset);
        enterGuided();
        QVERIFY(list()->isSelectionLocked());
        QVERIFY(!detail()->isTabPickerEnabled());
        save(QStringLiteral("detail-guided-reset"));

        // Every key is gone: the pane keeps the reset screen for its key.
        env_.sim.unplug(path.toUtf8().constData());
        env_.sim.unplug(other.toUtf8().constData());
        refreshNow(*list());
        QVERIFY(list()->devices().isEmpty());
        QVERIFY(list()->selectedDeviceID().isEmpty());
        QCOMPARE(detail()->content(), Content::tabs);
        QCOMPARE(detail()->effectiveDevice()->path, path);
        QCOMPARE(detail()->selectedTab(), Tab::reset);
        QCOMPARE(detail()->resetView()->shownStep(), ResetViewModel::Step::guided);
        QVERIFY(!detail()->isTabPickerEnabled());

        // Cancelling returns to the warning, the key unlocked and selected.
        detail()->resetView()->onCancelGuided();
        QCOMPARE(reset()->step(), ResetViewModel::Step::warning);
        QVERIFY(!list()->isSelectionLocked());
        QVERIFY(unlock()->isUnlocked(path));
        QCOMPARE(list()->selectedDeviceID(), path);
    }

    void resetSuccessLeavesTheKeyUnlockedOnDeviceInformation()
    {
        const QString path = addKey();
        const QString other = addKey();
        unlock()->insertUnlockedPath(path);
        select(path);
        detail()->setSelectedTab(Tab::reset);
        // The replug pruned the key; the selection moved elsewhere meanwhile.
        unlock()->removeUnlockedPath(path);
        list()->setSelectedDeviceID(other);
        list()->setSelectedDeviceID(path);
        HeldCalls listing(env_.sim, "fido_dev_open");
        detail()->resetView()->onResetSuccess();
        QVERIFY(unlock()->isUnlocked(path));
        QCOMPARE(list()->selectedDeviceID(), path);
        QCOMPARE(detail()->selectedTab(), Tab::deviceInfo);
        QCOMPARE(detail()->content(), Content::tabs);
        QVERIFY(list()->isBusy()); // the refresh it asked for
        listing.release();
        QTRY_VERIFY(!list()->isBusy());
    }

    void tryAgainAfterALostMarkerShowsTheTouchGate()
    {
        const QString path = addKey();
        unlock()->insertUnlockedPath(path);
        select(path);
        detail()->setSelectedTab(Tab::reset);
        enterGuided();
        // Unplugged and back; the marker cannot be written, and is given up.
        env_.sim.unplug(path.toUtf8().constData());
        QVERIFY(pollUntil(*list(), [&] { return reset()->guidedPhase() == Phase::waitingForReplug; }));
        env_.sim.replug(path.toUtf8().constData());
        env_.sim.set_touch(path.toUtf8().constData(), 1, 0);
        env_.sim.set_ms_since_plug(path.toUtf8().constData(), 0);
        QVERIFY(pollUntil(*list(), [&] { return reset()->guidedPhase() == Phase::readyToContinue; }));
        env_.sim.inject("fido_dev_make_cred", 0x27, -1);
        QCoro::waitFor(reset()->startReset());
        QCOMPARE(reset()->step(), ResetViewModel::Step::retryRewrite);
        QCoro::waitFor(reset()->abandonRewrite());
        QCOMPARE(reset()->step(), ResetViewModel::Step::result);
        QVERIFY(reset()->markerLost());
        closeOpenAlerts();

        // The key answers at once, once the library may reach it.
        const HeldCalls opening(env_.sim, "fido_dev_open");
        detail()->resetView()->onTryAgain();
        QCOMPARE(reset()->step(), ResetViewModel::Step::warning);
        QVERIFY(!unlock()->isUnlocked(path));
        QCOMPARE(list()->selectedDeviceID(), path);
        QCOMPARE(detail()->content(), Content::touchGate);
    }

    // Return is the default action of the window: Save PIN takes it from any
    // control of the window while the form may be submitted, and nothing
    // takes it while it may not.
    void returnSavesThePinFromAnyControl_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("confirmation");
        QTest::newRow("device list") << QStringLiteral("deviceList") << QStringLiteral("4826");
        QTest::newRow("tab picker") << QStringLiteral("tabPicker") << QStringLiteral("4826");
        QTest::newRow("refresh button") << QStringLiteral("refreshButton") << QStringLiteral("4826");
        QTest::newRow("new PIN field") << QStringLiteral("newPinField") << QStringLiteral("4826");
        QTest::newRow("form not valid") << QStringLiteral("deviceList") << QStringLiteral("4827");
    }
    void returnSavesThePinFromAnyControl()
    {
        QFETCH(QString, focus);
        QFETCH(QString, confirmation);
        const QString path = addKey();
        unlock()->insertUnlockedPath(path);
        select(path);
        detail()->setSelectedTab(Tab::pin);
        PinManagementViewModel* pin = detail()->pinViewModel();
        pin->setNewPin(QStringLiteral("4826"));
        pin->setConfirmPin(confirmation);
        const bool valid = pin->canSubmit();

        pressReturnIn(focus);
        if (valid) {
            QTRY_COMPARE(env_.sim.call_count("fido_dev_set_pin"), size_t(1));
            QTRY_VERIFY(!pin->isBusy());
            QVERIFY(pin->statusMessage().isEmpty());
            QVERIFY(pin->newPin().isEmpty());
        } else {
            QCoreApplication::processEvents();
            QVERIFY(!pin->isBusy());
            QCOMPARE(pin->newPin(), QStringLiteral("4826"));
            QCOMPARE(env_.sim.call_count("fido_dev_set_pin"), size_t(0));
        }
    }

    // Continue, Try again and Done each take Return from another control of
    // the window while they are shown and enabled.
    void returnIsTheDefaultActionOfEachResetStep()
    {
        const QString path = addKey();
        unlock()->insertUnlockedPath(path);
        select(path);
        detail()->setSelectedTab(Tab::reset);
        enterGuided();
        const QByteArray key = path.toUtf8();

        env_.sim.unplug(key.constData());
        QVERIFY(pollUntil(*list(), [&] { return reset()->guidedPhase() == Phase::waitingForReplug; }));
        // Continue is disabled until the key is back: Return does nothing.
        pressReturnIn(QStringLiteral("cancelGuidedButton"));
        QCOMPARE(reset()->step(), ResetViewModel::Step::guided);

        env_.sim.replug(key.constData());
        env_.sim.set_touch(key.constData(), 1, 0);
        env_.sim.set_ms_since_plug(key.constData(), 0);
        QVERIFY(pollUntil(*list(), [&] { return reset()->guidedPhase() == Phase::readyToContinue; }));
        env_.sim.set_drop_writes(key.constData(), 1);
        pressReturnIn(QStringLiteral("cancelGuidedButton"));
        QTRY_COMPARE(reset()->step(), ResetViewModel::Step::retryRewrite);

        env_.sim.set_drop_writes(key.constData(), 0);
        pressReturnIn(QStringLiteral("retryCancelButton"));
        QTRY_COMPARE(reset()->step(), ResetViewModel::Step::result);
        QVERIFY(reset()->isSuccess());

        pressReturnIn(QStringLiteral("themeButton"));
        QTRY_COMPARE(detail()->selectedTab(), Tab::deviceInfo);
        QVERIFY(unlock()->isUnlocked(path));
    }

private:
    ContentView* content_ = nullptr;
    DeviceListViewModel* list() const { return content_->deviceList(); }
    DeviceUnlockViewModel* unlock() const { return content_->unlock(); }
    DetailView* detail() const { return content_->detail(); }
    ResetViewModel* reset() const { return detail()->resetViewModel(); }

    // A maker's key that answers touches at once, listed.
    QString addKey(std::int16_t productId = 0x0407)
    {
        const std::string path = "/dev/detail-" + std::to_string(++keys_);
        env_.maker.addMarkedKey(path, kTavixModel, 0x1050, productId);
        env_.sim.set_touch(path.c_str(), 1, 0);
        refreshNow(*list());
        return QString::fromStdString(path);
    }

    void select(const QString& path)
    {
        list()->setSelectedDeviceID(path);
        QVERIFY(list()->selectedDevice());
        QCOMPARE(detail()->effectiveDevice()->path, path);
    }

    // The reset tab's key check done, the guided step entered.
    void enterGuided()
    {
        QTRY_VERIFY(reset()->keyCheck().has_value());
        QCOMPARE(*reset()->keyCheck(), QStringLiteral("Verified"));
        reset()->proceedToGuided();
        QCOMPARE(reset()->step(), ResetViewModel::Step::guided);
        QVERIFY(reset()->isEngaged());
    }

    void save(const QString& name) { screenshots::saveInBothThemes(content_, name); }

    // Return pressed with the focus on the named control of the window.
    void pressReturnIn(const QString& name)
    {
        QWidget* target = nullptr;
        for (QWidget* widget : content_->findChildren<QWidget*>(name)) {
            if (widget->isVisible())
                target = widget;
        }
        QVERIFY2(target, qPrintable(name));
        content_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(content_));
        // A PIN field takes the focus in its editor.
        if (target->focusPolicy() == Qt::NoFocus)
            target = target->findChild<QLineEdit*>();
        QVERIFY(target && target->isEnabled());
        target->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Return);
    }

    static void closeOpenAlerts()
    {
        for (QMessageBox* box : windows::visibleAlerts())
            box->done(0);
    }


    WindowTestEnvironment env_;
    int keys_ = 0;
};

QTEST_MAIN(DetailViewTest)
#include "tst_detail_view.moc"
