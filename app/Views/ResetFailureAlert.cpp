#include "Views/ResetFailureAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>

#include "Localization/LocalizationManager.h"
#include "ViewModels/ResetViewModel.h"

namespace {
// The main window; else the active window; else the first visible window
// that can be a main window (not a dialog, tool or popup). None: the alert
// goes application-modal.
QWidget* alertParent()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (widget->objectName() == QLatin1String("mainWindow") && widget->isVisible())
            return widget;
    }
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : windows) {
        if (widget->isVisible() && widget->windowType() == Qt::Window)
            return widget;
    }
    return nullptr;
}

QWidget* boldLabel(const QString& text)
{
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("failureAccessory"));
    container->setFixedWidth(260);
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(4, 0, 0, 0);
    auto* label = new QLabel(text, container);
    label->setObjectName(QStringLiteral("failureAccessoryLabel"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFixedWidth(256);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    return container;
}

// Puts the accessory between the texts and the buttons.
void addAccessory(QMessageBox* box, QWidget* accessory)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    const int index = grid && buttons ? grid->indexOf(buttons) : -1;
    if (index < 0) {
        box->layout()->addWidget(accessory);
        return;
    }
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttons);
    grid->addWidget(accessory, row, 2, 1, 1);
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}
} // namespace

QMessageBox* presentFailure(const QString& message)
{
    const ResetViewModel::FailureText text = ResetViewModel::splitFailureMessage(message);
    QWidget* parent = alertParent();
    auto* box = new QMessageBox(QMessageBox::Warning, L("Reset.FailureTitle"), L("Reset.FailureTitle"),
                                QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("resetFailureAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(text.informative);
    box->button(QMessageBox::Ok)->setText(L("Common.OK"));
    if (text.accessory)
        addAccessory(box, boldLabel(*text.accessory));
    if (parent) {
        box->open();
    } else {
        // open() would make it window-modal, which blocks nothing without a
        // parent; show() keeps it application-modal and does not wait either.
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    return box;
}
