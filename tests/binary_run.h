#pragma once

#include "loopback_ports.h"
#include "platform/wine_detection.h"
#include "test_support.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Why a test that plays against the Python stand-in skips under Wine: the test is a Windows
// process there, and Wine starts a Linux program detached, with no process to read, wait for or
// stop.
inline constexpr char StandInNotUnderWine[] =
    "Wine starts the Linux stand-in detached: no output to read, no end to wait for, no stop";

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
        return QFile::copy(TestSupport::binaryDir() + QStringLiteral("/Brevanto_DI"), program());
    }

    QString program() const { return appFolder.filePath(QStringLiteral("Brevanto_DI")); }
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

    // Starts the stand-in with extra options and waits until it is ready.
    bool startServer(const QStringList &options)
    {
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
            received += server.readAllStandardOutput();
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
        server.terminate();
        server.waitForFinished(5000);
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
    bool m_serverStarted = false;
};
