// Keeps the application running while a device operation writes to a key:
// every way of quitting (the Quit command, closing a guarded window, the
// session manager, a termination signal) is checked against the operation
// gate's isQuitBlocked, and refused with one warning per attempt.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QMessageBox;
class QSessionManager;
class QWidget;

class QuitGuard : public QObject {
    Q_OBJECT
public:
    explicit QuitGuard(QObject* parent = nullptr);
    ~QuitGuard() override;

    // Shows the quit-blocked warning and returns at once: window-modal on
    // parent when given, else application-modal. While one is shown, a new
    // attempt brings it forward instead of stacking a second one.
    static QMessageBox* showBlockedAlert(QWidget* parent = nullptr);

    // Watches the application's quit requests (from this guard's creation
    // until its destruction) and the session manager's commit request.
    void install();
    // Refuses closing the window while quitting is blocked, and drops its
    // close button for as long as it is blocked. Needs install().
    void guardWindow(QWidget* window);

    // Quits unless blocked (then warns); the Quit command and the signal
    // handler come here.
    void requestQuit();

    // The window the warning falls back to (the main window) when quitting
    // was not asked from a guarded window.
    void setAlertParent(QWidget* window) { alertParent_ = window; }

    // Whether the window currently offers a close button.
    static bool hasCloseButton(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitData(QSessionManager& manager);
    QWidget* alertParent() const;
    bool isGuarded(const QObject* object) const;

    QPointer<QWidget> alertParent_;
    QList<QPointer<QWidget>> guarded_;
};

// Sets or clears a window's close button, keeping its other title-bar buttons,
// without hiding the window.
void setWindowClosable(QWidget* window, bool closable);
