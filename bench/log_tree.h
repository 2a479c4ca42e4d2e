// A tree of event-log files for the clean-up benchmarks: file i is 30 days old when i is even
// and 1 day old otherwise, so half of them go, spread over a few sub-folders.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <cstdio>
#include <ctime>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogTree {

inline const char *const kFolders[] = {"", "2023/", "2024/", "2024/archive/", "misc/"};
inline const qint64 kDay = qint64(24) * 3600;

// File i: every second file is 30 days old, the others 1 day, so half of them go. Names are
// spelled so that find's case-sensitive -name matches them too.
inline QByteArray fileName(int i)
{
    static const char *const patterns[] = {"EventLog%07d.txt", "EventLog_%07d.txt",
                                           "EventLog-old-%07d.txt", "EventLog%07d.txt"};
    char name[64];
    std::snprintf(name, sizeof name, patterns[(i / 2) % 4], i);
    return QByteArray(kFolders[i % std::size(kFolders)]) + name;
}

inline bool makeTree(const QString &root, int files, qint64 now)
{
    for (const char *folder : kFolders) {
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder)))
            return false;
    }
    const QByteArray base = QFile::encodeName(root) + '/';
    for (int i = 0; i < files; ++i) {
        const QByteArray path = base + fileName(i);
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const timespec lastWrite{time_t(now - (i % 2 == 0 ? 30 : 1) * kDay), 0};
        const timespec times[2] = {lastWrite, lastWrite};
        const bool ok = write(fd, "event\n", 6) == 6 && futimens(fd, times) == 0;
        close(fd);
        if (!ok)
            return false;
    }
    return true;
}

inline int countFiles(const QString &root)
{
    int count = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace LogTree
