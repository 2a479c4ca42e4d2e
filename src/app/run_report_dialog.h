#pragma once

#include <QDialog>
#include <QList>

class QFormLayout;
class QLabel;
class QTimer;
class RunReport;

// Shows the play session's run report while the run goes on: the figures, a small histogram of
// the acknowledgement latency, and "Copy" for the key=value form. It only reads the report,
// once a second while shown; the report must outlive it. GUI thread; it cannot fail.
class RunReportDialog : public QDialog
{
    Q_OBJECT
public:
    RunReportDialog(const RunReport *report, QWidget *parent = nullptr);

    void refresh();
    // The figures as "Label: value" lines, as the form shows them.
    QString shownText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    const RunReport *m_report;
    // The label and value texts of each row of the form, in order.
    QList<QPair<QString, QString>> figures() const;

    QFormLayout *m_form = nullptr;
    QList<QLabel *> m_values; // one per row of figures()
    QWidget *m_histogram = nullptr;
    QTimer *m_refresh = nullptr;
};
