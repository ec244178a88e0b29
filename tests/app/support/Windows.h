// Test helpers: the top-level windows a user sees, and the controls and texts
// shown inside them.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTextDocument>
#include <QWidget>

namespace windows {

// The alerts on show.
inline QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            shown.append(box);
    }
    return shown;
}

// The quit guard's alerts on show.
inline QList<QMessageBox*> quitAlerts()
{
    QList<QMessageBox*> shown;
    for (QMessageBox* box : visibleAlerts()) {
        if (box->objectName() == QLatin1String("quitBlockedAlert"))
            shown.append(box);
    }
    return shown;
}

inline int visibleWindowsNamed(const QString& name)
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += widget->objectName() == name && widget->isVisible() ? 1 : 0;
    return count;
}

inline QWidget* visibleWindowNamed(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The visible button under root with exactly this text, if any.
template <typename Button = QAbstractButton>
Button* visibleButton(const QWidget* root, const QString& text)
{
    for (Button* button : root->findChildren<Button*>()) {
        if (button->isVisibleTo(root) && button->text() == text)
            return button;
    }
    return nullptr;
}

// The text a label shows, without the markup of a rich-text label.
inline QString plainText(const QLabel* label)
{
    if (label->textFormat() != Qt::RichText)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Whether a label under root shows exactly this text.
inline bool showsText(const QWidget* root, const QString& text)
{
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && plainText(label) == text)
            return true;
    }
    return false;
}

} // namespace windows
