// The main window's content: the sidebar with the connected keys and the
// detail column (the selected key's screens, a toolbar and the status bar) in
// a splitter. It owns the window's device list and touch-unlock model.
#pragma once

#include <QWidget>

class DetailView;
class DeviceListViewModel;
class DeviceUnlockViewModel;
class QSplitter;
class QToolButton;
class SidebarView;
class StatusBarView;

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(QWidget* parent = nullptr);

    DeviceListViewModel* deviceList() const { return deviceList_; }
    DeviceUnlockViewModel* unlock() const { return unlock_; }
    SidebarView* sidebar() const { return sidebar_; }
    DetailView* detail() const { return detail_; }
    StatusBarView* statusBar() const { return statusBar_; }
    QSplitter* splitter() const { return splitter_; }

    // The theme button's symbol: the sun while dark, the moon while light.
    static QString themeSymbol();

Q_SIGNALS:
    // The toolbar's About button was pressed.
    void aboutRequested();

private:
    void showSelectedDevice();
    void updateStatus();
    void showTheme();

    DeviceListViewModel* deviceList_;
    DeviceUnlockViewModel* unlock_;
    QSplitter* splitter_;
    SidebarView* sidebar_;
    DetailView* detail_;
    StatusBarView* statusBar_;
    QToolButton* themeButton_;
    QToolButton* aboutButton_;
};
