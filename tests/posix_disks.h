#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Disks that fail for real, for the event log's tests: a small tmpfs to fill, a frozen loop file
// system, a descriptor table with no room. They need Linux (and mostly root); on Windows each
// says it could not be had, and the tests skip.
#if !defined(_WIN32)

// A small tmpfs, so that a write meets a really full disk; unmounted however the test ends.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &where, int kibibytes)
        : m_where(QFile::encodeName(where))
    {
        const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k";
        m_mounted = ::mount("tmpfs", m_where.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_where.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_where;
    bool m_mounted = false;
};

// A small ext4 file system on a loop device, frozen so that every write to it waits: a hung
// disk. Thawed and unmounted however the test ends.
class FrozenFileSystem
{
public:
    explicit FrozenFileSystem(const QString &where) : m_where(where)
    {
        const QString image = m_images.filePath(QStringLiteral("disk.img"));
        m_mounted = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"),
                                                      image, QStringLiteral("4M")}) &&
                    run(QStringLiteral("mount"),
                        {QStringLiteral("-o"), QStringLiteral("loop"), image, m_where});
        m_frozen = m_mounted && run(QStringLiteral("fsfreeze"), {QStringLiteral("-f"), m_where});
    }
    ~FrozenFileSystem()
    {
        thaw();
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_where});
    }
    FrozenFileSystem(const FrozenFileSystem &) = delete;
    FrozenFileSystem &operator=(const FrozenFileSystem &) = delete;
    bool frozen() const { return m_frozen; }
    bool thaw()
    {
        if (m_frozen)
            m_frozen = !run(QStringLiteral("fsfreeze"), {QStringLiteral("-u"), m_where});
        return !m_frozen;
    }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir m_images;
    QString m_where;
    bool m_mounted = false;
    bool m_frozen = false;
};

// Fills the file system at folder until it is full, then frees freeBytes of it again.
inline bool fillUpTo(const QString &folder, qint64 freeBytes)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    qint64 size = 0;
    for (;;) {
        const ssize_t written = ::write(fd, block.constData(), size_t(block.size()));
        if (written <= 0)
            break;
        size += written;
    }
    const bool ok = errno == ENOSPC && ::ftruncate(fd, size - freeBytes) == 0;
    ::close(fd);
    return ok;
}

// Holds the descriptor limit at what the process has open now and takes every free number
// below it, so that the next open fails with EMFILE; puts both back when it goes.
class DescriptorSqueeze
{
public:
    DescriptorSqueeze()
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_old) != 0)
            return;
        int highest = 0;
        const QStringList open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files);
        for (const QString &name : open)
            highest = std::max(highest, name.toInt());
        rlimit squeezed = m_old;
        squeezed.rlim_cur = rlim_t(highest) + 1;
        if (::setrlimit(RLIMIT_NOFILE, &squeezed) != 0)
            return;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_set = errno == EMFILE;
                break;
            }
            m_fillers.push_back(fd);
        }
    }
    ~DescriptorSqueeze()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_old);
    }
    DescriptorSqueeze(const DescriptorSqueeze &) = delete;
    DescriptorSqueeze &operator=(const DescriptorSqueeze &) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    std::vector<int> m_fillers;
    bool m_set = false;
};

inline bool remount(const QString &folder, const QString &how)
{
    QProcess process;
    process.start(QStringLiteral("mount"),
                  {QStringLiteral("-o"), QStringLiteral("remount,") + how, folder});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

#else

class SmallFileSystem
{
public:
    SmallFileSystem(const QString &, int) {}
    bool mounted() const { return false; }
};

class FrozenFileSystem
{
public:
    explicit FrozenFileSystem(const QString &) {}
    bool frozen() const { return false; }
    bool thaw() { return true; }
};

inline bool fillUpTo(const QString &, qint64)
{
    return false;
}

class DescriptorSqueeze
{
public:
    bool set() const { return false; }
};

inline bool remount(const QString &, const QString &)
{
    return false;
}

#endif
