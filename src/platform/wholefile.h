#pragma once

#include <QByteArray>
#include <QString>

// What reading a file whole found.
struct WholeFile
{
    enum class Status {
        Read,       // bytes holds the whole file
        Missing,    // nothing there, or a link to nothing
        Folder,     // a folder, or a link to one
        NotRegular, // a FIFO, a device or a socket, or a link to one: never opened
        TooLarge,   // larger than the cap: not read
        Failed,     // could not be opened or read; errorString says why
    };
    Status status = Status::Missing;
    QByteArray bytes;
    QString errorString;

    // Why the file was not read, in the system's words where it has them; empty when it was.
    QString problem() const;
};

// Reads path whole, but only when it is a regular file (a link counts by its target). Nothing
// else is opened, so a FIFO without a writer or a device that never ends cannot block or feed
// the caller without end. maxBytes < 0 reads any size.
WholeFile readRegularFile(const QString &path, qint64 maxBytes = -1);
