#pragma once

#include <QDialog>

class DiskWrites;
class ErrorReporter;
class LiveSettings;
class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

// The Properties dialog, a view over the live settings and the settings file: its controls edit
// the live settings for the whole run, and "Save/Apply" writes them through SettingsFile. The
// file is read at start-up, before the dialog is built (SettingsFile::readInto); built later,
// the dialog shows the live settings as they stand.
// Failures: a settings file that cannot be written ends save() in the general error report.
class PropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // disk: through which Save/Apply writes the settings file, the system's when null.
    PropertiesDialog(const QString &iniFileName, LiveSettings *settings,
                     ErrorReporter *errors = nullptr, QWidget *parent = nullptr,
                     DiskWrites *disk = nullptr);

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
