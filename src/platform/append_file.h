#pragma once

#include "disk_writes.h"

#include <QByteArray>
#include <QString>

// A regular file opened to append to, for the event log: never through a link (a planted one
// would lead outside the folder), without blocking on a FIFO put in the file's place, and
// anything but a regular file is refused. Failures say why in the system's words. Closed when
// it goes.
class AppendFile
{
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens path, creating it when missing; false with problem() set on failure. On Linux the
    // file's calls go through disk, which must outlive the file (Windows uses its own handles).
    bool open(const QString &path, DiskWrites &disk = DiskWrites::system());
    // The file's size when it was opened.
    qint64 sizeAtOpen() const { return m_sizeAtOpen; }
    // Reads exactly size bytes at offset; false when fewer are there or the read fails.
    bool readAt(qint64 offset, char *data, qint64 size) const;
    // Appends all of size bytes; false with problem() set when any of them failed.
    bool write(const char *data, qsizetype size);
    // Cuts the file back to size bytes.
    bool truncate(qint64 size);
    bool close();
    QString problem() const { return m_problem; }

private:
    DiskWrites *m_disk = nullptr;
    qintptr m_handle = -1;
    qint64 m_sizeAtOpen = 0;
    QString m_problem;
};
