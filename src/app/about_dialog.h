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

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_programIcon = nullptr;
    QLabel *m_productNameLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_commentsLabel = nullptr;
    QLabel *m_informationLabel = nullptr;
    QLabel *m_contactLabel = nullptr;
    QPushButton *m_closeButton = nullptr;
    bool m_shownBefore = false;
};
