// links: Qt6::Core Qt6::Network
// The built program, run as an operator's script would run it: against the election-server
// stand-in, offscreen, with --play and --quit-after.
#include "binaryrun.h"

#include <QtTest>

class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsAgainstStandIn();
    void helpListsTheFlags();
};

void TestProgram::playsAgainstStandIn()
{
    BinaryRun run;
    QVERIFY(run.prepare());
    run.writeSettings(true);
    run.writeFile(QStringLiteral("_Election_Playlist.txt"), "7,GEN,Governor\r\n8,GEN,Governor\r\n");
    QVERIFY(run.startServer({QStringLiteral("--ack-spacing"), QStringLiteral("100")}));
    QVERIFY(
        run.run({QStringLiteral("--play"), QStringLiteral("--quit-after"), QStringLiteral("5")}));
    QCOMPARE(run.app.exitCode(), 0);
    QVERIFY2(run.received.contains("7,GEN,Governor"), run.received.constData());
    QVERIFY2(run.received.contains("8,GEN,Governor"), run.received.constData());

    const QByteArray content = run.eventLog();
    QVERIFY2(content.contains(": STATUS - Play List Started\r\n"), content.constData());
    QVERIFY(content.contains(
        ": STATUS - tmr_PlayList_IntervalTimer - WAIT FOR ACK: 7,GEN,Governor\r\n"));
    QVERIFY(content.contains(": STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK \"*\"\r\n"));
    // The orderly exit wrote what was queued last, and the placement was stored.
    QVERIFY(QFile::exists(run.config.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf"))));
}

void TestProgram::helpListsTheFlags()
{
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.start(TestSupport::binaryDir() + QStringLiteral("/Brevanto_DI"),
              {QStringLiteral("--help")});
    QVERIFY(app.waitForFinished(10000));
    const QByteArray help = app.readAllStandardOutput();
    for (const char *flag : {"--play", "--quit-after", "--report"})
        QVERIFY2(help.contains(flag), flag);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
