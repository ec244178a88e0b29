/*
 * Builds the busy warning over the view's window, opens it without blocking and returns the box at
 * once; the box frees itself when closed.
 */
#include "Views/BusyAlert.h"

#include <QPushButton>

#include "Localization/LocalizationManager.h"

QMessageBox* openBusyAlert(QWidget* view)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, L("Operation.Busy.Title"), L("Operation.Busy.Title"),
                                  QMessageBox::Ok, view->window());
    alert->setObjectName(QStringLiteral("busyAlert"));
    alert->setInformativeText(L("Operation.Busy.Message"));
    alert->button(QMessageBox::Ok)->setText(L("Common.OK"));
    // The box is parented to the window, so without this each closed alert would stay alive until
    // the window is destroyed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
    return alert;
}
