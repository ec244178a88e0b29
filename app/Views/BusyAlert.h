// The warning that another operation is writing to a key, shown instead of
// what the user asked for while a model's showBusyAlert flag is set.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

// Opens the alert without waiting, window-modal on the view's window. It
// deletes itself when closed.
QMessageBox* openBusyAlert(QWidget* view);

// Makes the alert follow the model's flag: opens it when the flag is set and
// none is open, closes an open one when the flag is cleared. Closing the alert
// clears the flag.
template <typename Model>
void followBusyAlert(QPointer<QMessageBox>& alert, QWidget* view, Model* model)
{
    if (!model->showBusyAlert()) {
        if (alert)
            alert->close();
        return;
    }
    if (alert)
        return;
    alert = openBusyAlert(view);
    QObject::connect(alert, &QMessageBox::finished, view, [model = QPointer<Model>(model)] {
        if (model)
            model->setShowBusyAlert(false);
    });
}
