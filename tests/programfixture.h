#pragma once

#include "app/brevanto_di_main.h"
#include "app/startup.h"
#include "platform/errorreport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The whole program in a temporary application folder, with the per-user settings in a
// temporary folder too and message boxes recorded instead of shown.
class ProgramFixture
{
public:
    ProgramFixture()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        m_previousBox =
            ErrorReport::setErrorBoxHandler([this](const QString &text) { boxes.append(text); });
        m_previousGeneral = ErrorReport::setGeneralErrorHandler(
            [this](const QString &text) { generalErrors.append(text); });
    }
    ~ProgramFixture()
    {
        program.reset();
        ErrorReport::setErrorBoxHandler(m_previousBox);
        ErrorReport::setGeneralErrorHandler(m_previousGeneral);
    }

    QString folder() const { return appFolder.path() + QLatin1Char('/'); }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder() + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void writeSettings(const QByteArray &ini) { writeFile(QStringLiteral("Brevanto_DI.ini"), ini); }

    // Creates the windows in start-up order; with show, also shows the main window and waits
    // for its first activation.
    bool start(bool show = true)
    {
        program = std::make_unique<BrevantoProgram>(appFolder.path());
        if (!show)
            return true;
        program->showMainWindow();
        return QTest::qWaitForWindowActive(window());
    }

    TfrmBrevanto_DI *window() const { return program->frmBrevanto_DI.get(); }

    QTemporaryDir appFolder;
    QTemporaryDir config;
    std::unique_ptr<BrevantoProgram> program;
    QStringList boxes;
    QStringList generalErrors;

private:
    ErrorReport::Handler m_previousBox;
    ErrorReport::Handler m_previousGeneral;
};
