#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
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

// How readRegularFile cuts a file up and reads it. The defaults suit the program; a test makes
// the parts small and steps into the reads, to meet a file that changes while it is read one
// read at a time rather than by racing a writer.
struct WholeFileReading
{
    // Reads up to size bytes at offset into data: how many came, 0 at the end, or -1 with
    // errorString saying why.
    using ReadAt =
        std::function<qint64(char *data, qint64 size, qint64 offset, QString &errorString)>;

    // A part is about this long; parts of whole huge pages also begin at one.
    qint64 partBytes = qint64(4) * 1024 * 1024;
    // A read asks for at most this much.
    qint64 pieceBytes = qint64(256) * 1024;
    // When set, every read of the open file is made through it, as read(data, size, offset,
    // errorString) makes it, and it answers as a read does. It runs on the reading threads.
    std::function<qint64(const ReadAt &read, char *data, qint64 size, qint64 offset,
                         QString &errorString)>
        readStep;
    // When set, runs after the path was looked at and before it is opened.
    std::function<void()> beforeOpen;
};

// Reads path whole, but only when it is a regular file (a link counts by its target). Nothing
// else is opened, so a FIFO without a writer or a device that never ends cannot block or feed
// the caller without end. maxBytes < 0 reads any size. A large file is read in parts on
// several threads at once (filling fresh memory is what costs, and it spreads over cores);
// watcher, when given, sees the pieces as they come in.
WholeFile readRegularFile(const QString &path, qint64 maxBytes = -1,
                          WholeFileWatcher *watcher = nullptr,
                          const WholeFileReading &reading = {});

// Reads path from its start in pieces of at most pieceBytes, one buffer of that size reused for
// each, and shows each piece in turn, until the end or until piece returns false. Opens only
// what readRegularFile opens and refuses what it refuses; status Read when the bytes ended or
// piece stopped them, and bytes stays empty. What it holds is the one buffer, whatever the
// file's size.
WholeFile scanRegularFile(const QString &path, qint64 maxBytes, qint64 pieceBytes,
                          const std::function<bool(const char *data, qint64 size)> &piece);
