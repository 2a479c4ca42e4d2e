#pragma once

#include "playlist/run_verdict.h"

#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

// What the command line asks of a rehearsal beyond playing: a wait for "*" that ends, and a
// verdict that automation can read (thresholds and a JUnit file).
struct RehearsalOptions
{
    qint64 ackTimeoutMs = 0; // 0: not given
    RunThresholds thresholds;
    QString junitFile;
    bool checkWaitAck = false; // --check as played in acknowledgement mode

    // The run ends with a verdict: nobody need attend it.
    bool wantsVerdict() const { return thresholds.any() || !junitFile.isEmpty(); }
};

// The options behind RehearsalOptions, for the command-line parser.
class RehearsalOptionSet
{
public:
    RehearsalOptionSet();

    void addTo(QCommandLineParser &parser) const;
    // Reads the options the parser has seen; the error (without the program's name) when a
    // value is wrong or an option does not go with the others, else an empty text.
    QString take(const QCommandLineParser &parser, bool check, bool play,
                 RehearsalOptions *options) const;

private:
    QCommandLineOption m_ackTimeout;
    QCommandLineOption m_maxAckMs;
    QCommandLineOption m_maxMissed;
    QCommandLineOption m_maxNotSent;
    QCommandLineOption m_junit;
    QCommandLineOption m_waitAck;
};
