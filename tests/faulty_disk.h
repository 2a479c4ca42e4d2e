#pragma once

#include "platform/disk_writes.h"

#include <QStringList>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

// Disk writes that go wrong on demand the way a file system does, for tests that cannot mount
// one (that needs root): full, the writes take what room is left and then fail with ENOSPC;
// read-only, opening a file for writing fails with EROFS; frozen, every call waits until the
// disk is thawed. Otherwise the system's own calls do the work, on the real files. It also
// notes which calls were made, in order.
// Windows' safe write writes through its own handles, past these calls, so a safe write there
// cannot be made to fail through them (its steps' failures are injected instead).
inline constexpr char SafeWritePastDiskWrites[] =
    "Windows' safe write goes through its own handles, not the DiskWrites calls";

class FaultyDisk final : public DiskWrites
{
public:
    enum class Fault { None, Full, ReadOnly, Frozen };

    // Full: roomBytes more bytes fit in all, the rest fails.
    void setFault(Fault fault, qint64 roomBytes = 0)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = fault;
        m_room = roomBytes;
        m_changed.notify_all();
    }
    // "open", "write", "sync file", "sync folder", "truncate", as they came.
    QStringList calls() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    int openForWriting(const char *path, int flags, int mode) override
    {
        if (const int error = enter(QStringLiteral("open"))) {
            errno = error;
            return -1;
        }
        return DiskWrites::openForWriting(path, flags, mode);
    }
    qint64 write(int fd, const char *data, qint64 size) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            waitWhileFrozen(lock, QStringLiteral("write"));
            if (m_fault == Fault::Full) {
                if (m_room == 0) {
                    errno = ENOSPC;
                    return -1;
                }
                size = qMin(size, m_room);
                m_room -= size;
            }
        }
        return DiskWrites::write(fd, data, size);
    }
    int sync(int fd) override
    {
        struct stat st = {};
        const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        if (const int error =
                enter(folder ? QStringLiteral("sync folder") : QStringLiteral("sync file"))) {
            errno = error;
            return -1;
        }
        return DiskWrites::sync(fd);
    }
    int truncate(int fd, qint64 size) override
    {
        if (const int error = enter(QStringLiteral("truncate"))) {
            errno = error;
            return -1;
        }
        return DiskWrites::truncate(fd, size);
    }

private:
    // Notes the call and waits out a freeze; the errno it fails with, or 0.
    int enter(const QString &call)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        waitWhileFrozen(lock, call);
        return m_fault == Fault::ReadOnly && call == u"open" ? EROFS : 0;
    }
    void waitWhileFrozen(std::unique_lock<std::mutex> &lock, const QString &call)
    {
        m_calls.append(call);
        m_changed.wait(lock, [this] { return m_fault != Fault::Frozen; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Fault m_fault = Fault::None;
    qint64 m_room = 0;
    QStringList m_calls;
};
