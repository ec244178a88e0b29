// The main window when the core library cannot be started (its settings file
// refused, or no libfido2 in its folder), with the real core library and
// simulated keys: the window names the settings file and the libfido2 folder
// instead of saying that no key is connected, lists no key however often it
// polls, standard error says the reason once, and fixing the cause lists the
// keys without a restart. A library that has started stays started, so each
// case runs the window in a child process of its own.
#include <QtTest>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

#include "App/TavixManagerApp.h"
#include "Localization/LocalizationManager.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/ContentView.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "support/Polling.h"
#include "support/Screenshots.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"
#include "support/Windows.h"

namespace {

// Set in a child's environment: the case it shows.
constexpr const char* kChildCase = "TAVIX_TEST_REFUSED_CASE";

QString settingsFile()
{
    return qEnvironmentVariable("TAVIX_CORE_SETTINGS");
}

QString libraryDir()
{
    return qEnvironmentVariable("TAVIX_FIDO2_DIR");
}

// The lines of the two diagnostic sources that name a reason.
QStringList reasonLines(const QByteArray& errorOutput)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(errorOutput).split(u'\n')) {
        if (line.startsWith(QStringLiteral("[TavixManagerCore]")) || line.startsWith(QStringLiteral("[NativeLibraryLoader]")))
            lines << line;
    }
    return lines;
}

} // namespace

class CoreSettingsWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedStartIsNamedAndRecovers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("malformed") << "malformed" << "not valid JSON";
        QTest::newRow("FIFO") << "fifo" << "not a regular file";
        QTest::newRow("directory") << "directory" << "not a regular file";
        QTest::newRow("over 1 MiB") << "oversized" << "larger than 1 MiB";
        QTest::newRow("duplicate key") << "duplicate" << "given more than once";
        QTest::newRow("no libfido2") << "libfido2" << "找不到 libfido2.so.1";
    }

    void refusedStartIsNamedAndRecovers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString settings = dir.filePath(QStringLiteral("core-settings.json"));
        const QString libDir = kind == u"libfido2" ? dir.filePath(QStringLiteral("lib")) : QStringLiteral(SIMFIDO_DIR);
        const auto write = [&](const QByteArray& text) {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        if (kind == u"malformed")
            write("{ \"TrustedKey1\": ");
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        else if (kind == u"directory")
            QVERIFY(QDir().mkdir(settings));
        else if (kind == u"oversized")
            write("{}" + QByteArray(1024 * 1024, ' '));
        else if (kind == u"duplicate")
            write(R"({"FactoryRpId": "a.example", "FactoryRpId": "b.example"})");
        else {
            write("{}");
            QVERIFY(QDir().mkdir(libDir));
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildCase), kind);
        environment.insert(QStringLiteral("TAVIX_CORE_SETTINGS"), settings);
        environment.insert(QStringLiteral("TAVIX_FIDO2_DIR"), libDir);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForFinished(120000), "the child did not finish");
        const QByteArray output = child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (output + errors).constData());
        QVERIFY2(output.contains("PASS   : RefusedStartWindow::showsTheCauseAndRecovers()"), output.constData());

        // One line for the reason, however many polls met it.
        const QStringList lines = reasonLines(errors);
        QVERIFY2(lines.size() == 1, errors.constData());
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(kind == u"libfido2" ? libDir : settings), qPrintable(lines.first()));
    }
};

// The window of one case, run in the child process.
class RefusedStartWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheCauseAndRecovers()
    {
        const QString kind = qEnvironmentVariable(kChildCase);
        QStandardPaths::setTestModeEnabled(true);
        ManualClock clock;
        ManualAppActivity activity;
        Clock::setCurrent(&clock);
        AppActivity::setCurrent(&activity);
        SimFido sim(SIMFIDO_DIR, false);
        TavixTestMaker maker;
        maker.addKey("/dev/hidraw-refused-a");
        maker.addKey("/dev/hidraw-refused-b");

        auto app = std::make_unique<TavixManagerApp>();
        app->start();
        DeviceListViewModel* list = app->content()->deviceList();
        SidebarView* sidebar = app->content()->sidebar();
        StatusBarView* statusBar = app->content()->statusBar();
        auto* emptyText = sidebar->findChild<QLabel*>(QStringLiteral("sidebarEmptyText"));
        auto* refresh = sidebar->findChild<QToolButton*>(QStringLiteral("refreshButton"));
        QTRY_VERIFY(!list->isBusy());

        // Said as it is, however often the list is polled.
        for (int poll = 0; poll < 4; ++poll) {
            QVERIFY(list->isCoreUnavailable());
            QVERIFY(list->devices().isEmpty());
            QVERIFY(sidebar->showsEmptyState());
            const QString shown = windows::plainText(emptyText).remove(QChar(0x200B));
            QVERIFY2(shown.contains(settingsFile()) && shown.contains(libraryDir()), qPrintable(shown));
            QVERIFY(!shown.contains(L("Sidebar.Empty")));
            QCOMPARE(statusBar->text(), L("Status.CoreFailed"));
            QVERIFY(refresh->isEnabled());
            QTRY_VERIFY(!list->isRefreshing());
            QCoro::waitFor(list->pollTick());
        }
        if (kind == u"malformed")
            screenshots::saveInBothThemes(app->mainWindow(), QStringLiteral("main-core-refused"));

        // The cause fixed: the next poll lists the keys (a refresh, for the
        // settings files that are no file at all).
        if (kind == u"libfido2") {
            QVERIFY(QFile::link(QStringLiteral(SIMFIDO_DIR "/libfido2.so.1"), libraryDir() + QStringLiteral("/libfido2.so.1")));
        } else {
            if (QFileInfo(settingsFile()).isDir())
                QVERIFY(QDir(settingsFile()).removeRecursively());
            else
                QVERIFY(QFile::remove(settingsFile()));
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        const bool byRefresh = kind == u"fifo" || kind == u"directory";
        if (byRefresh)
            clickRefresh(refresh, *list);
        else
            QVERIFY(pollUntil(*list, [&] { return list->devices().size() == 2; }));
        QCOMPARE(list->devices().size(), 2);
        QVERIFY(!list->isCoreUnavailable());
        QVERIFY(!sidebar->showsEmptyState());
        QCOMPARE(statusBar->text(), L("Status.Connected").arg(2));

        app.reset();
        sim.reset_all();
        clock.advance(std::chrono::minutes(1));
        QVERIFY(CoreBridge::pool().waitForDone(30000));
        QCoreApplication::processEvents();
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChildCase)) {
        RefusedStartWindow window;
        return QTest::qExec(&window, argc, argv);
    }
    CoreSettingsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_core_settings_window.moc"
