// The application shell in-process, offscreen, with the real core library and
// simulated keys: the quit guard, the windows opened by identifier, and the
// main window's sidebar and status bar.
#include <QtTest>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QSplitter>
#include <QToolButton>

#include "App/TavixManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "Theme/ThemeManager.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/AboutView.h"
#include "Views/ContentView.h"
#include "Views/RescueView.h"
#include "Theme/BrandStyles.h"
#include "Views/DeviceRowView.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "support/Screenshots.h"
#include "support/Polling.h"
#include "support/WindowTestEnvironment.h"
#include "support/Windows.h"

namespace {
using windows::quitAlerts;
using windows::visibleWindowsNamed;

// Counts the hide events a widget receives.
class HideCounter : public QObject {
public:
    explicit HideCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Hide ? 1 : 0;
        return false;
    }
};

} // namespace

class ShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The theme toggle stores its choice in this program's own settings
        // folder, which starts empty and goes with the program.
        env_.setUp(false);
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
        if (lease_)
            lease_->end();
        lease_.reset();
        for (QMessageBox* alert : quitAlerts())
            alert->done(0);
        delete app_;
        app_ = nullptr;
        env_.settle();
    }

    void secondaryWindowsOpenOnceAndCentred()
    {
        QWidget* first = app_->openWindow(QStringLiteral("about"));
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), L("About.WindowTitle"));
        app_->aboutAction()->trigger();
        app_->mainWindow()->findChild<QToolButton*>(QStringLiteral("aboutButton"))->click();
        QCOMPARE(app_->windows().window(QStringLiteral("about")), first);
        QCOMPARE(visibleWindowsNamed(QStringLiteral("aboutWindow")), 1);
        // Sized to its content and centred on the screen.
        QCOMPARE(first->width(), AboutView::contentWidth);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(first->frameGeometry().center().x() - screen.center().x()) <= 1);

        // Closed, it is gone; reopened, it comes back where it was left.
        first->move(first->pos() + QPoint(40, 30));
        const QPoint left = first->pos();
        QPointer<QWidget> closed(first);
        first->close();
        QTRY_VERIFY(closed.isNull());
        QCOMPARE(app_->windows().window(QStringLiteral("about")), nullptr);
        QWidget* again = app_->openWindow(QStringLiteral("about"));
        QCOMPARE(again->pos(), left);
        QCOMPARE(app_->openWindow(QStringLiteral("no.such.window")), nullptr);
    }

    void mainWindowFrame()
    {
        QMainWindow* main = app_->mainWindow();
        QCOMPARE(main->objectName(), QStringLiteral("mainWindow"));
        QCOMPARE(main->windowTitle(), L("App.Title"));
        QCOMPARE(main->minimumSize(), QSize(900, 640));
        QSplitter* splitter = content()->splitter();
        QCOMPARE(splitter->sizes().first(), 260);
        dragSplitter(-200);
        QCOMPARE(splitter->sizes().first(), 230);
        dragSplitter(300);
        QCOMPARE(splitter->sizes().first(), 320);
        // The status bar runs along the bottom of the detail column only.
        const QRect bar = content()->statusBar()->geometry();
        QVERIFY(content()->statusBar()->mapTo(main, QPoint(0, 0)).x() >= 230);
        QCOMPARE(content()->statusBar()->mapTo(main, QPoint(0, bar.height())).y(), main->centralWidget()->geometry().bottom() + 1);
        // The Quit command has the standard shortcut in every window.
        QCOMPARE(app_->quitAction()->shortcut(), QKeySequence(QKeySequence::Quit));
        QCOMPARE(app_->quitAction()->shortcutContext(), Qt::ApplicationShortcut);
    }

    void emptyStateOnlyWhenNotBusy()
    {
        QVERIFY(sidebar()->showsEmptyState());
        QCOMPARE(content()->statusBar()->text(), L("Status.NoDevices"));
        QVERIFY(content()->statusBar()->versionText().startsWith(QLatin1Char('v')));
        saveInBothThemes(QStringLiteral("main-empty"));

        // A key arrives and is slow to open: the list is still empty while the
        // scan runs.
        env_.sim.add_device("/dev/shell-slow", kTavixModel, "tavix.example", 0x1050, 0x0407);
        env_.sim.block_in("fido_dev_open", -1);
        list()->refresh();
        QVERIFY(list()->isBusy());
        QVERIFY(!sidebar()->showsEmptyState());
        QCOMPARE(content()->statusBar()->text(), L("Status.Scanning"));
        QVERIFY(!refreshButton()->isEnabled());
        QTRY_VERIFY(env_.sim.blocked_now() > 0);
        env_.sim.block_in("fido_dev_open", 0);
        QTRY_VERIFY(!list()->isBusy());
        QVERIFY(!sidebar()->showsEmptyState());
        QVERIFY(refreshButton()->isEnabled());
        env_.sim.unplug("/dev/shell-slow");
        clickRefresh(refreshButton(), *list());
        QVERIFY(sidebar()->showsEmptyState());
    }

    void rowsSelectionAndLock()
    {
        env_.sim.add_device("/dev/shell-a", kTavixModel, "Zorlith Technology", 0x1050, 0x0407);
        env_.sim.add_device("/dev/shell-b", kTavixModel, "tavix.example", 0x1050, 0x0407);
        env_.sim.set_fido2("/dev/shell-b", 0);
        clickRefresh(refreshButton(), *list());
        QCOMPARE(list()->devices().size(), 2);
        QVERIFY(!sidebar()->showsEmptyState());
        QCOMPARE(content()->statusBar()->text(), L("Status.Connected").arg(2));
        QCOMPARE(rows().size(), 2);
        QVERIFY(rows().at(0)->findChild<QLabel*>(QStringLiteral("nonFido2Caption")) == nullptr);
        const auto* caption = rows().at(1)->findChild<QLabel*>(QStringLiteral("nonFido2Caption"));
        QVERIFY(caption);
        QCOMPARE(caption->text(), QStringLiteral("Non-FIDO2"));
        // The maker's name in the manufacturer picks the product image.
        QVERIFY(rows().at(0)->showsProductImage());
        QVERIFY(!rows().at(1)->showsProductImage());
        QVERIFY(rows().at(1)->findChild<QWidget*>(QStringLiteral("keyTile")));

        // Choosing a row selects its path, and the selection survives refreshes.
        listWidget()->item(1)->setSelected(true);
        QCOMPARE(list()->selectedDeviceID(), QStringLiteral("/dev/shell-b"));
        env_.sim.unplug("/dev/shell-a");
        clickRefresh(refreshButton(), *list());
        QCOMPARE(listWidget()->count(), 1);
        QCOMPARE(list()->selectedDeviceID(), QStringLiteral("/dev/shell-b"));
        QVERIFY(listWidget()->item(0)->isSelected());
        // A path chosen elsewhere selects its row.
        env_.sim.replug("/dev/shell-a");
        clickRefresh(refreshButton(), *list());
        list()->setSelectedDeviceID(QStringLiteral("/dev/shell-a"));
        QCOMPARE(listWidget()->selectedItems().size(), 1);
        QCOMPARE(listWidget()->selectedItems().first()->data(Qt::UserRole).toString(), QStringLiteral("/dev/shell-a"));
        saveInBothThemes(QStringLiteral("main-keys"));

        list()->setSelectionLocked(true);
        QVERIFY(!listWidget()->isEnabled());
        QVERIFY(!refreshButton()->isEnabled());
        list()->setSelectionLocked(false);
        QVERIFY(listWidget()->isEnabled());
        QVERIFY(refreshButton()->isEnabled());
    }

    void rowIconFallsBackToTheTile()
    {
        DeviceRow other;
        other.path = QStringLiteral("/dev/other");
        other.displayName = QStringLiteral("Some Key");
        other.isFido2 = true;
        DeviceRowView row(other);
        QVERIFY(!row.showsProductImage());
        auto* tile = row.findChild<BrandIconTile*>(QStringLiteral("keyTile"));
        QVERIFY(tile && !tile->isInverted());
        QVERIFY(DeviceRowView::productImage().has_value());
        // On the brand-coloured selection the tile swaps its colours to stay visible.
        row.setSelected(true);
        QVERIFY(tile->isInverted());
        row.setSelected(false);
        QVERIFY(!tile->isInverted());
    }

    void pollingFollowsTheSidebar()
    {
        QTRY_VERIFY(list()->isWatching());
        QCOMPARE(DeviceListViewModel::current(), list());
        app_->mainWindow()->hide();
        QVERIFY(!list()->isWatching());
        app_->mainWindow()->show();
        QTRY_VERIFY(list()->isWatching());
        // Hidden again before (or just after) its first refresh: no polling afterwards.
        app_->mainWindow()->hide();
        app_->mainWindow()->show();
        app_->mainWindow()->hide();
        QTRY_VERIFY(!list()->isBusy());
        QCoreApplication::processEvents();
        QVERIFY(!list()->isWatching());
    }

    // The quit-blocked warning sits on the guarded window where quitting was
    // asked, else on the main window.
    void quitAlertBelongsToTheWindowWhereQuitWasAsked_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("alertOn");
        QTest::newRow("rescue") << QStringLiteral("rescue") << QStringLiteral("rescue");
        QTest::newRow("about") << QStringLiteral("about") << QStringLiteral("main");
        QTest::newRow("main") << QStringLiteral("main") << QStringLiteral("main");
    }
    void quitAlertBelongsToTheWindowWhereQuitWasAsked()
    {
        QFETCH(QString, active);
        QFETCH(QString, alertOn);
        const auto windowOf = [this](const QString& id) -> QWidget* {
            return id == QLatin1String("main") ? app_->mainWindow() : app_->openWindow(id);
        };
        app_->openWindow(QStringLiteral("about"));
        app_->openWindow(QStringLiteral("rescue"));
        QWidget* asking = windowOf(active);
        asking->raise();
        // Without a window manager (a bare virtual display) nothing activates
        // a window on request: make it the active one directly.
        QApplication::setActiveWindow(asking);
        QTRY_COMPARE(QApplication::activeWindow(), asking);
        blockQuit();

        // The offscreen platform's key scheme has no Quit shortcut; where
        // there is one (X11), the key itself is pressed.
        const QKeySequence quit = app_->quitAction()->shortcut();
        if (quit.isEmpty())
            app_->quitAction()->trigger();
        else
            QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : asking, quit);
        QCOMPARE(quitAlerts().size(), 1);
        QCOMPARE(quitAlerts().first()->parentWidget(), windowOf(alertOn));
        quitAlerts().first()->buttons().first()->click();
        QTRY_COMPARE(quitAlerts().size(), 0);
    }

    // Last: once the application has quit, Qt treats it as closing.
    void quitIsRefusedWhileWritingAndAllowedAfter()
    {
        QWidget* about = app_->openWindow(QStringLiteral("about"));
        QWidget* rescue = app_->openWindow(QStringLiteral("rescue"));
        QMainWindow* main = app_->mainWindow();
        QCOMPARE(rescue->findChild<RescueView*>()->width(), RescueView::contentWidth);
        // The main window's close button changes in place: its screens are not
        // hidden and shown again (which would restart their work).
        auto* mainHides = new HideCounter(main);
        blockQuit();
        QTRY_VERIFY(!QuitGuard::hasCloseButton(main));
        QTRY_VERIFY(!QuitGuard::hasCloseButton(rescue));
        QVERIFY(QuitGuard::hasCloseButton(about));
        QVERIFY(main->isVisible() && rescue->isVisible());

        // Each attempt warns once, whatever the path, and nothing closes.
        const auto attempts = std::initializer_list<std::function<void()>>{
            [&] { app_->quitAction()->trigger(); },
            [&] { QVERIFY(!main->close()); },
            [&] { QVERIFY(!rescue->close()); },
            [&] { app_->quitGuard().requestQuit(); },
        };
        for (const auto& attempt : attempts) {
            attempt();
            QCOMPARE(quitAlerts().size(), 1);
            const QMessageBox* alert = quitAlerts().first();
            QCOMPARE(alert->text(), L("Operation.QuitBlocked.Title"));
            QCOMPARE(alert->informativeText(), L("Operation.QuitBlocked.Message"));
            QCOMPARE(alert->buttons().size(), 1);
            QVERIFY(alert->isModal());
            quitAlerts().first()->buttons().first()->click();
            QTRY_COMPARE(quitAlerts().size(), 0);
        }
        // A second attempt while the warning is still shown brings it forward.
        app_->quitAction()->trigger();
        app_->quitAction()->trigger();
        QCOMPARE(quitAlerts().size(), 1);
        quitAlerts().first()->buttons().first()->click();
        QVERIFY(main->isVisible() && rescue->isVisible() && about->isVisible());

        // The write ends: the close buttons return and quitting closes everything.
        lease_->end();
        QTRY_VERIFY(QuitGuard::hasCloseButton(main));
        QTRY_VERIFY(QuitGuard::hasCloseButton(rescue));
        QVERIFY(main->isVisible() && rescue->isVisible());
        QCOMPARE(mainHides->count, 0);
        QTimer::singleShot(0, app_->quitAction(), &QAction::trigger);
        QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(quitAlerts().isEmpty());
        QVERIFY(!main->isVisible());
    }

    void closingTheMainWindowQuitsWhenNotBlocked()
    {
        QTimer::singleShot(0, app_->mainWindow(), &QWidget::close);
        QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(quitAlerts().isEmpty());
    }

private:
    ContentView* content() const { return app_->content(); }
    DeviceListViewModel* list() const { return content()->deviceList(); }
    SidebarView* sidebar() const { return content()->sidebar(); }
    QListWidget* listWidget() const { return sidebar()->findChild<QListWidget*>(QStringLiteral("deviceList")); }
    QToolButton* refreshButton() const { return sidebar()->findChild<QToolButton*>(QStringLiteral("refreshButton")); }
    QList<DeviceRowView*> rows() const
    {
        QList<DeviceRowView*> found;
        for (int i = 0; i < listWidget()->count(); ++i)
            found.append(qobject_cast<DeviceRowView*>(listWidget()->itemWidget(listWidget()->item(i))));
        return found;
    }

    // Screenshots in the light and the dark theme; the theme button's symbol
    // follows at once.
    void saveInBothThemes(const QString& name)
    {
        auto* themeButton = app_->mainWindow()->findChild<QToolButton*>(QStringLiteral("themeButton"));
        QCOMPARE(themeButton->toolTip(), L("Theme.Toggle"));
        for (int i = 0; i < 2; ++i) {
            const bool dark = ThemeManager::shared().current() == ThemeManager::Theme::dark;
            QCOMPARE(ContentView::themeSymbol(), dark ? QStringLiteral("sun.max") : QStringLiteral("moon"));
            screenshots::save(app_->mainWindow(), name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            themeButton->click();
            QCOMPARE(ThemeManager::shared().current() == ThemeManager::Theme::dark, !dark);
        }
    }
    void dragSplitter(int dx)
    {
        QSplitterHandle* handle = content()->splitter()->handle(1);
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, start + QPoint(dx, 0), handle->mapToGlobal(start + QPoint(dx, 0)),
                         Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
    }
    void blockQuit()
    {
        lease_ = DeviceOperationGate::shared().begin();
        QVERIFY(lease_);
        lease_->makeCritical();
        QVERIFY(DeviceOperationGate::shared().isQuitBlocked());
    }


    WindowTestEnvironment env_;
    TavixManagerApp* app_ = nullptr;
    DeviceOperationGate::LeasePtr lease_;
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
