// Every control a user can act on has a name a screen reader can read, in each
// screen the main window, About and Rescue reach with simulated keys.
#include <QtTest>
#include <QListWidget>
#include <QMainWindow>
#include <QTabBar>
#include <QToolButton>

#include "App/TavixManagerApp.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/ContentView.h"
#include "Views/DetailView.h"
#include "Views/SidebarView.h"
#include "support/Accessibility.h"
#include "support/HeldCalls.h"
#include "support/Polling.h"
#include "support/WindowTestEnvironment.h"

using namespace Qt::StringLiterals;

// Takes the unnamed controls of all visible windows, drops a scroll area's own container scroll
// bars, and fails with the state label followed by the remaining control paths. The
// do/while(false) wrapper makes the macro a single statement, so it works after an if.
#define VERIFY_ALL_NAMED(state)                                                                                   \
    do {                                                                                                          \
        QStringList missing = accessibility::unnamedControlsInVisibleWindows();                                 \
        /* A scroll area's own scroll bars are announced by their role. */                                      \
        missing.removeIf([](const QString& c) { return c.endsWith(u"_vcontainer/QScrollBar"_s)                    \
                                                    || c.endsWith(u"_hcontainer/QScrollBar"_s); });              \
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral(state ": ") + missing.join(u", "_s)));            \
    } while (false)

class AccessibilityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyScreenNamesItsControls()
    {
        WindowTestEnvironment env;
        env.setUp(true);
        TavixManagerApp app;
        app.start();
        ContentView* content = app.content();
        // The first listing must finish before the empty window is checked; otherwise a busy state
        // could be what is seen.
        QTRY_VERIFY(!content->deviceList()->isBusy());
        VERIFY_ALL_NAMED("empty main window");

        env.maker.addMarkedKey("/dev/a11y-a");
        env.sim.set_touch("/dev/a11y-a", 1, 0);
        // The refresh is what makes the newly added key appear, so the one-key window is checked
        // only after it.
        clickRefresh(content->sidebar()->findChild<QToolButton*>(u"refreshButton"_s), *content->deviceList());
        auto* list = content->sidebar()->findChild<QListWidget*>(u"deviceList"_s);
        QCOMPARE(list->count(), 1);
        VERIFY_ALL_NAMED("main window with a key");

        // While HeldCalls holds the touch call, selecting the key leaves the detail pane on the
        // touch gate; release lets the call return and the pane move on to the tabs.
        HeldCalls touch(env.sim, "fido_dev_get_touch_begin");
        list->item(0)->setSelected(true);
        QTRY_VERIFY(env.sim.blocked_now() > 0);
        QCOMPARE(content->detail()->content(), DetailView::Content::touchGate);
        VERIFY_ALL_NAMED("touch gate");
        touch.release();
        QTRY_COMPARE(content->detail()->content(), DetailView::Content::tabs);
        auto* tabs = content->detail()->findChild<QTabBar*>(u"tabPicker"_s);
        // Each tab is made current and events are processed, so its widgets are visible when the
        // names are checked.
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            VERIFY_ALL_NAMED("tab");
        }
        // About and Rescue are opened while the main window stays open, so each check covers every
        // visible window together.
        QVERIFY(app.openWindow(u"about"_s));
        VERIFY_ALL_NAMED("About window");
        QVERIFY(app.openWindow(u"rescue"_s));
        VERIFY_ALL_NAMED("Rescue window");
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
