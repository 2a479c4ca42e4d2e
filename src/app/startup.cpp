#include "startup.h"

#include "app/about.h"
#include "app/brevanto_di_main.h"
#include "eventlog/eventlog_object.h"
#include "platform/errorreport.h"
#include "settings/properties.h"
#include "settings/settings_keys.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

bool applyVisualStyle(QApplication &application)
{
    QFile styleSheet(QStringLiteral(":/styles/aqua_light_slate.qss"));
    if (!styleSheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ErrorReport::showErrorBox(QStringLiteral("Style 'Aqua Light Slate' not found."));
        return false;
    }
    application.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    return true;
}

QString applicationFolderFor(const QString &executableFolder, const QString &installBinDir)
{
    // An installed program never writes beside itself, not even when run by root. Anywhere
    // else the folder is used as it is: a read-only one gives the working-folder messages.
    if (QDir(executableFolder) != QDir(installBinDir))
        return executableFolder;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return folder;
}

QString chooseApplicationFolder()
{
    // applicationDirPath() needs the application object; the link does not.
    const QString executableFolder =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
    return applicationFolderFor(executableFolder, QStringLiteral(BREVANTO_INSTALL_BINDIR));
}

namespace {

QtMessageHandler previousMessageHandler = nullptr;

void filterQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt falls back to a private runtime folder and the offscreen plugin simply has no
    // window manager to give size hints to: neither changes anything the program does.
    if (type == QtWarningMsg &&
        (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")) ||
         message == QLatin1String("This plugin does not support propagateSizeHints()")))
        return;
    previousMessageHandler(type, context, message);
}

} // namespace

void silenceHarmlessQtMessages()
{
    if (!previousMessageHandler)
        previousMessageHandler = qInstallMessageHandler(filterQtMessage);
}

void installMessageBoxes()
{
    auto showBox = [](const QString &text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral(BREVANTO_PRODUCT_NAME), text,
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    ErrorReport::setErrorBoxHandler(showBox);
    ErrorReport::setGeneralErrorHandler(showBox);
}

BrevantoProgram::BrevantoProgram(const QString &applicationFolder)
    : frmEventLog_Object(std::make_unique<TfrmEventLog_Object>())
{
    frmBrevanto_DI = std::make_unique<TfrmBrevanto_DI>(applicationFolder, frmEventLog_Object.get());
    frmAbout = std::make_unique<TfrmAbout>(frmBrevanto_DI.get());
    frmBrevanto_DI->setAboutBox(frmAbout.get());
    // The ini file lives beside the executable, which is the application folder.
    frmProperties = std::make_unique<TfrmProperties>(
        frmBrevanto_DI->g_str_App_Path + SettingsKeys::FileName, frmBrevanto_DI->primaryLink(),
        frmBrevanto_DI->lbl_Status_01, &frmBrevanto_DI->tmr_DI_Server_Status, frmBrevanto_DI.get());
    frmBrevanto_DI->setPropertiesDialog(frmProperties.get());
}

BrevantoProgram::~BrevantoProgram()
{
    frmProperties.reset();
    frmAbout.reset();
    frmBrevanto_DI.reset();
    frmEventLog_Object.reset();
}

void BrevantoProgram::showMainWindow()
{
    frmBrevanto_DI->showWithStoredPlacement();
}

bool BrevantoProgram::shutdown(int timeoutMs)
{
    return frmEventLog_Object->shutdown(timeoutMs);
}
