// links: Qt6::Core Qt6::Network
// The built program, run as an operator's script would run it: against the election-server
// stand-in, offscreen, with --play and --quit-after.
#include "settingsport.h"
#include "testsupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
    // The executable's folder is its application folder: run a copy in a folder of its own.
    QTemporaryDir appFolder;
    QTemporaryDir config;
    const QString program = appFolder.filePath(QStringLiteral("Brevanto_DI"));
    QVERIFY(QFile::copy(TestSupport::binaryDir() + QStringLiteral("/Brevanto_DI"), program));

    // A free port the settings can hold, handed to the stand-in.
    QTcpServer probe;
    QVERIFY(TestSupport::listenOnSettingsPort(probe));
    const QString freePort = QString::number(probe.serverPort());
    probe.close();
    const QString readyFile = appFolder.filePath(QStringLiteral("port"));
    QProcess server;
    server.start(QStringLiteral("python3"),
                 {TestSupport::sourceDir() + QStringLiteral("/tools/di_server_standin.py"),
                  QStringLiteral("--port"), freePort, QStringLiteral("--ack-spacing"),
                  QStringLiteral("100"), QStringLiteral("--ready-file"), readyFile,
                  QStringLiteral("--duration"), QStringLiteral("30")});
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY(QFile::exists(readyFile));
    QFile portFile(readyFile);
    QVERIFY(portFile.open(QIODevice::ReadOnly));
    const QByteArray port = portFile.readAll().trimmed();

    QFile ini(appFolder.filePath(QStringLiteral("Brevanto_DI.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=" + port +
              "\r\nEnable=1\r\n[PlayList]\r\nInterval=3\r\nWaitACK=1\r\n");
    ini.close();
    QFile playList(appFolder.filePath(QStringLiteral("_Election_Playlist.txt")));
    QVERIFY(playList.open(QIODevice::WriteOnly));
    playList.write("7,GEN,Governor\r\n8,GEN,Governor\r\n");
    playList.close();

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    app.setProcessEnvironment(environment);
    app.start(program,
              {QStringLiteral("--play"), QStringLiteral("--quit-after"), QStringLiteral("5")});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    const QByteArray received = server.readAllStandardOutput();
    QVERIFY2(received.contains("7,GEN,Governor"), received.constData());
    QVERIFY2(received.contains("8,GEN,Governor"), received.constData());

    QFile log(appFolder.filePath(QStringLiteral("EventLog/EventLog") +
                                 QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) +
                                 QStringLiteral(".txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY2(content.contains(": STATUS - Play List Started\r\n"), content.constData());
    QVERIFY(content.contains(
        ": STATUS - tmr_PlayList_IntervalTimer - WAIT FOR ACK: 7,GEN,Governor\r\n"));
    QVERIFY(content.contains(": STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK \"*\"\r\n"));
    // The orderly exit wrote what was queued last, and the placement was stored.
    QVERIFY(QFile::exists(config.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf"))));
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
    QVERIFY(help.contains("--play"));
    QVERIFY(help.contains("--quit-after"));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
