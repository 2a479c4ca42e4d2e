#pragma once

#include <QDialog>

class DiskWrites;
class ErrorReporter;
class LiveSettings;
class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

// The Properties dialog. Its controls edit the live settings for the whole run; the settings
// file is read once, at start-up, by readSettingsFile, and written only by "Save/Apply". The
// dialog may be built later than that: it shows the live settings as they stand.
// Failures: a settings file that cannot be written ends save() in the general error report.
class PropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // disk: through which Save/Apply writes the settings file, the system's when null.
    PropertiesDialog(const QString &iniFileName, LiveSettings *settings,
                     ErrorReporter *errors = nullptr, QWidget *parent = nullptr,
                     DiskWrites *disk = nullptr);

    // Reads the settings file into the live settings the way the dialog's controls take it in
    // from their unticked design state: the address stripped as its field strips typed text,
    // the numbers held within the fields' limits, and the check-box handler run (trimming the
    // address and applying the connection) each time a box is ticked by it, at the same
    // points and with the same values. The dialog built afterwards shows the result.
    static void readSettingsFile(const QString &iniFileName, LiveSettings *settings);

    QString iniFileName() const { return m_iniFileName; }

private:
    void showSettings();
    void writeIni();
    void save();
    void closeDialog();
    void buildServerTab();
    void buildPlayListTab();
    void trimAddress();
    void onConnectionBoxToggled();

    QString m_iniFileName;
    LiveSettings *m_settings;
    ErrorReporter *m_errors;
    DiskWrites &m_disk;
    QTabWidget *m_tabs = nullptr;
    QLineEdit *m_addressEdit = nullptr;
    QSpinBox *m_portField = nullptr;
    QCheckBox *m_enableCheck = nullptr;
    QSpinBox *m_intervalField = nullptr;
    QCheckBox *m_waitAckCheck = nullptr;
};
