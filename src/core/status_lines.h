#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTime>

// What the status pane shows, without the pane: each text as it is shown (line breaks as the
// pane keeps them, every line cut to its head), the stamp of a status line, and the lines the
// program added since the pane last took them, kept no longer than the pane can show. The pane
// holds its lines in a text document (the operator may edit them); it takes the program's
// lines from here as one edit when it paints, so a burst of lines is laid out once, and only
// the lines that remain to be seen. GUI thread, or any one thread: no locks.
class StatusLines
{
public:
    static constexpr int MaxLines = 24;
    // A line longer than this shows its head and an ellipsis: laying out a line of megabytes
    // takes seconds. The callers' texts (the wire, the event log) stay whole.
    static constexpr int MaxShownLineLength = 1000;

    // What the locale puts between hours and minutes, ":" where that is letters or nothing.
    static QString timeSeparatorOf(const QLocale &locale);
    // The time as "HH:NN:SS:ZZZ" with separator for its three colons, then ":  " and text.
    static QString stampedLine(QTime time, const QString &separator, QStringView text);
    // Line breaks as the pane keeps them (CR LF, CR, LF and the Unicode separators of lines
    // and paragraphs each end a line, shown as one LF), every line cut to its shown head.
    static QString shownText(QStringView text);
    static bool hasUnicodeBreak(QStringView text);
    // The Unicode separators of lines and paragraphs as LF.
    static QString withUnicodeBreaks(QStringView text);

    // Lines of blocks as a text document holds them: a last empty block is the line that the
    // next text fills, not a line of its own.
    static int lineCount(const QStringList &blocks);

    // Adds text as the new last line(s), as the pane adds it: into the empty last line when
    // the text before ended in a line break (or was empty), else as a new line.
    void add(QStringView text);
    bool isEmpty() const { return m_added == 0; }
    // Lines added, at most MaxLines: the older ones would be out of sight at once.
    int lineCount() const { return lineCount(m_blocks); }

    // What the document does with the lines added: replaceAll, its whole text becomes text
    // (the added lines fill the pane, nothing before them stays in sight); otherwise text is
    // inserted at its end (starting with a line break where its last line is not empty), and
    // then lines beyond MaxLines leave from the head.
    struct Edit
    {
        bool replaceAll = false;
        QString text;
    };
    // The edit for the lines added since the last take, for a document whose last line is
    // empty (lastLineEmpty) or not; nothing is held after it.
    Edit take(bool lastLineEmpty);
    void clear();

    // The edit done on blocks held as a list, as the pane does it on its document.
    static void applyTo(QStringList &blocks, const Edit &edit);

private:
    QStringList m_blocks{QString()}; // as a document holds them, from an empty one
    qsizetype m_added = 0;
    bool m_overflowed = false; // lines went from the head: the added ones fill the pane
};
