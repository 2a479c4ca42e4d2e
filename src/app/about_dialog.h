#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The About box: product name, version and description from the compiled-in version texts,
// and a contact line. Filled once at creation.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);

    void onCloseClicked();

    QLabel *programIcon = nullptr;
    QLabel *productNameLabel = nullptr;
    QLabel *versionLabel = nullptr;
    QLabel *commentsLabel = nullptr;
    QLabel *informationLabel = nullptr;
    QLabel *contactLabel = nullptr;
    QPushButton *closeButton = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_shownBefore = false;
};
