// The built TavixManager program, started as a user would (offscreen, over
// the simulated keys): it stays up and ends cleanly when asked to quit. An
// installed copy reads its own resources, never the build tree's.
#include <QtTest>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace {
QProcessEnvironment programEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TAVIX_FIDO2_DIR"), QStringLiteral(SIMFIDO_DIR));
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer matches its suppressions against the stack it kept for
    // each allocation. Its fast unwinder stops inside Qt, which is built
    // without frame pointers, so a leak of Qt's own threads would carry no
    // name to match. Full stacks cost this short-lived program little; the
    // whole sanitizer pass they would slow by half.
    QString options = environment.value(QStringLiteral("ASAN_OPTIONS"));
    if (!options.isEmpty())
        options += u':';
    environment.insert(QStringLiteral("ASAN_OPTIONS"), options + QStringLiteral("fast_unwind_on_malloc=0"));
#endif
    return environment;
}

// The files the running process has mapped, one per line.
QString mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}
// Whether the running process catches the signal (its handler is installed).
bool catches(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}
} // namespace

class ProgramSmokeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsAndQuitsOnRequest_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void startsAndQuitsOnRequest()
    {
        QFETCH(int, signalNumber);
        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TAVIX_MANAGER_PROGRAM), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

        // A signal sent before the program installs its handler would end
        // it by default; on a loaded machine that takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(catches(program.processId(), signalNumber), 60000);
        // Still running three seconds later.
        QVERIFY(!program.waitForFinished(3000));
        QCOMPARE(program.state(), QProcess::Running);

        // A quit request ends it normally, with success.
        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // Installed with its English folder in capitals, the program starts and
    // reads that folder's table; without its resources it stops and names
    // the installed folder, even though the build tree's copy exists.
    void installedProgramReadsItsOwnResources()
    {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        install.start(QStringLiteral(CMAKE_PROGRAM),
                      {QStringLiteral("--install"), QStringLiteral(TAVIX_BUILD_DIR), QStringLiteral("--prefix"),
                       prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QCOMPARE(install.exitCode(), 0);
        QDir share(prefix.filePath(QStringLiteral("share/tavix-manager")));
        QVERIFY(share.rename(QStringLiteral("en.lproj"), QStringLiteral("EN.lproj")));
        const QString program = prefix.filePath(QStringLiteral("bin/TavixManager"));

        QProcess installed;
        installed.setProcessEnvironment(programEnvironment());
        installed.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        installed.start(program, {});
        QVERIFY2(installed.waitForStarted(), qPrintable(installed.errorString()));
        const QString table = share.filePath(QStringLiteral("EN.lproj/Localizable.qm"));
        QTRY_VERIFY_WITH_TIMEOUT(mappedFiles(installed.processId()).contains(table), 60000);
        QVERIFY(!mappedFiles(installed.processId()).contains(QStringLiteral(TAVIX_BUILD_RESOURCES_DIR)));
        QTRY_VERIFY_WITH_TIMEOUT(catches(installed.processId(), SIGTERM), 60000);
        installed.terminate();
        QVERIFY(installed.waitForFinished(60000));
        QCOMPARE(installed.exitStatus(), QProcess::NormalExit);
        QCOMPARE(installed.exitCode(), 0);

        QVERIFY(QDir(share).removeRecursively());
        QProcess bare;
        bare.setProcessEnvironment(programEnvironment());
        bare.start(program, {});
        QVERIFY(bare.waitForFinished(10000));
        QVERIFY(bare.exitStatus() == QProcess::CrashExit || bare.exitCode() != 0);
        const QString errors = QString::fromUtf8(bare.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("could not load resource bundle: from ") + share.path()),
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral(TAVIX_BUILD_RESOURCES_DIR)), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(ProgramSmokeTest)
#include "tst_program_smoke.moc"
