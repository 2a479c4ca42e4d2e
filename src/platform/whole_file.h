#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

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
    // Every byte of bytes, and no other, was shown to the watcher, each in its planned part.
    bool watchedWhole = false;

    // Why the file was not read, in the system's words where it has them; empty when it was.
    QString problem() const;
};

// Sees a file's bytes as they are read, so that work on them runs while they are still in the
// processor's cache rather than in a second pass over memory.
class WholeFileWatcher
{
public:
    virtual ~WholeFileWatcher() = default;
    // Before any bytes: the file, expectedSize bytes as it was looked at, is read as
    // partBegins.size() consecutive parts at once, part i from offset partBegins[i].
    virtual void partsPlanned(const std::vector<qint64> &partBegins, qint64 expectedSize) = 0;
    // Bytes [offset, offset + size) of the file are in place at fileBytes + offset. A part's
    // pieces come in order on the part's own thread, other parts' meanwhile on theirs: look
    // only at bytes of this part up to offset + size.
    virtual void pieceRead(int part, const char *fileBytes, qint64 offset, qint64 size) = 0;
};

// Reads path whole, but only when it is a regular file (a link counts by its target). Nothing
// else is opened, so a FIFO without a writer or a device that never ends cannot block or feed
// the caller without end. maxBytes < 0 reads any size. A large file is read in parts on
// several threads at once (filling fresh memory is what costs, and it spreads over cores);
// watcher, when given, sees the pieces as they come in.
WholeFile readRegularFile(const QString &path, qint64 maxBytes = -1,
                          WholeFileWatcher *watcher = nullptr);
