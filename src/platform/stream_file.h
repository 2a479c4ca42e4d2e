#pragma once

#include <QByteArray>
#include <QString>

// A file or a pipe written from one worker thread, for the trace: opening never waits for a
// pipe's reader, and a full pipe is waited for in slices the caller bounds. A pipe whose reader
// has gone fails the write instead of ending the program. Closed when it goes.
class StreamFile
{
public:
    StreamFile() = default;
    ~StreamFile();
    StreamFile(const StreamFile &) = delete;
    StreamFile &operator=(const StreamFile &) = delete;

    // Creates or empties fileName; false with errorString set when it cannot be had.
    bool open(const QString &fileName, QString &errorString);
    bool isOpen() const { return m_handle != -1; }

    enum class Write { Wrote, Full, Failed };
    // Writes some of size bytes, written says how many; Full: a pipe that takes nothing now.
    Write write(const char *data, qsizetype size, qsizetype &written, QString &errorString);
    enum class Wait { Writable, TimedOut, Failed };
    // Waits up to ms for a full pipe to take bytes again.
    Wait waitWritable(int ms, QString &errorString);
    bool close(QString &errorString);

    // Call on the writing thread before it writes: a vanished reader then fails the write.
    static void keepBrokenPipeFromEndingProgram();
    // One write of text to the standard error, so the line is not interleaved with others.
    static bool writeStandardError(const QByteArray &text);

private:
    qintptr m_handle = -1;
};
