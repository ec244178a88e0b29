// The application object: the main window with its menus, the About and Rescue
// windows opened by identifier, and the quit guard over all of them.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include "App/QuitGuard.h"
#include "App/WindowRegistry.h"

class ContentView;
class QAction;


class TavixManagerApp : public QObject {
    Q_OBJECT
public:
    explicit TavixManagerApp(QObject* parent = nullptr);
    ~TavixManagerApp() override;

    // Shows the main window, raised and active.
    void start();

    QMainWindow* mainWindow() const { return mainWindow_; }
    ContentView* content() const { return content_; }
    WindowRegistry& windows() { return windows_; }
    QuitGuard& quitGuard() { return quitGuard_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* quitAction() const { return quitAction_; }

    // Opens the window of the identifier ("about", "rescue") or brings it forward.
    QWidget* openWindow(const QString& id);

private:
    void buildMenus();

    QuitGuard quitGuard_;
    WindowRegistry windows_;
    QPointer<QMainWindow> mainWindow_;
    ContentView* content_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* quitAction_ = nullptr;
};
