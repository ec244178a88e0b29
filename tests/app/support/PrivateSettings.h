// Test helper: the application's stored settings (the theme) in a folder of
// this test program's own, so that programs run side by side never read or
// write each other's choice. Call use() before anything reads a setting.
#pragma once

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class PrivateSettings {
public:
    void use()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(folder_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
    }

private:
    QTemporaryDir folder_;
};
