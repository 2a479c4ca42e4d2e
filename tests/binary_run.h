#pragma once

#include "loopback_ports.h"
#include "platform/wine_detection.h"
#include "test_support.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Why a test that plays against the Python stand-in skips under Wine when the suite's stand-in
// launcher (tools/standin_launcher.py) is not running: the test is a Windows process there, and
// Wine starts a Linux program detached, with no output to read, no end to wait for and no stop.
inline constexpr char StandInNotUnderWine[] =
    "Wine starts the Linux stand-in detached, and no stand-in launcher runs beside the suite";

// The port of the stand-in launcher the Windows suite runs beside itself under Wine, or 0.
inline quint16 standInLauncherPort()
{
    QFile file(TestSupport::binaryDir() + QStringLiteral("/standin_launcher/port"));
    return file.open(QIODevice::ReadOnly) ? quint16(file.readAll().trimmed().toUInt()) : 0;
}

// The termination signals a script sends the program, on systems that have them. Windows ends a
// run through its console's events and the session's end instead.
namespace ProcessSignals {
#if defined(_WIN32)
inline constexpr bool Available = false;
inline constexpr int HangUp = -1;
#else
inline constexpr bool Available = true;
inline constexpr int HangUp = SIGHUP;
#endif
inline constexpr char NoSignals[] =
    "Windows has no signals; a run ends there through its console's events or the session's end";

inline bool send(qint64 processId, int signalNumber)
{
#if defined(_WIN32)
    Q_UNUSED(processId);
    Q_UNUSED(signalNumber);
    return false;
#else
    return ::kill(pid_t(processId), signalNumber) == 0;
#endif
}
} // namespace ProcessSignals

// Whether a test that plays against the stand-in must skip: under Wine without the launcher.
inline bool standInUnavailable()
{
    return runsUnderWine() && standInLauncherPort() == 0;
}

// The built program in an application folder of its own, run against the election-server
// stand-in under the offscreen platform, as an operator's script would run it.
class BinaryRun
{
public:
    // Copies the executable and picks a port the settings can hold for the stand-in; until the
    // stand-in starts, nothing listens there.
    bool prepare()
    {
        QTcpServer probe;
        if (!TestSupport::listenOnSettingsPort(probe))
            return false;
        port = probe.serverPort();
        probe.close();
        return QFile::copy(TestSupport::binaryDir() + QLatin1Char('/') + programName(), program());
    }

    static QString programName()
    {
        return QSysInfo::kernelType() == QLatin1String("winnt") ? QStringLiteral("Brevanto_DI.exe")
                                                                : QStringLiteral("Brevanto_DI");
    }
    QString program() const { return appFolder.filePath(programName()); }
    QString path(const QString &name) const { return appFolder.filePath(name); }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    void writeSettings(bool waitAck) const
    {
        writeFile(QStringLiteral("Brevanto_DI.ini"), TestSupport::playSettings(port, waitAck));
    }

    // Starts the stand-in with extra options and waits until it is ready: itself, or under Wine
    // through the launcher on Linux.
    bool startServer(const QStringList &options)
    {
        if (runsUnderWine())
            return startServerThroughLauncher(options);
        const QString readyFile = path(QStringLiteral("port"));
        server.start(
            QStringLiteral("python3"),
            QStringList{TestSupport::sourceDir() + QStringLiteral("/tools/di_server_standin.py"),
                        QStringLiteral("--port"), QString::number(port),
                        QStringLiteral("--ready-file"), readyFile, QStringLiteral("--duration"),
                        QStringLiteral("60")} +
                options);
        if (!server.waitForStarted())
            return false;
        m_serverStarted = true;
        for (int i = 0; i < 100 && !QFile::exists(readyFile); ++i)
            QTest::qWait(50);
        return QFile::exists(readyFile);
    }

    // The program's environment: offscreen, or with no display at all; per-user folders in
    // temporary folders.
    QProcessEnvironment environment(bool display = true) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QLatin1String(name));
        if (display)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        return environment;
    }

    // Starts the program (by default the copy in appFolder) and returns at once.
    void start(const QStringList &arguments, bool display = true, const QString &executable = {})
    {
        app.setProcessEnvironment(environment(display));
        app.start(executable.isEmpty() ? program() : executable, arguments);
    }

    // What the stand-in printed so far.
    QByteArray serverOutput()
    {
        if (m_serverStarted)
            received += m_launched ? m_launcher.readAll() : server.readAllStandardOutput();
        return received;
    }

    // Waits (bounded) for the program to end by itself and stops the stand-in.
    bool finish(int timeoutMs = 30000)
    {
        const bool finished = app.waitForFinished(timeoutMs);
        if (!finished) {
            app.kill();
            app.waitForFinished(5000);
        }
        standardError = app.readAllStandardError();
        standardOutput = app.readAllStandardOutput();
        // A Windows program's standard streams are text: each line ends in CR LF there.
        if (programName().endsWith(QLatin1String(".exe"))) {
            standardError.replace("\r\n", "\n");
            standardOutput.replace("\r\n", "\n");
        }
        if (m_launched) {
            // The launcher stops the stand-in, sends what it printed last and hangs up.
            m_launcher.write("stop\n");
            for (int i = 0; i < 100 && m_launcher.state() == QAbstractSocket::ConnectedState; ++i) {
                m_launcher.waitForReadyRead(50);
                serverOutput();
            }
        } else {
            server.terminate();
            server.waitForFinished(5000);
        }
        serverOutput();
        return finished && app.exitStatus() == QProcess::NormalExit;
    }

    // Runs the program to its end (bounded) and stops the stand-in.
    bool run(const QStringList &arguments, int timeoutMs = 30000, bool display = true)
    {
        start(arguments, display);
        return finish(timeoutMs);
    }

    QByteArray eventLog() const
    {
        QFile log(path(QStringLiteral("EventLog/EventLog") +
                       QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) +
                       QStringLiteral(".txt")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QTemporaryDir appFolder;
    QTemporaryDir config;
    QTemporaryDir dataHome;
    quint16 port = 0;
    QProcess server;
    QProcess app;
    QByteArray received;
    QByteArray standardError;
    QByteArray standardOutput;

private:
    bool startServerThroughLauncher(const QStringList &options)
    {
        const quint16 launcher = standInLauncherPort();
        if (launcher == 0)
            return false;
        m_launcher.connectToHost(QHostAddress::LocalHost, launcher);
        if (!m_launcher.waitForConnected(5000))
            return false;
        const QStringList all = QStringList{QStringLiteral("--port"), QString::number(port),
                                            QStringLiteral("--duration"), QStringLiteral("60")} +
                                options;
        m_launcher.write(
            QJsonDocument(QJsonArray::fromStringList(all)).toJson(QJsonDocument::Compact) + '\n');
        QByteArray line;
        while (!line.contains('\n') && m_launcher.waitForReadyRead(10000))
            line += m_launcher.readAll();
        if (!line.startsWith("ready\n"))
            return false;
        m_serverStarted = true;
        m_launched = true;
        received += line.mid(6);
        return true;
    }

    QTcpSocket m_launcher;
    bool m_launched = false;
    bool m_serverStarted = false;
};
