// The main window when the core library cannot be started (its settings file
// refused, or no libfido2 in its folder), with the real core library and
// simulated keys: the window names the settings file and the libfido2 folder
// instead of saying that no key is connected, in full however long they are,
// lists no key however often it polls, standard error says the reason once,
// and fixing the cause lists the keys without a restart. A library that has
// started stays started, so each case runs the window in a child process of
// its own. The settings file the window names follows the library's rule.
#include <QtTest>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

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
#include "support/PrivateSettings.h"
#include "support/Screenshots.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"

namespace {

// Set in a child's environment: the case it shows.
constexpr const char* kChildCase = "TAVIX_TEST_REFUSED_CASE";

// In the child process, both variables hold the paths the parent set, which the window must name.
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
    // Each kind is a way to make the start fail, paired with a fragment the reason line on
    // standard error must contain.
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
        QTest::newRow("variable set but empty") << "empty variable" << "named by TAVIX_CORE_SETTINGS does not exist";
        QTest::newRow("long paths") << "long paths" << "not valid JSON";
    }

    void refusedStartIsNamedAndRecovers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString settings = dir.filePath(QStringLiteral("core-settings.json"));
        // Only the libfido2 case points the library folder at a folder in the temporary directory,
        // which is created later and left empty; the other cases use the simulator's folder.
        QString libDir = kind == u"libfido2" ? dir.filePath(QStringLiteral("lib")) : QStringLiteral(SIMFIDO_DIR);
        if (kind == u"empty variable") {
            // An empty string is later put into the child's environment, so the variable is set
            // but empty.
            settings.clear();
        } else if (kind == u"long paths") {
            // A file name far wider than the sidebar with no "/" to break at,
            // in a deep folder, and a deep libfido2 folder.
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("settings-of-the-key-library")));
            // The file name is over a hundred characters long with no slash in it. The deep
            // library folder gets a link to the simulator's library, so only the broken settings
            // file can stop the start.
            settings = dir.filePath(QStringLiteral("settings-of-the-key-library/") + QString(40, u'x')
                                    + QStringLiteral("-core-settings-for-this-machine-") + QString(60, u'y')
                                    + QStringLiteral(".json"));
            libDir = dir.filePath(QStringLiteral("libraries-of-the-key-manager/") + QString(80, u'l')
                                  + QStringLiteral("/fido"));
            QVERIFY(QDir().mkpath(libDir));
            QVERIFY(QFile::link(QStringLiteral(SIMFIDO_DIR "/libfido2.so.1"), libDir + QStringLiteral("/libfido2.so.1")));
        }
        // Writes the given bytes to the settings path; the file is closed when it leaves the
        // lambda's scope.
        const auto write = [&](const QByteArray& text) {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        if (kind == u"malformed" || kind == u"long paths")
            write("{ \"TrustedKey1\": ");
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
        else if (kind == u"directory")
            QVERIFY(QDir().mkdir(settings));
        else if (kind == u"oversized")
            write("{}" + QByteArray(1024 * 1024, ' '));
        else if (kind == u"duplicate")
            write(R"({"FactoryRpId": "a.example", "FactoryRpId": "b.example"})");
        else if (kind == u"libfido2") {
            // Valid settings, so only the missing library can stop the start; the folder exists
            // but holds no libfido2.
            write("{}");
            QVERIFY(QDir().mkdir(libDir));
        }

        // The child is this same executable. With kChildCase set, main runs RefusedStartWindow
        // instead, so each case starts a fresh process where the core library has not started yet.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildCase), kind);
        environment.insert(QStringLiteral("TAVIX_CORE_SETTINGS"), settings);
        environment.insert(QStringLiteral("TAVIX_FIDO2_DIR"), libDir);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Waits up to two minutes for the child before failing.
        QVERIFY2(child.waitForFinished(120000), "the child did not finish");
        const QByteArray output = child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        // The child's output and errors become the failure message, so a failure in the child can
        // be read from the parent's log.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (output + errors).constData());
        // A skipped or absent slot can also exit with 0, so the child's pass line must appear as
        // well.
        QVERIFY2(output.contains("PASS   : RefusedStartWindow::showsTheCauseAndRecovers()"), output.constData());

        // One line for the reason, however many polls met it.
        const QStringList lines = reasonLines(errors);
        // Exactly one reason line over all the polls, and it must name the path at fault: the
        // library folder for libfido2, otherwise the settings file.
        QVERIFY2(lines.size() == 1, errors.constData());
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(kind == u"libfido2" ? libDir : settings), qPrintable(lines.first()));
    }

    // The settings file the window names, and its text, for each way the
    // library finds its settings (a system path made in a temporary folder).
    void settingsFileFollowsTheLibrarysRule_data()
    {
        // variable is a file name in the temporary folder, or empty for an empty value; system is
        // how the system path is laid out; named is which path settingsFileFor must return;
        // textKey is the sidebar text expected.
        QTest::addColumn<bool>("variableSet");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("textKey");
        QTest::newRow("variable set to a path")
            << true << "env.json" << "file" << "variable" << "Sidebar.CoreFailed";
        QTest::newRow("variable set but empty")
            << true << "" << "file" << "empty" << "Sidebar.CoreFailedEmptySettingsVariable";
        QTest::newRow("unset, system file present") << false << "" << "file" << "system" << "Sidebar.CoreFailed";
        QTest::newRow("unset, no system file") << false << "" << "missing" << "none" << "Sidebar.CoreFailedNoSettings";
        QTest::newRow("unset, system folder is a file")
            << false << "" << "under a file" << "none" << "Sidebar.CoreFailedNoSettings";
        QTest::newRow("unset, system path a link loop") << false << "" << "loop" << "system" << "Sidebar.CoreFailed";
        QTest::newRow("unset, system file in an unsearchable folder")
            << false << "" << "unsearchable" << "system" << "Sidebar.CoreFailed";
    }

    void settingsFileFollowsTheLibrarysRule()
    {
        QFETCH(bool, variableSet);
        QFETCH(QString, variable);
        QFETCH(QString, system);
        QFETCH(QString, named);
        QFETCH(QString, textKey);
        // The unsearchable case depends on a folder without execute permission, which root can
        // search anyway.
        if (system == u"unsearchable" && ::geteuid() == 0)
            QSKIP("root may search any folder");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString variablePath = variable.isEmpty() ? QString() : dir.filePath(variable);
        QString systemPath = dir.filePath(QStringLiteral("core-settings.json"));
        if (system == u"file") {
            QFile file(systemPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (system == u"under a file") {
            QFile file(dir.filePath(QStringLiteral("plain")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            systemPath = dir.filePath(QStringLiteral("plain/core-settings.json"));
        } else if (system == u"loop") {
            // A link pointing to itself, so resolving the path loops.
            QVERIFY(QFile::link(systemPath, systemPath));
        } else if (system == u"unsearchable") {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
            systemPath = dir.filePath(QStringLiteral("locked/core-settings.json"));
            QFile file(systemPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Read and write but no execute: the folder's entries cannot be looked up, so the file
            // inside cannot be reached by its path.
            QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked")),
                                          QFile::ReadOwner | QFile::WriteOwner));
        }

        // When set, the variable is passed as raw bytes from encodeName; nullopt means unset,
        // which is distinct from set but empty.
        const std::optional<QString> shown = CoreBridge::settingsFileFor(
            variableSet ? std::optional(QFile::encodeName(variablePath)) : std::nullopt, systemPath);
        // Execute permission is restored before any check can fail, so QTemporaryDir can remove
        // the folder. In the other cases the path does not exist and the call changes nothing.
        QFile::setPermissions(dir.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const std::optional<QString> expected = named == u"variable" ? std::optional(variablePath)
                                                : named == u"empty"  ? std::optional(QString())
                                                : named == u"system" ? std::optional(systemPath)
                                                                     : std::nullopt;
        QCOMPARE(shown, expected);

        const QString libDir = QStringLiteral("/usr/lib/x86_64-linux-gnu");
        // A named, nonempty path fills both placeholders, path then folder; an empty or absent one
        // fills only the folder. For example, the system-file rows expect
        // L("Sidebar.CoreFailed").arg(systemPath, libDir).
        const QString text = expected && !expected->isEmpty() ? L(textKey).arg(*expected, libDir) : L(textKey).arg(libDir);
        QCOMPARE(SidebarView::coreFailedText(shown, libDir), text);
    }
};

// The window of one case, run in the child process.
class RefusedStartWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Starts the app in this child against the refused core, with private app settings, a manual
    // clock and activity, and two blank keys present.
    void showsTheCauseAndRecovers()
    {
        const QString kind = qEnvironmentVariable(kChildCase);
        PrivateSettings appSettings;
        appSettings.use();
        ManualClock clock;
        ManualAppActivity activity;
        Clock::setCurrent(&clock);
        AppActivity::setCurrent(&activity);
        SimFido sim(SIMFIDO_DIR, false);
        TavixTestMaker maker;
        // Keys exist from the start, so an empty list can only come from the refused start and not
        // from having no keys.
        maker.addKey("/dev/hidraw-refused-a");
        maker.addKey("/dev/hidraw-refused-b");

        auto app = std::make_unique<TavixManagerApp>();
        app->start();
        DeviceListViewModel* list = app->content()->deviceList();
        SidebarView* sidebar = app->content()->sidebar();
        StatusBarView* statusBar = app->content()->statusBar();
        auto* emptyText = sidebar->findChild<QTextEdit*>(QStringLiteral("sidebarEmptyText"));
        QVERIFY(emptyText);
        auto* refresh = sidebar->findChild<QToolButton*>(QStringLiteral("refreshButton"));
        QTRY_VERIFY(!list->isBusy());

        // Said as it is, however often the list is polled.
        const QString expected = kind == u"empty variable"
                                     ? L("Sidebar.CoreFailedEmptySettingsVariable").arg(libraryDir())
                                     : L("Sidebar.CoreFailed").arg(settingsFile(), libraryDir());
        // Four rounds, each checking the empty state, waiting out any refresh and then running one
        // poll; the parent then expects a single reason line for all of them.
        for (int poll = 0; poll < 4; ++poll) {
            QVERIFY(list->isCoreUnavailable());
            QVERIFY(list->devices().isEmpty());
            QVERIFY(sidebar->showsEmptyState());
            QCOMPARE(emptyText->toPlainText(), expected);
            QCOMPARE(statusBar->text(), L("Status.CoreFailed"));
            QVERIFY(refresh->isEnabled());
            QTRY_VERIFY(!list->isRefreshing());
            QCoro::waitFor(list->pollTick());
        }
        if (kind == u"malformed")
            screenshots::saveInBothThemes(app->mainWindow(), QStringLiteral("main-core-refused"));
        if (kind == u"long paths") {
            showsEveryLine(app->mainWindow(), sidebar, emptyText);
            copiesThePath(emptyText, expected);
            // The helpers fail through QVERIFY, which only returns from the helper, so this check
            // stops the slot before the screenshots.
            if (QTest::currentTestFailed())
                return;
            screenshots::saveInBothThemes(app->mainWindow(), QStringLiteral("main-core-refused-long-paths"));
            // Too low for the whole text: it scrolls.
            app->mainWindow()->setMinimumSize(0, 0);
            app->mainWindow()->resize(app->mainWindow()->width(), 260);
            showsEveryLine(app->mainWindow(), sidebar, emptyText);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(emptyText->verticalScrollBar()->isVisible());
            screenshots::saveInBothThemes(app->mainWindow(), QStringLiteral("main-core-refused-long-paths-scrolled"));
            // Back to a full size before the remaining steps.
            app->mainWindow()->resize(1000, 680);
        }

        // The cause fixed: the next poll lists the keys (a refresh, for the
        // settings files that are no file at all). An empty variable cannot be
        // fixed while the program runs.
        if (kind == u"empty variable") {
            // Cleans up before returning, as the recovering cases do at their end.
            finish(std::move(app), sim, clock);
            return;
        }
        if (kind == u"libfido2") {
            // Linking the simulator's library into the empty folder is what makes libfido2
            // available.
            QVERIFY(QFile::link(QStringLiteral(SIMFIDO_DIR "/libfido2.so.1"), libraryDir() + QStringLiteral("/libfido2.so.1")));
        } else {
            // The directory case needs recursive removal, while the others are removed as files; a
            // valid empty-object file is then written in their place.
            if (QFileInfo(settingsFile()).isDir())
                QVERIFY(QDir(settingsFile()).removeRecursively());
            else
                QVERIFY(QFile::remove(settingsFile()));
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        // The other kinds must recover through ordinary polls, which pollUntil drives until both
        // keys are listed.
        const bool byRefresh = kind == u"fifo" || kind == u"directory";
        if (byRefresh)
            clickRefresh(refresh, *list);
        else
            QVERIFY(pollUntil(*list, [&] { return list->devices().size() == 2; }));
        QCOMPARE(list->devices().size(), 2);
        QVERIFY(!list->isCoreUnavailable());
        QVERIFY(!sidebar->showsEmptyState());
        QCOMPARE(statusBar->text(), L("Status.Connected").arg(2));
        finish(std::move(app), sim, clock);
    }

private:
    // Every line of the text lies inside the sidebar, none is wider than the
    // text's view, and the view is tall enough for all of them or scrolls.
    static void showsEveryLine(QWidget* window, QWidget* sidebar, QTextEdit* text)
    {
        // Posted layout requests are delivered first, so the geometry matches the current window
        // size.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY(text->isVisibleTo(window));
        const QRect inSidebar(text->mapTo(sidebar, QPoint(0, 0)), text->size());
        QVERIFY2(sidebar->rect().contains(inSidebar), qPrintable(QStringLiteral("text at %1,%2 %3x%4")
                                                                     .arg(inSidebar.x()).arg(inSidebar.y())
                                                                     .arg(inSidebar.width()).arg(inSidebar.height())));
        const QSizeF document = text->document()->size();
        const QWidget* view = text->viewport();
        // An ideal document width no wider than the viewport means no line runs past the visible
        // width.
        QVERIFY2(text->document()->idealWidth() <= view->width(),
                 qPrintable(QStringLiteral("a line %1 px wide in %2 px").arg(text->document()->idealWidth()).arg(view->width())));
        const QScrollBar* bar = text->verticalScrollBar();
        const bool fits = document.height() <= view->height();
        // Scrolling counts only when the bar is shown and its range plus the viewport height
        // covers the text: 600 px of text in a 200 px view needs a maximum of at least 400.
        const bool scrolls = bar->isVisible() && bar->maximum() + view->height() >= document.height();
        QVERIFY2(fits || scrolls, qPrintable(QStringLiteral("%1 px of text in %2 px").arg(document.height()).arg(view->height())));
    }

    // The text can be selected, and what is copied is the real text: the
    // settings file's path as it is, without characters of its own.
    static void copiesThePath(QTextEdit* text, const QString& expected)
    {
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Selecting all and copying must give the expected text exactly, with nothing extra.
        text->selectAll();
        text->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // find selects just the settings path inside the text, and copying that selection must
        // give the bare path.
        const QTextCursor path = text->document()->find(settingsFile());
        QVERIFY(!path.isNull());
        text->setTextCursor(path);
        text->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), settingsFile());
        // Moving the cursor back to the start drops the selection before the next screenshots.
        text->moveCursor(QTextCursor::Start);
    }

    // Destroys the app, resets the simulated keys and advances the manual clock a minute, in that
    // order. It then waits up to 30 s for the bridge's pool to finish its work and processes
    // events, so deferred deletions run before the slot returns.
    static void finish(std::unique_ptr<TavixManagerApp> app, SimFido& sim, ManualClock& clock)
    {
        app.reset();
        sim.reset_all();
        clock.advance(std::chrono::minutes(1));
        QVERIFY(CoreBridge::pool().waitForDone(30000));
        QCoreApplication::processEvents();
    }
};

// One binary with two roles: with the case variable set it runs the child class, otherwise the
// parent class. The QApplication is made first because both show widgets.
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
