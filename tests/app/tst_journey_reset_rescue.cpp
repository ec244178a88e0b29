// Two journeys through the whole application as a user meets them, in-process
// and offscreen, with the real core library, simulated keys and the brand
// rules on: the guided factory reset from the main window (with quitting
// refused during the write and a failed marker write retried), and the About
// window with its update check against a loopback server, leading to the
// rescue of a key that lost its marker.
#include <QtTest>
#include <QCryptographicHash>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>

#include <QCoro/QCoroTask>

#include "App/TavixManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/DeviceOperationGate.h"
#include "Services/UpdateChecker.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/RescueViewModel.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"
#include "Views/ResetView.h"
#include "Views/RescueView.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "support/UpdateServer.h"
#include "support/Polling.h"
#include "support/Screenshots.h"
#include "support/WindowTestEnvironment.h"
#include "support/Windows.h"

using windows::quitAlerts;
using windows::showsText;
using windows::visibleButton;
using windows::visibleWindowNamed;
using windows::visibleWindowsNamed;

class JourneyResetRescueTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        env_.setUp(true);
        // Downloads inside the test's own folder.
        qputenv("HOME", env_.settingsDir.filePath(QStringLiteral("home")).toUtf8());
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                    .startsWith(env_.settingsDir.path() + u'/'));
    }

    void init()
    {
        env_.sim.reset_all();
        env_.sim.inject("fido_dev_make_cred", 0, 0);
        app_ = new TavixManagerApp;
        app_->start();
        QTRY_VERIFY(!list()->isBusy());
    }

    void cleanupTestCase()
    {
        // Its network connections close while the TLS back end is still there.
        delete &UpdateChecker::shared();
    }

    void cleanup()
    {
        for (QMessageBox* alert : quitAlerts())
            alert->done(0);
        delete app_;
        app_ = nullptr;
        QTRY_VERIFY(!DeviceOperationGate::shared().current());
    }

    void guidedResetFromTheMainWindow()
    {
        const std::string path = "/dev/hidraw-journey-reset";
        const QString qpath = QString::fromStdString(path);
        env_.maker.addMarkedKey(path);
        env_.sim.set_touch(path.c_str(), 1, 0);

        // The key appears; choosing it unlocks it with a touch.
        clickRefresh(refreshButton(), *list());
        QCOMPARE(listWidget()->count(), 1);
        QCOMPARE(content()->statusBar()->text(), L("Status.Connected").arg(1));
        listWidget()->item(0)->setSelected(true);
        QCOMPARE(selectedRowPath(), qpath);
        QTRY_COMPARE(detail()->content(), DetailView::Content::tabs);
        QCOMPARE(tabPicker()->currentIndex(), 0);
        save("01_unlocked");

        // The reset tab: its warning, then Proceed once the key is checked.
        clickTab(2);
        QCOMPARE(detail()->selectedTab(), DetailView::Tab::reset);
        QVERIFY(showsText(resetView(), L("Reset.WarningTitle")));
        QTRY_VERIFY(resetButton("proceedButton")->isEnabled());
        QCOMPARE(resetButton("proceedButton")->text(), L("Reset.Proceed"));
        save("02_reset_warning");
        resetButton("proceedButton")->click();
        QVERIFY(showsText(resetView(), L("Reset.GuidedTitle")));
        QVERIFY(showsText(resetView(), L("Reset.WaitingUnplug")));
        QVERIFY(!resetButton("continueButton")->isEnabled());
        QVERIFY(resetButton("cancelGuidedButton")->isEnabled());
        // The list is locked while the reset is engaged.
        QVERIFY(!listWidget()->isEnabled());
        save("03_reset_unplug");

        unplugAndReplug(path);
        save("04_reset_ready");

        // The write: quitting is refused with the alert, the app keeps running.
        env_.sim.block_in("fido_dev_make_cred", -1);
        resetButton("continueButton")->click();
        QCOMPARE(resetView()->shownStep(), ResetViewModel::Step::working);
        QVERIFY(showsText(resetView(), L("Reset.Working")));
        QTRY_VERIFY(env_.sim.blocked_now() > 0);
        app_->quitAction()->trigger();
        QCOMPARE(quitAlerts().size(), 1);
        QCOMPARE(quitAlerts().first()->text(), L("Operation.QuitBlocked.Title"));
        QCOMPARE(quitAlerts().first()->informativeText(), L("Operation.QuitBlocked.Message"));
        QVERIFY(!app_->mainWindow()->close());
        QCOMPARE(quitAlerts().size(), 1);
        save("05_reset_working");
        saveWindow(quitAlerts().first(), "05_quit_blocked_alert");
        quitAlerts().first()->buttons().first()->click();
        QTRY_COMPARE(quitAlerts().size(), 0);
        QVERIFY(app_->mainWindow()->isVisible());
        env_.sim.block_in("fido_dev_make_cred", 0);

        // Success: the marker is written again and the result is shown.
        QTRY_COMPARE_WITH_TIMEOUT(resetView()->shownStep(), ResetViewModel::Step::result, 15000);
        QVERIFY(showsText(resetView(), L("Reset.SuccessTitle")));
        QVERIFY(showsText(resetView(), L("Tavix.Success.Message")));
        QVERIFY(env_.maker.hasValidMarker(path));
        QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());
        QCOMPARE(resetButton("resultButton")->text(), L("Reset.Done"));
        QVERIFY(resetButton("resultButton")->isEnabled());
        save("06_reset_success");

        // Done: the key is unlocked, selected, on its device information.
        resetButton("resultButton")->click();
        QTRY_VERIFY(!list()->isBusy());
        QTRY_COMPARE(detail()->content(), DetailView::Content::tabs);
        QCOMPARE(detail()->selectedTab(), DetailView::Tab::deviceInfo);
        QCOMPARE(tabPicker()->currentIndex(), 0);
        QVERIFY(listWidget()->isEnabled());
        QCOMPARE(selectedRowPath(), qpath);
        QCOMPARE(detail()->findChild<QLabel*>(QStringLiteral("deviceInfoPath"))->text(), qpath);
        save("07_reset_device_info");

        // Again, and the marker write fails once: the retry screen, then success.
        clickTab(2);
        QTRY_VERIFY(resetButton("proceedButton")->isEnabled());
        resetButton("proceedButton")->click();
        unplugAndReplug(path);
        env_.sim.inject("fido_dev_make_cred", 0x27, 1); // operation denied
        resetButton("continueButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(resetView()->shownStep(), ResetViewModel::Step::retryRewrite, 15000);
        QVERIFY(showsText(resetView(), L("Tavix.Retry.Title")));
        QVERIFY(showsText(resetView(), L("Tavix.Retry.Message")));
        QCOMPARE(resetButton("retryButton")->text(), L("Reset.TryAgain"));
        QVERIFY(resetButton("retryButton")->isEnabled());
        QVERIFY(resetButton("retryCancelButton")->isEnabled());
        QVERIFY(DeviceOperationGate::shared().isQuitBlocked());
        QVERIFY(!env_.maker.hasValidMarker(path));
        save("08_reset_retry");
        resetButton("retryButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(resetView()->shownStep(), ResetViewModel::Step::result, 15000);
        QVERIFY(showsText(resetView(), L("Tavix.Success.Message")));
        QVERIFY(env_.maker.hasValidMarker(path));
        QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());
        resetButton("resultButton")->click();
        QTRY_COMPARE(detail()->selectedTab(), DetailView::Tab::deviceInfo);
        QCOMPARE(selectedRowPath(), qpath);
        save("09_reset_retried_device_info");
    }

    void aboutAndRescue()
    {
        // About from the menu, then from the toolbar: one window.
        app_->aboutAction()->trigger();
        QCOMPARE(visibleWindowsNamed(QStringLiteral("aboutWindow")), 1);
        QPointer<QWidget> about = visibleWindowNamed(QStringLiteral("aboutWindow"));
        QCOMPARE(about->windowTitle(), L("About.WindowTitle"));
        app_->mainWindow()->findChild<QToolButton*>(QStringLiteral("aboutButton"))->click();
        QCOMPARE(visibleWindowsNamed(QStringLiteral("aboutWindow")), 1);
        QCOMPARE(visibleWindowNamed(QStringLiteral("aboutWindow")), about.data());
        auto* check = about->findChild<QPushButton*>(QStringLiteral("updateCheckButton"));
        QVERIFY(check && check->isEnabled());
        QCOMPARE(check->text(), L("Update.Check"));
        saveWindow(about, "10_about");

        // The update check finds a newer version on the maker's server (a
        // loopback one, trusted through the checker's TLS settings); it is
        // downloaded into Downloads, shown in its folder, and again on asking.
        LoopbackServer server(makeTestPki());
        const QByteArray image(64 * 1024, 'T');
        const QString imagePath = QStringLiteral("/TAVIX-Key-Manager-1.3.0.dmg");
        server.route(imagePath, Route{200, image});
        const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
        server.route(QStringLiteral("/latest/TAVIX-Key-Manager/linux.json"),
                     Route{200, updateManifest(QStringLiteral("1.3.0"), server.url(imagePath).toString(),
                                               ",\"sha256\":\"" + digest + '"')});
        useLoopbackServer(UpdateChecker::shared(), server, revealed_);
        check->click();
        QTRY_VERIFY(showsText(about, L("Update.Checking")));
        QTRY_VERIFY(showsText(about, L("Update.NewVersion") + QStringLiteral(" v1.3.0")));
        QPushButton* download = visibleButton<QPushButton>(about, L("Update.Download"));
        QVERIFY(download && download->isEnabled());
        saveWindow(about, "10_about_update_available");
        download->click();
        const QString showText = QStringLiteral("\u2713 ") + L("Update.ShowInFinder");
        QTRY_VERIFY(visibleButton(about, showText));
        const QString saved =
            QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath(imagePath.mid(1));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        QCOMPARE(revealed_, QStringList{saved}); // shown in its folder once saved
        saveWindow(about, "10_about_update_downloaded");
        visibleButton(about, showText)->click();
        QCOMPARE(revealed_, QStringList({saved, saved}));

        // A key that lost its marker is not listed.
        const std::string path = "/dev/hidraw-journey-rescue";
        const QString qpath = QString::fromStdString(path);
        env_.maker.addKey(path);
        env_.maker.addFactoryCredential(path);
        env_.sim.set_touch(path.c_str(), 1, 0);
        clickRefresh(refreshButton(), *list());
        QCOMPARE(listWidget()->count(), 0);

        // The rescue link closes About and opens Rescue at its introduction.
        auto* link = about->findChild<QPushButton*>(QStringLiteral("rescueLink"));
        QCOMPARE(link->text(), L("Rescue.Entry"));
        link->click();
        QTRY_VERIFY(about.isNull() || !about->isVisible());
        QCOMPARE(visibleWindowsNamed(QStringLiteral("aboutWindow")), 0);
        QWidget* rescue = visibleWindowNamed(QStringLiteral("rescueWindow"));
        QVERIFY(rescue);
        auto* view = rescue->findChild<RescueView*>();
        QVERIFY(showsText(view, L("Rescue.Title")));
        QVERIFY(showsText(view, L("Rescue.Intro.StepsTitle")));
        QVERIFY(visibleButton(view, L("Rescue.Close")));
        saveWindow(rescue, "11_rescue_intro");

        // Start, then insert the key as asked: it is found and the request
        // code is shown.
        env_.sim.unplug(path.c_str());
        visibleButton(view, L("Rescue.Start"))->click();
        QVERIFY(showsText(view, L("Rescue.Insert.Title")));
        QVERIFY(visibleButton(view, L("Rescue.Cancel"))->isEnabled());
        saveWindow(rescue, "12_rescue_wait");
        env_.sim.replug(path.c_str());
        env_.sim.set_touch(path.c_str(), 1, 0);
        env_.sim.set_ms_since_plug(path.c_str(), 0);
        // The main list polls on the same clock: step it until the rescue's
        // own poll has seen the key.
        QTRY_VERIFY((env_.clock.advance(RescueViewModel::insertPollInterval),
                     view->viewModel()->step() == RescueViewModel::Step::awaitingCode));
        auto* request = view->findChild<QTextEdit*>(QStringLiteral("requestCode"));
        QVERIFY(!request->toPlainText().isEmpty());
        QVERIFY(!visibleButton(view, L("Rescue.Submit"))->isEnabled());
        saveWindow(rescue, "13_rescue_codes");

        // The maker answers with the rescue code; the key gets its marker back.
        view->findChild<QTextEdit*>(QStringLiteral("rescueCode"))
            ->setPlainText(QString::fromStdString(env_.maker.rescueCodeFor(path)));
        QVERIFY(visibleButton(view, L("Rescue.Submit"))->isEnabled());
        visibleButton(view, L("Rescue.Submit"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(view->viewModel()->step(), RescueViewModel::Step::done, 15000);
        QVERIFY(showsText(view, L("Rescue.Done.Title")));
        QVERIFY(env_.maker.hasValidMarker(path));
        saveWindow(rescue, "14_rescue_done");
        visibleButton(view, L("Rescue.Close"))->click();
        QTRY_COMPARE(visibleWindowsNamed(QStringLiteral("rescueWindow")), 0);

        // The main list shows the key again.
        clickRefresh(refreshButton(), *list());
        QCOMPARE(listWidget()->count(), 1);
        QCOMPARE(listWidget()->item(0)->data(Qt::UserRole).toString(), qpath);
        save("15_main_after_rescue");
    }

private:
    ContentView* content() const { return app_->content(); }
    DeviceListViewModel* list() const { return content()->deviceList(); }
    DetailView* detail() const { return content()->detail(); }
    ResetView* resetView() const { return detail()->resetView(); }
    QListWidget* listWidget() const { return content()->sidebar()->findChild<QListWidget*>(QStringLiteral("deviceList")); }
    QToolButton* refreshButton() const { return content()->sidebar()->findChild<QToolButton*>(QStringLiteral("refreshButton")); }
    QTabBar* tabPicker() const { return detail()->findChild<QTabBar*>(QStringLiteral("tabPicker")); }
    QPushButton* resetButton(const char* name) const { return resetView()->findChild<QPushButton*>(QLatin1String(name)); }
    QString selectedRowPath() const
    {
        const QList<QListWidgetItem*> selected = listWidget()->selectedItems();
        return selected.size() == 1 ? selected.first()->data(Qt::UserRole).toString() : QString();
    }
    void clickTab(int index)
    {
        QTest::mouseClick(tabPicker(), Qt::LeftButton, {}, tabPicker()->tabRect(index).center());
        QCOMPARE(tabPicker()->currentIndex(), index);
    }

    // Unplugs the key and plugs it back in as the user does; the list polls.
    void unplugAndReplug(const std::string& path)
    {
        env_.sim.unplug(path.c_str());
        QVERIFY(pollUntil(*list(), [&] { return showsText(resetView(), L("Reset.WaitingReplug")); }));
        QVERIFY(!resetButton("continueButton")->isEnabled());
        env_.sim.replug(path.c_str());
        env_.sim.set_touch(path.c_str(), 1, 0);
        env_.sim.set_ms_since_plug(path.c_str(), 0);
        QVERIFY(pollUntil(*list(), [&] { return showsText(resetView(), L("Reset.ReadyToContinue")); }));
        QVERIFY(resetButton("continueButton")->isEnabled());
        QCOMPARE(resetButton("continueButton")->text(), L("Reset.Continue"));
    }

    void save(const char* name) { saveWindow(app_->mainWindow(), name); }
    static void saveWindow(QWidget* window, const char* name)
    {
        screenshots::saveInBothThemes(window, QStringLiteral("journey_reset_rescue_") + QLatin1String(name));
    }

    WindowTestEnvironment env_;
    QStringList revealed_;
    TavixManagerApp* app_ = nullptr;
};

QTEST_MAIN(JourneyResetRescueTest)
#include "tst_journey_reset_rescue.moc"
