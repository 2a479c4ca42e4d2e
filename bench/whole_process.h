// Helpers for the benchmarks that time contenders as whole processes.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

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

struct MeasuredRun
{
    double wallMs = 0;
    double cpuMs = 0;  // user + system
    long peakKiB = 0;  // the process's own resident high-water mark
    QByteArray output; // its standard output, trimmed
    bool ok = false;
};

// The harness beside this benchmark (bench_limit_peers measure).
inline QString measureHarness()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bench_limit_peers");
}

// Runs program through the harness, which reports its wall time, CPU time and peak memory.
inline MeasuredRun runMeasured(const QString &program, const QStringList &arguments,
                               int timeoutMs = 10 * 60 * 1000)
{
    MeasuredRun measured;
    const WholeRun run = runWhole(
        measureHarness(), QStringList{QStringLiteral("measure"), program} + arguments, timeoutMs);
    const qsizetype at = run.output.lastIndexOf("measured ");
    if (at < 0)
        return measured;
    const QList<QByteArray> fields = run.output.mid(at).split(' ');
    measured.output = run.output.left(at).trimmed();
    if (fields.size() != 5)
        return measured;
    measured.wallMs = fields[1].toDouble();
    measured.cpuMs = fields[2].toDouble();
    measured.peakKiB = fields[3].toLong();
    measured.ok = run.ok && fields[4].trimmed() == "0";
    return measured;
}

// min / median / max of values, as text.
inline QByteArray spread(std::vector<double> values, const char *format = "%.2f")
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return "-";
    const double median = values.size() % 2
                              ? values[values.size() / 2]
                              : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    char text[128];
    const QByteArray pattern = QByteArray(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof text, pattern.constData(), values.front(), median, values.back());
    return text;
}
