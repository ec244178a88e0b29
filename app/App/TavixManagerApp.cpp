/*
 * Assembles the application: the main window with its content view and its File and Help menus,
 * plus the About and Rescue windows registered by identifier. The main window and every Rescue
 * window are put under the quit guard. The constructor order matters: the guard's filter is
 * installed before any window is guarded, and the windowCreated connection exists before any
 * registered window can be opened. start() only shows the main window. The main window has no
 * parent, so the destructor deletes it.
 */
#include "App/TavixManagerApp.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "Localization/LocalizationManager.h"
#include "Services/UpdateChecker.h"
#include "Theme/ThemeManager.h"
#include "Views/AboutView.h"
#include "Views/RescueView.h"
#include "Views/ContentView.h"

TavixManagerApp::TavixManagerApp(QObject* parent) : QObject(parent)
{
    QApplication::setQuitOnLastWindowClosed(true);
    // Decides and applies the theme (and the brand accent) for every window.
    ThemeManager::shared();
    quitGuard_.install();

    mainWindow_ = new QMainWindow;
    mainWindow_->setObjectName(QStringLiteral("mainWindow"));
    mainWindow_->setWindowTitle(L("App.Title"));
    mainWindow_->setMinimumSize(900, 640);
    content_ = new ContentView(mainWindow_);
    mainWindow_->setCentralWidget(content_);
    mainWindow_->resize(1000, 680);
    quitGuard_.guardWindow(mainWindow_);
    quitGuard_.setAlertParent(mainWindow_);
    // The Rescue window writes to keys: it is guarded like the main window.
    connect(&windows_, &WindowRegistry::windowCreated, this, [this](const QString& id, QWidget* window) {
        // Rescue windows delete themselves on close and are rebuilt on the next open, so each new
        // one is guarded when it is created.
        if (id == QLatin1String("rescue"))
            quitGuard_.guardWindow(window);
    });
    connect(content_, &ContentView::aboutRequested, this, [this] { openWindow(QStringLiteral("about")); });

    // The About view gets a callback that opens the Rescue window, which is how Rescue is reached
    // from About.
    windows_.add(QStringLiteral("about"), QStringLiteral("About.WindowTitle"), [this] {
        return new AboutView(UpdateChecker::shared(), [this] { openWindow(QStringLiteral("rescue")); });
    });
    windows_.add(QStringLiteral("rescue"), QStringLiteral("Rescue.Title"), [] { return new RescueView; });

    buildMenus();
}

TavixManagerApp::~TavixManagerApp()
{
    // The QPointer yields null if the window is already gone, and deleting null does nothing.
    delete mainWindow_.data();
}

void TavixManagerApp::buildMenus()
{
    quitAction_ = new QAction(L("Menu.Quit"), this);
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setShortcut(QKeySequence::Quit);
    // The shortcut works in every window of the application.
    quitAction_->setShortcutContext(Qt::ApplicationShortcut);
    // The menu roles let platforms with an application menu move Quit and About there.
    quitAction_->setMenuRole(QAction::QuitRole);
    // The action goes through requestQuit rather than quit(), so both the menu item and the
    // shortcut are refused while blocked.
    connect(quitAction_, &QAction::triggered, &quitGuard_, &QuitGuard::requestQuit);

    aboutAction_ = new QAction(L("About.MenuItem"), this);
    aboutAction_->setObjectName(QStringLiteral("aboutAction"));
    aboutAction_->setMenuRole(QAction::AboutRole);
    connect(aboutAction_, &QAction::triggered, this, [this] { openWindow(QStringLiteral("about")); });

    QMenu* file = mainWindow_->menuBar()->addMenu(L("Menu.File"));
    file->addAction(quitAction_);
    QMenu* help = mainWindow_->menuBar()->addMenu(L("Menu.Help"));
    help->addAction(aboutAction_);
}

QWidget* TavixManagerApp::openWindow(const QString& id)
{
    return windows_.open(id);
}

void TavixManagerApp::start()
{
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}
