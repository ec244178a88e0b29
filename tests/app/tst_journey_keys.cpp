// The main window as a user meets it, in-process and offscreen, with the real
// core library, simulated keys and the maker's brand rules on: a first start
// without a key, a key plugged in and unlocked by touch, its PIN set and
// changed, and a key of another maker kept out.
#include <QtTest>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabBar>
#include <QToolButton>

#include "App/TavixManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/DeviceOperationGate.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"
#include "Views/PinManagementView.h"
#include "Views/RevealableSecureField.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "support/Screenshots.h"
#include "support/HeldCalls.h"
#include "support/Polling.h"
#include "support/WindowTestEnvironment.h"
#include "support/Windows.h"

using namespace Qt::StringLiterals;

class JourneyKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        env_.setUp(true);
    }

    void init()
    {
        env_.sim.reset_all();
        app_ = new TavixManagerApp;
        app_->start();
        QTRY_VERIFY(!list()->isBusy());
    }

    void cleanup()
    {
        QTRY_VERIFY(!DeviceOperationGate::shared().current());
        delete app_;
        app_ = nullptr;
    }

    void firstStartPlugUnlockAndInformation()
    {
        // No key: the empty state and its status line.
        QVERIFY(sidebar()->showsEmptyState());
        QCOMPARE(statusText(), L("Status.NoDevices"));
        QVERIFY(label("detailPlaceholder", nullptr) == nullptr || placeholderShown());
        shot(u"01_empty"_s);

        // A key is plugged in and the list is refreshed: its row appears.
        env_.maker.addMarkedKey("/dev/journey-a");
        env_.sim.set_touch("/dev/journey-a", 1, 0);
        clickRefresh(refreshButton(), *list());
        QVERIFY(!sidebar()->showsEmptyState());
        QCOMPARE(rows().size(), 1);
        QCOMPARE(statusText(), L("Status.Connected").arg(1));
        QVERIFY(rows().first()->data(Qt::UserRole).toString() == u"/dev/journey-a"_s);
        QVERIFY(listWidget()->selectedItems().isEmpty());
        shot(u"02_key_listed"_s);

        // Selected, the key asks for a touch; the accepted touch opens its tabs.
        HeldCalls touch(env_.sim, "fido_dev_get_touch_begin");
        rows().first()->setSelected(true);
        QCOMPARE(listWidget()->selectedItems(), QList<QListWidgetItem*>{rows().first()});
        QTRY_VERIFY(env_.sim.blocked_now() > 0);
        QCOMPARE(detail()->content(), DetailView::Content::touchGate);
        auto* gate = detail()->findChild<QWidget*>(u"touchGate"_s);
        QVERIFY(gate && gate->isVisible());
        touch.release();
        QTRY_COMPARE(detail()->content(), DetailView::Content::tabs);
        auto* tabs = detail()->findChild<QTabBar*>(u"tabPicker"_s);
        QVERIFY(tabs->isVisible() && tabs->isEnabled());
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->currentIndex(), 0);

        // Device information: the key's name, path, maker and PIN state.
        const DeviceRow device = *list()->selectedDevice();
        QCOMPARE(visibleLabel("deviceInfoName"), device.displayName);
        QCOMPARE(visibleLabel("deviceInfoPath"), u"/dev/journey-a"_s);
        QCOMPARE(visibleLabel("deviceInfoManufacturer"), device.manufacturer);
        QVERIFY(!device.manufacturer.isEmpty());
        QCOMPARE(visibleLabel("deviceInfoHasPin"), L("Common.No"));
        shot(u"03_device_information"_s);
    }

    void setThenChangePin()
    {
        env_.maker.addMarkedKey("/dev/journey-pin");
        env_.sim.set_touch("/dev/journey-pin", 1, 0);
        clickRefresh(refreshButton(), *list());
        rows().first()->setSelected(true);
        QTRY_COMPARE(detail()->content(), DetailView::Content::tabs);
        detail()->findChild<QTabBar*>(u"tabPicker"_s)->setCurrentIndex(1);
        QWidget* pin = pinPane();
        QVERIFY(pin->isVisible());
        auto* submit = pin->findChild<QPushButton*>(u"submitButton"_s);

        // A first PIN: no current-PIN field, the button enabled once both match.
        QTRY_COMPARE(visibleLabel("title"), L("Pin.SetTitle"));
        QVERIFY(!field("currentPinField")->isVisible());
        QVERIFY(!submit->isEnabled());
        type("newPinField", u"1234"_s);
        type("confirmPinField", u"1234"_s);
        QVERIFY(submit->isEnabled());
        shot(u"04_pin_first"_s);
        submit->click();
        QMessageBox* alert = nullptr;
        QTRY_VERIFY((alert = successAlert()) != nullptr);
        QCOMPARE(alert->text(), L("Pin.Success"));
        shot(u"05_pin_set"_s);
        alert->button(QMessageBox::Ok)->click();
        QCOMPARE(QString::fromStdString(env_.sim.pin("/dev/journey-pin")), u"1234"_s);
        // The list refresh that follows reports the PIN, which loads the form
        // again: the next PIN is typed into the reloaded form.
        QTRY_VERIFY(list()->selectedDevice() && list()->selectedDevice()->hasPin);

        // Now a change: the current-PIN field and the retries count.
        QTRY_COMPARE(visibleLabel("title"), L("Pin.ChangeTitle"));
        QTRY_VERIFY(field("currentPinField")->isVisible());
        QTRY_VERIFY(!visibleLabel("retriesLabel").isEmpty());
        const QString retriesBefore = visibleLabel("retriesLabel");

        // A wrong current PIN: a message, one retry fewer, every field empty.
        type("currentPinField", u"9999"_s);
        type("newPinField", u"5678"_s);
        type("confirmPinField", u"5678"_s);
        QVERIFY(submit->isEnabled());
        submit->click();
        QTRY_VERIFY(visibleLabel("statusLabel").startsWith(L("Native.Error.PinInvalid")));
        QTRY_COMPARE(visibleLabel("retriesLabel"), L("Pin.RetriesRemaining").arg(env_.sim.get_retries("/dev/journey-pin")));
        QVERIFY(visibleLabel("retriesLabel") != retriesBefore);
        for (const char* name : {"currentPinField", "newPinField", "confirmPinField"})
            QVERIFY(field(name)->text().isEmpty());
        QVERIFY(!submit->isEnabled());
        QCOMPARE(QString::fromStdString(env_.sim.pin("/dev/journey-pin")), u"1234"_s);
        shot(u"06_pin_wrong_current"_s);

        // The right one changes it.
        type("currentPinField", u"1234"_s);
        type("newPinField", u"5678"_s);
        type("confirmPinField", u"5678"_s);
        submit->click();
        QTRY_VERIFY((alert = successAlert()) != nullptr);
        alert->button(QMessageBox::Ok)->click();
        QCOMPARE(QString::fromStdString(env_.sim.pin("/dev/journey-pin")), u"5678"_s);
        QVERIFY(visibleLabel("statusLabel").isEmpty() || !visibleLabel("statusLabel").startsWith(L("Native.Error.PinInvalid")));
        shot(u"07_pin_changed"_s);
    }

    void keyOfAnotherMakerStaysOut()
    {
        // A key with a forged marker next to one of the maker's own.
        env_.maker.addKey("/dev/journey-forged");
        env_.maker.addFactoryCredential("/dev/journey-forged");
        env_.maker.addForgedMarkerCredential("/dev/journey-forged");
        env_.sim.set_touch("/dev/journey-forged", 1, 0);
        env_.maker.addMarkedKey("/dev/journey-own");
        clickRefresh(refreshButton(), *list());
        // The full listing keeps it out of the list: only the maker's key shows.
        QCOMPARE(rows().size(), 1);
        QCOMPARE(rows().first()->data(Qt::UserRole).toString(), u"/dev/journey-own"_s);
        QCOMPARE(statusText(), L("Status.Connected").arg(1));
        // Polling does not bring it back.
        for (int i = 0; i < 3; ++i) {
            env_.clock.advance(std::chrono::milliseconds(5000));
            QTRY_VERIFY(!list()->isBusy());
            for (QListWidgetItem* row : rows())
                QVERIFY(row->data(Qt::UserRole).toString() != u"/dev/journey-forged"_s);
        }
        shot(u"08_other_maker_hidden"_s);
    }

    void keyOfAnotherMakerBlockedAtTheTouchGate()
    {
        // A key that refuses silent reads is listed until a touch reads it:
        // its forged marker then blocks it at the gate and it leaves the list.
        env_.maker.addKey("/dev/journey-touchy");
        env_.maker.addFactoryCredential("/dev/journey-touchy");
        env_.maker.addForgedMarkerCredential("/dev/journey-touchy");
        env_.sim.set_silent_assert_error("/dev/journey-touchy", 0x2B);
        env_.sim.set_touch("/dev/journey-touchy", 1, 0);
        clickRefresh(refreshButton(), *list());
        QCOMPARE(rows().size(), 1);

        HeldCalls opening(env_.sim, "fido_dev_open");
        rows().first()->setSelected(true);
        QCOMPARE(detail()->content(), DetailView::Content::touchGate);
        // The touch reads the forged marker: the key never opens its tabs and
        // the refreshed list no longer offers it.
        opening.release();
        QTRY_VERIFY(rows().isEmpty());
        QTRY_VERIFY(!list()->isBusy());
        QVERIFY(detail()->content() != DetailView::Content::tabs);
        QVERIFY(placeholderShown());
        shot(u"09_other_maker_blocked"_s);
        QCOMPARE(statusText(), L("Status.NoDevices"));
    }

private:
    ContentView* content() const { return app_->content(); }
    DeviceListViewModel* list() const { return content()->deviceList(); }
    SidebarView* sidebar() const { return content()->sidebar(); }
    DetailView* detail() const { return content()->detail(); }
    QString statusText() const { return content()->statusBar()->text(); }
    QListWidget* listWidget() const { return sidebar()->findChild<QListWidget*>(u"deviceList"_s); }
    QToolButton* refreshButton() const { return sidebar()->findChild<QToolButton*>(u"refreshButton"_s); }
    QList<QListWidgetItem*> rows() const
    {
        QList<QListWidgetItem*> found;
        for (int i = 0; i < listWidget()->count(); ++i)
            found.append(listWidget()->item(i));
        return found;
    }
    QLabel* label(const char* name, QWidget* root) const
    {
        return (root ? root : app_->mainWindow())->findChild<QLabel*>(QString::fromLatin1(name));
    }
    bool placeholderShown() const
    {
        auto* placeholder = detail()->findChild<QWidget*>(u"detailPlaceholder"_s);
        return placeholder && placeholder->isVisible();
    }
    // The text of the visible label of that name in the main window.
    QString visibleLabel(const char* name) const
    {
        for (QLabel* found : app_->mainWindow()->findChildren<QLabel*>(QString::fromLatin1(name)))
            if (found->isVisible())
                return found->text();
        return {};
    }
    QWidget* pinPane() const { return detail()->pinView(); }
    RevealableSecureField* field(const char* name) const
    {
        return pinPane()->findChild<RevealableSecureField*>(QString::fromLatin1(name));
    }
    void type(const char* name, const QString& text)
    {
        QLineEdit* edit = field(name)->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }
    static QMessageBox* successAlert()
    {
        return qobject_cast<QMessageBox*>(windows::visibleWindowNamed(u"pinSuccessAlert"_s));
    }
    void shot(const QString& step) { screenshots::saveInBothThemes(app_->mainWindow(), u"journey_keys_"_s + step); }

    WindowTestEnvironment env_;
    TavixManagerApp* app_ = nullptr;
};

QTEST_MAIN(JourneyKeysTest)
#include "tst_journey_keys.moc"
