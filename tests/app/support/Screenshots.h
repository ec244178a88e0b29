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

// Saves the window as <TAVIX_SCREENSHOT_DIR>/<name>.png in the light theme and
// <name>-dark.png in the dark one, and leaves the theme as it found it.
inline void saveInBothThemes(QWidget* window, const QString& name)
{
    QVERIFY(window);
    const QDir folder(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    ThemeManager& theme = ThemeManager::shared();
    // The theme changes every open window at once; only pending layouts are
    // run here, so the journey's state stays as it was.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const bool dark = theme.current() == ThemeManager::Theme::dark;
        const QString file = name + (dark ? QStringLiteral("-dark.png") : QStringLiteral(".png"));
        QVERIFY2(window->grab().save(folder.filePath(file)), qPrintable(file));
        theme.toggle();
    }
}

} // namespace screenshots
