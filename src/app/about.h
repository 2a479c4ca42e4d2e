#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box: product name, version and description from the compiled-in version texts,
// and a contact line. Filled once at creation.
class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *parent = nullptr); // FormCreate

    void cmd_CloseClick();

    QLabel *ProgramIcon = nullptr;
    QLabel *lbl_ProductName = nullptr;
    QLabel *lbl_Version = nullptr;
    QLabel *lbl_Comments = nullptr;
    QLabel *lbl_Information = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *cmd_Close = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_shownBefore = false;
};
