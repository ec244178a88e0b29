#include "Views/DefaultAction.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

void makeWindowDefaultAction(QPushButton* button)
{
    button->setDefault(true);
    // Owned by the button, so they only match while it is visible and enabled
    // and never compete with the default action of another page.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), button);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
}
