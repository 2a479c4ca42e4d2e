#pragma once

#include "platform/code_page.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QTextStream;

// What playing a play list file would do to its lines, found before it is played: lines whose
// characters change on the wire, lines that stall acknowledgement mode, very long lines, and
// the follow-ups the list sends. Line numbers count from 1.
struct PlayListCheck
{
    // Lines longer than this many bytes on the wire are reported.
    static constexpr qsizetype LongLineBytes = 4096;
    // The layout of --check --json; raised when a field changes its meaning, never for one
    // added.
    static constexpr int JsonVersion = 1;
    // Texts and examples kept per finding; counts and line numbers are always complete.
    static constexpr int MaxExamples = 10;
    static constexpr int MaxShownCharacters = 80;

    struct Example
    {
        qsizetype line = 0;
        QString text;      // what the file means (for UTF-8 read as windows-1252: its UTF-8)
        QString received;  // what the server receives, read as windows-1252
        QStringList lacks; // characters windows-1252 lacks, each once
        qsizetype bytes = 0;
        bool cut = false; // the texts are the first MaxShownCharacters of a longer line
    };
    struct Finding
    {
        QList<qsizetype> lines;
        QList<Example> examples; // the first MaxExamples, where a finding has details

        bool isEmpty() const { return lines.isEmpty(); }
    };

    TextEncoding encoding = TextEncoding::Ansi;
    qsizetype fileBytes = 0;
    qsizetype lineCount = 0;

    // A file without a byte-order mark that is valid UTF-8 and holds non-ASCII characters is
    // read as windows-1252, so the server receives other characters than the file means.
    Finding utf8WithoutMark;
    // Characters windows-1252 lacks go out as "?".
    Finding notInCodePage;
    // NUL and the other C0 control characters but the tab go on the wire as they are, where a
    // server may end the line at them or refuse it (a binary file read as a play list, say).
    // Examples name them in lacks.
    Finding controlCharacters;
    // An empty line puts nothing on the wire: no "*" answers it, and in acknowledgement mode
    // the list stops there for good.
    Finding emptyLines;
    Finding longLines;
    // A protocol-8 line with no protocol-7 line before it gets no "201" (first pass).
    Finding eightWithoutSeven;
    // A UTF-16 file ends in an odd byte, half a character, which Play leaves out.
    bool oddByteAtEnd = false;
    // Lines a follow-up goes out right after, in any pass. In acknowledgement mode the server
    // may answer both, and two "*" that arrive together as "**" are no acknowledgement: the
    // list stalls there. A warning only when checked for acknowledgement mode.
    Finding followedUp;

    // The lines that a "200" and a "201" follow in one pass over the list.
    struct FollowUps
    {
        QList<qsizetype> lines200;
        QList<qsizetype> lines201;

        bool operator==(const FollowUps &other) const
        {
            return lines200 == other.lines200 && lines201 == other.lines201;
        }
        bool operator!=(const FollowUps &other) const { return !(*this == other); }
    };
    // Follow-ups of one pass from the start of the program, and of every later pass (the
    // outstanding "200" carries over from the end of the list to its start, and is the same at
    // the end of every pass).
    FollowUps firstPass;
    FollowUps laterPasses;

    // acknowledgementMode: as played waiting for "*" (--check --wait-ack), which adds the
    // glued-acknowledgement warning.
    bool hasWarnings(bool acknowledgementMode = false) const;
    // One sentence per warning, for the report and the summary.
    QStringList warnings(bool acknowledgementMode = false) const;
};

// Splits and decodes the bytes exactly as Play loads the play list. Throws Failure for a file
// of 4 GiB or more and for one with a line that Play refuses as too long.
PlayListCheck checkPlayList(const QByteArray &fileBytes);

// The warnings on one line, for a window that shows a loaded list; empty when there are none.
QString playListWarningSummary(const PlayListCheck &check);
QString playListWarningSummary(const QByteArray &fileBytes);
// Every line some warning names, in order, each once.
QList<qsizetype> playListWarnedLines(const PlayListCheck &check);

// Reads a play list file exactly as Play would and reports what will change or stall on the
// wire, as text or (json) as one JSON object. Returns the exit status: 0 nothing to report,
// 1 warnings, 2 the file cannot be read. With unreadable given, the text report's one line on
// a file that cannot be read goes there (without a line end) instead of to out.
// acknowledgementMode checks it as played waiting for "*": glued acknowledgements are warned
// of, and a stall's way out (--ack-timeout) named.
int checkPlayListFile(const QString &fileName, bool json, QTextStream &out,
                      QString *unreadable = nullptr, bool acknowledgementMode = false);
