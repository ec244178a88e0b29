// Test helper: pictures of whole windows in the application's light and dark
// themes, for looking at what a user sees.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QString>
#include <QWidget>
#include <QtTest>

#include "Theme/ThemeManager.h"

namespace screenshots {

// Saves the widget as <TAVIX_SCREENSHOT_DIR>/<name>.png once its pending
// layouts have run (a label whose text just changed is sized anew); no other
// events are run, so the test's state stays as it was.
inline void save(QWidget* widget, const QString& name)
{
    QVERIFY(widget);
    const QDir folder(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString file = folder.filePath(name + QStringLiteral(".png"));
    QVERIFY2(widget->grab().save(file), qPrintable(file));
}

// Saves the window as <name>.png in the light theme and <name>-dark.png in the
// dark one (the theme changes every open window at once), and leaves the
// theme as it found it.
inline void saveInBothThemes(QWidget* window, const QString& name)
{
    ThemeManager& theme = ThemeManager::shared();
    for (int i = 0; i < 2; ++i) {
        const bool dark = theme.current() == ThemeManager::Theme::dark;
        save(window, dark ? name + QStringLiteral("-dark") : name);
        theme.toggle();
    }
}

} // namespace screenshots
