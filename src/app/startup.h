#pragma once

#include <QString>
#include <memory>

class QApplication;
class TfrmAbout;
class TfrmBrevanto_DI;
class TfrmEventLog_Object;
class TfrmProperties;

// Applies the visual style "Aqua Light Slate" from the resources; says so in an error box
// and keeps the default look when it is missing.
bool applyVisualStyle(QApplication &application);

// The application folder: the executable's folder when the program may write there, else
// (an installed program in a read-only place) a per-user data folder.
QString chooseApplicationFolder();

// Shows the modal error boxes and the general error report as real message boxes.
void installMessageBoxes();

// The program's windows and data modules, created in start-up order and destroyed in reverse.
// The event log object exists first so that the links can hold it; it stays switched off
// until the main window's first activation, so nothing logged before then is kept.
class BrevantoProgram
{
public:
    explicit BrevantoProgram(const QString &applicationFolder);
    ~BrevantoProgram();

    // Shows the main window with its stored placement; its first activation switches event
    // logging on.
    void showMainWindow();
    // Orderly exit: what the event log still holds is written, writers are waited for.
    bool shutdown(int timeoutMs = 5000);

    std::unique_ptr<TfrmEventLog_Object> frmEventLog_Object;
    std::unique_ptr<TfrmBrevanto_DI> frmBrevanto_DI;
    std::unique_ptr<TfrmAbout> frmAbout;
    std::unique_ptr<TfrmProperties> frmProperties;
};
