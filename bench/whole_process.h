// Helpers for the benchmarks that time contenders as whole processes.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The resident high-water mark of this process's own image, in KiB; -1 when unknown.
// getrusage's ru_maxrss would also count the parent's pages that a child held between fork and
// exec.
inline long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

struct WholeRun
{
    double ms = 0;     // from the start to the end of the process
    QByteArray output; // its standard output, trimmed
    bool ok = false;   // it ended by itself, with status 0
};

// Runs program to its end, within timeoutMs; its standard error goes to ours.
inline WholeRun runWhole(const QString &program, const QStringList &arguments,
                         int timeoutMs = 10 * 60 * 1000)
{
    WholeRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    run.ms = double(clock.nsecsElapsed()) / 1e6;
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    run.output = process.readAllStandardOutput().trimmed();
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}
