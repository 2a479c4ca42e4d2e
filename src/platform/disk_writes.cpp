/*
 * Forwards each call once to its POSIX counterpart, leaving errno as set; a short write or an
 * EINTR failure goes back to the caller unretried.
 */
#include "disk_writes.h"

#include <fcntl.h>
#include <unistd.h>

int DiskWrites::openForWriting(const char *path, int flags, int mode)
{
    return ::open(path, flags, mode_t(mode));
}

qint64 DiskWrites::write(int fd, const char *data, qint64 size)
{
    return ::write(fd, data, size_t(size));
}

int DiskWrites::sync(int fd)
{
    return ::fsync(fd);
}

int DiskWrites::truncate(int fd, qint64 size)
{
    return ::ftruncate(fd, off_t(size));
}

DiskWrites &DiskWrites::system()
{
    static DiskWrites calls;
    return calls;
}
