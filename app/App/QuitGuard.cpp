/*
 * Refuses every way of quitting while the device operation gate reports quitting as blocked. An
 * application-wide event filter swallows Quit events sent to the application and Close events of
 * guarded windows. The session manager's commit request is cancelled, and requestQuit checks the
 * gate before calling quit. Each refusal goes through one shared warning box, so repeated attempts
 * raise the box already shown. Guarded windows also lose their close button while blocked; this is
 * re-applied after each change of the gate. Refusing a window close only works once install() has
 * put the filter on the application.
 */
#include "App/QuitGuard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>
#include <QWindow>

#include "Localization/LocalizationManager.h"
#include "Services/DeviceOperationGate.h"

namespace {
// Shared by all guards. The box deletes itself on close, which nulls this pointer, so a dismissed
// box is never raised again.
QPointer<QMessageBox> shownAlert;

bool quitBlocked()
{
    return DeviceOperationGate::shared().isQuitBlocked();
}
} // namespace

QuitGuard::QuitGuard(QObject* parent) : QObject(parent) {}

QuitGuard::~QuitGuard()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

QMessageBox* QuitGuard::showBlockedAlert(QWidget* parent)
{
    // A box that still exists but is hidden is not reused; a fresh one replaces it in shownAlert.
    if (shownAlert && shownAlert->isVisible()) {
        shownAlert->raise();
        shownAlert->activateWindow();
        return shownAlert;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, L("App.Title"), L("Operation.QuitBlocked.Title"),
                                  QMessageBox::NoButton, parent);
    alert->setInformativeText(L("Operation.QuitBlocked.Message"));
    alert->setObjectName(QStringLiteral("quitBlockedAlert"));
    alert->addButton(L("Common.OK"), QMessageBox::AcceptRole);
    // Deletion on close is what clears shownAlert, so the next refused attempt builds a new box.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    shownAlert = alert;
    // open() returns at once instead of running a nested loop, so the event filter and the session
    // handler can return their answer straight away.
    alert->open();
    return alert;
}

void QuitGuard::install()
{
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &QuitGuard::commitData);
}

void QuitGuard::guardWindow(QWidget* window)
{
    // Prunes destroyed windows first, so the list does not grow with windows that were created and
    // later deleted.
    guarded_.removeIf([](const QPointer<QWidget>& known) { return known.isNull(); });
    guarded_.append(window);
    QPointer<QWidget> target(window);
    // After the current update, as a flag change re-creates the native window.
    const auto follow = [target] {
        // With the window as context, the queued call is dropped if the window is destroyed before
        // it runs.
        QTimer::singleShot(0, target, [target] {
            if (target)
                setWindowClosable(target, !quitBlocked());
        });
    };
    // The window is the receiver, so the connection ends when the window is destroyed.
    connect(&DeviceOperationGate::shared(), &DeviceOperationGate::isQuitBlockedChanged, window, follow);
    // The signal fires only on a change, so a window guarded while quitting is already blocked
    // needs this first pass.
    if (quitBlocked())
        follow();
}

void QuitGuard::requestQuit()
{
    if (quitBlocked()) {
        showBlockedAlert(alertParent());
        return;
    }
    QCoreApplication::quit();
}

bool QuitGuard::hasCloseButton(const QWidget* window)
{
    return window->windowFlags().testFlag(Qt::WindowCloseButtonHint);
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event)
{
    // Only Quit events aimed at the application object count; other objects' Quit events and
    // unguarded windows' Close events pass through.
    const bool quitRequest = event->type() == QEvent::Quit && watched == qApp;
    const bool windowClose = event->type() == QEvent::Close && isGuarded(watched);
    if ((quitRequest || windowClose) && quitBlocked()) {
        // Ignoring the event and returning true both stops the close or quit and keeps later
        // filters and the target from seeing it.
        event->ignore();
        QWidget* closing = windowClose ? static_cast<QWidget*>(watched) : nullptr;
        showBlockedAlert(closing && closing->isVisible() ? closing : alertParent());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuitGuard::commitData(QSessionManager& manager)
{
    if (!quitBlocked())
        return;
    // The box is shown only when the session allows interaction. release() hands the interaction
    // back without waiting for the box, and cancel() asks the session to abort the shutdown in
    // both cases.
    if (manager.allowsInteraction()) {
        showBlockedAlert(alertParent());
        manager.release();
    }
    manager.cancel();
}

bool QuitGuard::isGuarded(const QObject* object) const
{
    // A destroyed entry compares as null and never matches a live object.
    for (const QPointer<QWidget>& window : guarded_) {
        if (window == object)
            return true;
    }
    return false;
}

QWidget* QuitGuard::alertParent() const
{
    // The guarded window where quitting was asked; the main window may sit
    // behind it.
    QWidget* active = QApplication::activeWindow();
    const bool activeShown = active && active->isVisible();
    // Example: quitting from a visible, active Rescue window puts the box there. With an unguarded
    // window active, the main window wins if it is visible; otherwise that active window is used,
    // else none.
    if (activeShown && isGuarded(active))
        return active;
    if (alertParent_ && alertParent_->isVisible())
        return alertParent_;
    return activeShown ? active : nullptr;
}

void setWindowClosable(QWidget* window, bool closable)
{
    // Returns early when the close button is already in the wanted state, so no flag change (and
    // no native update) happens.
    if (QuitGuard::hasCloseButton(window) == closable)
        return;
    Qt::WindowFlags flags = window->windowFlags();
    // Without CustomizeWindowHint the toolkit puts the default buttons back.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowMinMaxButtonsHint;
    flags.setFlag(Qt::WindowCloseButtonHint, closable);
    QWindow* native = window->windowHandle();
    // A window never shown has no native handle yet, so setting the widget flags is enough and
    // nothing is re-shown.
    if (!native) {
        window->setWindowFlags(flags);
        return;
    }
    // Changed in place: QWidget::setWindowFlags would hide and re-show the
    // window, and its screens would take that for leaving and coming back.
    window->overrideWindowFlags(flags);
    // overrideWindowFlags only records the flags on the widget; this call applies them to the
    // existing platform window.
    native->setFlags(flags);
}
