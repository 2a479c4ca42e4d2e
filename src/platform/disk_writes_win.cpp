#include "disk_writes.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// The C runtime's descriptors. The program's own writes on Windows go through its handles
// (safe_write_win.cpp, append_file_win.cpp); these serve callers and tests that use the calls.
int DiskWrites::openForWriting(const char *path, int flags, int mode)
{
    Q_UNUSED(mode);
    return ::_open(path, flags | _O_BINARY, _S_IREAD | _S_IWRITE);
}

qint64 DiskWrites::write(int fd, const char *data, qint64 size)
{
    return ::_write(fd, data, unsigned(qMin<qint64>(size, qint64(1) << 30)));
}

int DiskWrites::sync(int fd)
{
    return ::_commit(fd);
}

int DiskWrites::truncate(int fd, qint64 size)
{
    return ::_chsize_s(fd, size) == 0 ? 0 : -1;
}

DiskWrites &DiskWrites::system()
{
    static DiskWrites calls;
    return calls;
}
