// Test helper: what the in-process window tests share. The maker's settings
// (keys generated at test time) in a temporary folder, the simulated keys, and
// a manual clock and application activity in place of the real ones.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "support/PrivateSettings.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"

class WindowTestEnvironment {
public:
    // Installs the settings (with or without the brand rules) and makes the
    // clock and the activity the application's; the application's own
    // settings (the theme) go to a folder of this program's own. Call from
    // initTestCase.
    void setUp(bool brandRules)
    {
        appSettings.use();
        QVERIFY(settingsDir.isValid());
        maker.installSettings(settingsDir.path().toStdString(), brandRules);
        Clock::setCurrent(&clock);
        AppActivity::setCurrent(&activity);
    }

    // Nothing left running: unplugged keys end their waits, sleepers whose
    // screens are gone wake up and end, and the library calls finish.
    void settle()
    {
        sim.reset_all();
        clock.advance(std::chrono::minutes(1));
        QVERIFY(CoreBridge::pool().waitForDone(30000));
        QCoreApplication::processEvents();
    }

    PrivateSettings appSettings;
    QTemporaryDir settingsDir;
    TavixTestMaker maker;
    SimFido sim{SIMFIDO_DIR, false};
    ManualClock clock;
    ManualAppActivity activity;
};
