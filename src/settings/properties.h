#pragma once

#include <QDialog>

class IntervalTimer;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TfrmTCP_Data;

// The Properties dialog. Its controls are the live settings for the whole run; the settings
// file is read once, when the dialog is created, and written only by "Save/Apply".
class TfrmProperties : public QDialog
{
    Q_OBJECT
public:
    // The connection label and the indicator timer belong to the main window; the dialog sets
    // them right after switching the primary link.
    TfrmProperties(const QString &iniFileName, TfrmTCP_Data *primaryLink, QLabel *lbl_Status_01,
                   IntervalTimer *tmr_DI_Server_Status, QWidget *parent = nullptr);

    QString iniFileName() const { return m_iniFileName; }

    void subReadIni();
    void subWriteIni();
    void cmdSaveClick();
    void cmdExitClick();
    void chk_EnableClick();

    QTabWidget *PageControl1 = nullptr;
    QLineEdit *txt_IP = nullptr;
    QSpinBox *jv_Port = nullptr;
    QCheckBox *chk_Enable = nullptr;
    QSpinBox *jv_Play_List_Interval = nullptr;
    QCheckBox *chk_PlayList_ACK = nullptr;
    QToolButton *cmdSave = nullptr;
    QToolButton *cmdExit = nullptr;

private:
    void buildServerTab();
    void buildPlayListTab();
    void trimAddress();

    QString m_iniFileName;
    TfrmTCP_Data *m_primaryLink;
    QLabel *m_statusLabel;
    IntervalTimer *m_statusTimer;
};
