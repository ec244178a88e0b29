// Test helper: the controls a user can act on that a screen reader could not
// name, in every visible window.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

namespace accessibility {

// Widget kinds a user acts on; labels and plain container widgets do not count.
inline bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractItemView*>(widget)
        || qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QTabBar*>(widget);
}

inline QString nameOf(QWidget* widget)
{
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessibility interface, or whose name is only whitespace, gives an
    // empty name.
    return interface ? interface->text(QAccessible::Name).trimmed() : QString();
}

// Builds a path from the top window down, each step its objectName or else its class name, joined
// by '/'.
inline QString describe(const QWidget* widget)
{
    QStringList chain;
    for (const QWidget* w = widget; w; w = w->parentWidget())
        chain.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    return chain.join(QLatin1Char('/'));
}

// Visible controls without an accessible name, and rows of item views
// without a text, below root.
inline QStringList unnamedControls(QWidget* root)
{
    QStringList missing;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // root is added to the front so the root itself is checked as well.
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // isVisible is false when any ancestor is hidden, so controls inside hidden pages are
        // skipped.
        if (!widget->isVisible() || !isControl(widget))
            continue;
        if (const auto* tabs = qobject_cast<QTabBar*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                // A tab passes with either visible text or an accessible tab name; each unnamed
                // tab is reported by its index.
                if (tabs->tabText(i).trimmed().isEmpty() && tabs->accessibleTabName(i).trimmed().isEmpty())
                    missing << describe(widget) + QStringLiteral(" tab %1").arg(i);
            }
            continue;
        }
        if (const auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            QAbstractItemModel* model = view->model();
            // Only top-level rows under rootIndex in column 0 are checked; a view without a model
            // reports nothing.
            for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                // A row's name comes from AccessibleTextRole, else DisplayRole, else the
                // accessible name of a widget placed on that cell.
                QString name = index.data(Qt::AccessibleTextRole).toString();
                if (name.isEmpty())
                    name = index.data(Qt::DisplayRole).toString();
                if (name.isEmpty())
                    if (QWidget* cell = view->indexWidget(index))
                        name = cell->accessibleName();
                if (name.trimmed().isEmpty())
                    missing << describe(widget) + QStringLiteral(" row %1").arg(row);
            }
            continue;
        }
        // Other controls pass only through the name their accessibility interface reports.
        if (nameOf(widget).isEmpty())
            missing << describe(widget);
    }
    return missing;
}

inline QStringList unnamedControlsInVisibleWindows()
{
    QStringList missing;
    // Hidden top-level windows are skipped entirely, along with everything inside them.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            missing += unnamedControls(window);
    }
    return missing;
}

} // namespace accessibility
