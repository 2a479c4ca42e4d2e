// Brevanto DI: replays a play list of election command lines to an election server.

#include "app/brevanto_di_main.h"
#include "app/startup.h"
#include "eventlog/eventlog_object.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>

namespace {

// Closes open modal boxes first so an unattended run never hangs on one.
void closeInOrderlyWay(TfrmBrevanto_DI *window)
{
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (modal == window)
            break;
        modal->close();
        QCoreApplication::processEvents();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    window->close();
}

void describeProgram(QCoreApplication &application, QCommandLineParser &parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("Brevanto_DI"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brevanto_DI"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BREVANTO_FILE_VERSION));
    parser.setApplicationDescription(QStringLiteral(BREVANTO_FILE_DESCRIPTION));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(application);
}

// Returns the exit status: 3 when a line due was not sent (or not acknowledged), 1 when the
// report cannot be written, else the status the run had.
int writeRunReport(const RunReport &report, const QString &fileName, int status)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(report.toJson()).toJson()) < 0 || !file.commit()) {
        fprintf(stderr, "Cannot write the run report to %s: %s\n", qPrintable(fileName),
                qPrintable(file.errorString()));
        return status ? status : 1;
    }
    return status == 0 && !report.allSent() ? 3 : status;
}

bool asksForHelpOrVersion(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" ||
            argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCommandLineParser parser;
    const QCommandLineOption playOption(
        QStringLiteral("play"), QStringLiteral("Press \"Play Events\" once start-up is done."));
    const QCommandLineOption quitAfterOption(
        QStringLiteral("quit-after"),
        QStringLiteral("Close the main window in the orderly way after <seconds> (placement "
                       "saved, event log written)."),
        QStringLiteral("seconds"));
    const QCommandLineOption reportOption(
        QStringLiteral("report"),
        QStringLiteral("Write the run report as JSON to <file> at orderly exit; the exit status "
                       "is then 0 when every line played was sent (and, where it waited for "
                       "one, acknowledged), 3 otherwise."),
        QStringLiteral("file"));
    parser.addOption(playOption);
    parser.addOption(quitAfterOption);
    parser.addOption(reportOption);

    // Help and version need no display.
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication application(argc, argv);
        describeProgram(application, parser);
        return 0;
    }

    QApplication application(argc, argv);
    describeProgram(application, parser);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/brevanto_di.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("brevanto-di"));

    double quitAfterSeconds = 0;
    if (parser.isSet(quitAfterOption)) {
        bool ok = false;
        quitAfterSeconds = parser.value(quitAfterOption).toDouble(&ok);
        if (!ok || quitAfterSeconds <= 0) {
            fprintf(stderr, "--quit-after takes a positive number of seconds\n");
            return 2;
        }
    }

    installMessageBoxes();
    applyVisualStyle(application);

    BrevantoProgram program(chooseApplicationFolder());
    TfrmBrevanto_DI *window = program.frmBrevanto_DI.get();
    if (parser.isSet(playOption)) {
        // Pressed once logging is on, so the run's first lines reach the event log too.
        QObject::connect(
            window, &TfrmBrevanto_DI::firstActivationDone, window,
            [window] { window->cmd_Play_List_Start->click(); }, Qt::QueuedConnection);
    }
    program.showMainWindow();
    if (quitAfterSeconds > 0)
        QTimer::singleShot(int(quitAfterSeconds * 1000), window,
                           [window] { closeInOrderlyWay(window); });

    int status = application.exec();
    if (parser.isSet(reportOption))
        status = writeRunReport(window->runReport(), parser.value(reportOption), status);
    program.shutdown();
    return status;
}
