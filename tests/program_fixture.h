#pragma once

#include "app/connection_indicator.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "app/status_pane.h"
#include "loopback_ports.h"
#include "recording_reporter.h"

#include <QAction>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

// The whole program in a temporary application folder, with the per-user settings in a
// temporary folder too and message boxes recorded instead of shown.
class ProgramFixture
{
public:
    enum class Settings {
        ClosedPort, // a settings file that points the link at a port where nothing listens
        None,       // no settings file: the program's defaults, 127.0.0.1:8701 included
    };

    explicit ProgramFixture(Settings settings = Settings::ClosedPort)
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // QSettings keeps the per-user folder it found first for the whole process; without
        // this a later fixture would write into an earlier one's removed folder.
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, config.path());
        if (settings == Settings::ClosedPort)
            writeSettings(closedPortSettings());
    }
    ~ProgramFixture() { program.reset(); }

    QString folder() const { return appFolder.path() + QLatin1Char('/'); }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder() + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void writeSettings(const QByteArray &ini) { writeFile(QStringLiteral("Brevanto_DI.ini"), ini); }

    // The defaults but for the port, which no test server holds.
    static QByteArray closedPortSettings()
    {
        QTcpServer server;
        const quint16 port =
            TestSupport::listenOnSettingsPort(server) ? server.serverPort() : quint16(1);
        return "[Brevanto_DI_Server]\r\nPort=" + QByteArray::number(port) + "\r\n";
    }

    // Creates the windows in start-up order; with show, also shows the main window and waits
    // for its first activation.
    bool start(bool show = true) { return startIn(appFolder.path(), show); }
    // The same in another application folder.
    bool startIn(const QString &folder, bool show = true)
    {
        program = std::make_unique<Program>(folder, timings, reporter);
        if (!show)
            return true;
        program->start();
        return QTest::qWaitForWindowActive(window());
    }

    MainWindow *window() const { return program->mainWindow.get(); }
    PlaySession *session() const { return program->session.get(); }
    // The main window's parts, found by their component names.
    template <typename T> T *part(const char *objectName) const
    {
        return window()->findChild<T *>(QLatin1String(objectName));
    }
    QAction *action(const char *objectName) const { return part<QAction>(objectName); }
    StatusPane *statusPane() const { return part<StatusPane>("mem_Status"); }
    ConnectionIndicator *indicator() const { return part<ConnectionIndicator>("lbl_Status_01"); }
    QToolButton *startButton() const { return part<QToolButton>("cmd_Play_List_Start"); }
    QToolButton *stopButton() const { return part<QToolButton>("cmd_Play_List_Stop"); }

    QTemporaryDir appFolder;
    QTemporaryDir config;
    RunTimings timings; // for the next start
    RecordingReporter recorder;
    ErrorReporter *reporter = &recorder; // for the next start
    QStringList &boxes = recorder.boxes;
    QStringList &generalErrors = recorder.generalErrors;
    std::unique_ptr<Program> program;
};
