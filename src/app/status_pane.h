#pragma once

#include <QPlainTextEdit>

// The status pane: a plain text box that keeps only its newest lines after every change,
// made by the program or typed by the operator, and always shows the end.
class StatusPane : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int c_int_MaxCount = 24;

    explicit StatusPane(QWidget *parent = nullptr);

    // Adds text (which may hold line breaks) as the new last line(s).
    void addLine(const QString &text);
    // Lines as the operator sees them: a line break after the last line adds no empty line.
    int lineCount() const;
    QStringList lines() const;

private:
    void mem_StatusChange();
    bool m_trimming = false;
};
