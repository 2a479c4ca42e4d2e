#pragma once

#include <QDialog>

class IntervalTimer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QToolButton;
class ServerLink;

// The Properties dialog. Its controls are the live settings for the whole run; the settings
// file is read once, when the dialog is created, and written only by "Save/Apply".
class PropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    // The connection label and the indicator timer belong to the main window; the dialog sets
    // them right after switching the primary link.
    PropertiesDialog(const QString &iniFileName, ServerLink *primaryLink, QLabel *connectionLabel,
                     IntervalTimer *serverStatusTimer, QWidget *parent = nullptr);

    QString iniFileName() const { return m_iniFileName; }

    void readIni();
    void writeIni();
    void save();
    void closeDialog();
    void onEnableClicked();

    QTabWidget *tabs = nullptr;
    QLineEdit *addressEdit = nullptr;
    QSpinBox *portField = nullptr;
    QCheckBox *enableCheck = nullptr;
    QSpinBox *intervalField = nullptr;
    QCheckBox *waitAckCheck = nullptr;
    QToolButton *saveButton = nullptr;
    QToolButton *exitButton = nullptr;

private:
    void buildServerTab();
    void buildPlayListTab();
    void trimAddress();

    QString m_iniFileName;
    ServerLink *m_primaryLink;
    QLabel *m_statusLabel;
    IntervalTimer *m_statusTimer;
};
