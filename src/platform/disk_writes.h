#pragma once

#include <QtGlobal>

// The calls that put a file's bytes on the disk, each as the system's call of that name answers
// (a result below 0 with errno set on failure). The program uses system(); a test passes in its
// own to make them fail as a full (ENOSPC) or read-only (EROFS) file system fails them, or hang
// as on a frozen one, without mounting anything. Called on whatever thread writes.
class DiskWrites
{
public:
    virtual ~DiskWrites() = default;

    // open(2) of a file for writing; flags hold O_WRONLY or O_RDWR, and O_CREAT with mode.
    virtual int openForWriting(const char *path, int flags, int mode);
    // write(2): how many bytes were taken.
    virtual qint64 write(int fd, const char *data, qint64 size);
    // fsync(2), of a file or a folder.
    virtual int sync(int fd);
    // ftruncate(2).
    virtual int truncate(int fd, qint64 size);

    // The system's own calls.
    static DiskWrites &system();
};
