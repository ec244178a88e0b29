// The built TavixManager program, started as a user would (offscreen, over
// the simulated keys): it stays up and ends cleanly when asked to quit.
#include <QtTest>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TAVIX_FIDO2_DIR"), QStringLiteral(SIMFIDO_DIR));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(TAVIX_MANAGER_PROGRAM), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

        // Still running after three seconds.
        QVERIFY(!program.waitForFinished(3000));
        QCOMPARE(program.state(), QProcess::Running);

        // A quit request ends it normally, with success.
        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ProgramSmokeTest)
#include "tst_program_smoke.moc"
