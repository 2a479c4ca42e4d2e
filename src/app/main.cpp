// Brevanto DI: replays a play list of election command lines to an election server.

#include "app/brevanto_di_main.h"
#include "app/startup.h"
#include "eventlog/eventlog_object.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brevanto_DI"));
    QApplication::setOrganizationName(QStringLiteral("Brevanto_DI"));
    QApplication::setApplicationVersion(QStringLiteral(BREVANTO_FILE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(BREVANTO_FILE_DESCRIPTION));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption playOption(
        QStringLiteral("play"), QStringLiteral("Press \"Play Events\" once start-up is done."));
    const QCommandLineOption quitAfterOption(
        QStringLiteral("quit-after"),
        QStringLiteral("Close the main window in the orderly way after <seconds> (placement "
                       "saved, event log written)."),
        QStringLiteral("seconds"));
    parser.addOption(playOption);
    parser.addOption(quitAfterOption);
    parser.process(application);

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
        QObject::connect(window, &TfrmBrevanto_DI::firstActivationDone, window,
                         [window] { window->cmd_Play_List_Start->click(); },
                         Qt::QueuedConnection);
    }
    program.showMainWindow();
    if (quitAfterSeconds > 0)
        QTimer::singleShot(int(quitAfterSeconds * 1000), window,
                           [window] { closeInOrderlyWay(window); });

    const int status = application.exec();
    program.shutdown();
    return status;
}
