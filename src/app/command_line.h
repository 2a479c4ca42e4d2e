#pragma once

#include "app/rehearsal_options.h"

#include <QString>
#include <QStringList>
#include <optional>

// What the command line asks for. It is read and checked before any window or platform
// plugin exists, so that a mistake is reported the same way with or without a display.
struct CommandLine
{
    enum class Action { Run, Check, Help, Version, Error };

    // The longest --quit-after the timer can hold, in whole seconds.
    static constexpr qint64 MaxQuitAfterSeconds = 2147483;

    Action action = Action::Run;
    QString error; // Action::Error: one line, already prefixed with the program's name
    bool play = false;
    int startLine = 0;      // 1-based; 0 when not given
    qint64 quitAfterMs = 0; // 0 when not given
    int feeds = 1;          // --feeds: connections playing the list at once
    QString reportFile;
    QString traceFile;
    QString checkFile;
    bool json = false;
    // --replay: the recordings to play, in order (a folder for its event logs), at speed.
    QStringList replayFiles;
    double speed = 1;
    // --check of a recording: the gap the server is to get at least; 0 when not given.
    qint64 minGapMs = 0;
    RehearsalOptions rehearsal; // --ack-timeout, the thresholds, --junit, --wait-ack
};

// arguments[0] is the program. Qt's own options (-platform NAME and the like) are left for
// QApplication, which takes them out of argv itself.
CommandLine parseCommandLine(const QStringList &arguments);

QString commandLineHelp();
// The line that follows a command-line error.
QString commandLineTryHelp();
QString commandLineVersion();

// Prefixes a command-line message with the program's name.
QString commandLineError(const QString &message);

// With --start-line: an error when the play list at path has fewer lines than asked for, read
// the way Play reads it. A play list that cannot be read is left to Play, which reports it.
std::optional<QString> checkStartLine(int startLine, const QString &playListPath);
