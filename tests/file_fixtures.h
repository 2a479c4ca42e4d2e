#pragma once

#include <QFile>
#include <QString>
#include <QStringView>

#if defined(_WIN32)
#include <winerror.h>
#else
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

// The files only POSIX systems have, for the tests of what the program refuses to read or
// write: FIFOs, symbolic links anyone may make, device files, Unix sockets; and whether the test
// runs as root. On Windows the rows that need one skip with the reason, the rest run.
namespace FileFixtures {

inline constexpr char NoFifos[] = "Windows has no FIFOs in the file system";
inline constexpr char NoLinks[] =
    "Windows makes a symbolic link only with a privilege, and QFile::link makes a shortcut, "
    "which is a regular file";
inline constexpr char NoDevices[] = "Windows has no device files such as /dev/zero";
inline constexpr char NoUnixSockets[] = "Windows keeps no Unix socket in the file system";
inline constexpr char NoPermissionBits[] =
    "Windows has no permission bits: QFile::setPermissions sets only the read-only attribute";
inline constexpr char NoReadOnlyFolders[] =
    "a folder's read-only attribute does not stop writing in it on Windows (that takes an ACL, "
    "which Wine does not enforce)";

inline constexpr char NoByteNames[] =
    "Windows names files in UTF-16, so there is no name of bytes that are no UTF-8 to make";
inline constexpr char NoUnlistableFolders[] =
    "a folder cannot be made unlistable on Windows without an ACL, which Wine does not enforce";
inline constexpr char NoTimeZoneRule[] =
    "Qt takes local time on Windows from the system's zone, not from a TZ rule";
inline constexpr char NoOtherUsersLinks[] =
    "Windows has no sticky shared folders with other users' links in them";

#if defined(_WIN32)
inline constexpr bool Posix = false;
// The codes the system's own calls fail with: a quota exceeded, a folder that is not there.
inline constexpr int QuotaExceeded = ERROR_NOT_ENOUGH_QUOTA;
inline constexpr int NoSuchFolder = ERROR_PATH_NOT_FOUND;
#else
inline constexpr bool Posix = true;
inline constexpr int QuotaExceeded = EDQUOT;
inline constexpr int NoSuchFolder = ENOENT;
#endif

// Why a row whose fixture is kind cannot run here, or nullptr: a kind that names a FIFO, a
// link, a device or a Unix socket needs POSIX.
inline const char *unavailable(QStringView kind)
{
    if (Posix)
        return nullptr;
    if (kind.contains(u"FIFO", Qt::CaseInsensitive))
        return NoFifos;
    if (kind.contains(u"link", Qt::CaseInsensitive))
        return NoLinks;
    if (kind.contains(u"/dev/") || kind.contains(u"device"))
        return NoDevices;
    if (kind.contains(u"Unix socket"))
        return NoUnixSockets;
    return nullptr;
}

inline bool runsAsRoot()
{
#if defined(_WIN32)
    return false;
#else
    return ::geteuid() == 0;
#endif
}

inline int effectiveUser()
{
#if defined(_WIN32)
    return -1;
#else
    return int(::geteuid());
#endif
}

// chmod(2); false on Windows, which has no mode bits.
inline bool setMode(const QString &path, int mode)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    Q_UNUSED(mode);
    return false;
#else
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
#endif
}

// chown(2), or lchown(2) for the link itself; needs root.
inline bool setOwner(const QString &path, int user, bool linkItself = false)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    Q_UNUSED(user);
    Q_UNUSED(linkItself);
    return false;
#else
    const QByteArray name = QFile::encodeName(path);
    return (linkItself ? ::lchown(name.constData(), uid_t(user), gid_t(user))
                       : ::chown(name.constData(), uid_t(user), gid_t(user))) == 0;
#endif
}

// A symbolic link at path to target, as it is given (QFile::link makes target absolute).
inline bool makeSymlink(const QString &target, const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(target);
    Q_UNUSED(path);
    return false;
#else
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) ==
           0;
#endif
}

// The permission bits of path (07777), 0 when it cannot be looked at or on Windows.
inline int modeOf(const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return 0;
#else
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : 0;
#endif
}

// What the umask leaves of 0666, the mode of a new file; 0 on Windows.
inline int newFileMode()
{
#if defined(_WIN32)
    return 0;
#else
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return int(0666 & ~mask);
#endif
}

inline bool makeFifo(const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return false;
#else
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

inline bool isFifo(const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return false;
#else
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
#endif
}

// A descriptor reading the FIFO, opened without waiting for a writer; -1 on failure.
inline int openFifoReader(const QByteArray &name)
{
#if defined(_WIN32)
    Q_UNUSED(name);
    return -1;
#else
    return ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
}

// read(2) of what waits on fd.
inline qint64 readDescriptor(int fd, char *data, qint64 size)
{
#if defined(_WIN32)
    Q_UNUSED(fd);
    Q_UNUSED(data);
    Q_UNUSED(size);
    return -1;
#else
    return ::read(fd, data, size_t(size));
#endif
}

inline void closeDescriptor(int fd)
{
#if defined(_WIN32)
    Q_UNUSED(fd);
#else
    ::close(fd);
#endif
}

// Opens the FIFO for writing without waiting and closes it again: true when a reader had it
// open.
inline bool fifoHadReader(const QByteArray &name)
{
#if defined(_WIN32)
    Q_UNUSED(name);
    return false;
#else
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
#endif
}

// A file named by its bytes, which need not be UTF-8, last written at modifiedSecs since 1970.
inline bool makeFileByBytes(const QByteArray &path, qint64 modifiedSecs)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    Q_UNUSED(modifiedSecs);
    return false;
#else
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const timespec times[2] = {{time_t(modifiedSecs), 0}, {time_t(modifiedSecs), 0}};
    const bool stamped = ::futimens(fd, times) == 0;
    ::close(fd);
    return stamped;
#endif
}

inline bool existsByBytes(const QByteArray &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return false;
#else
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0;
#endif
}

inline bool removeByBytes(const QByteArray &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return false;
#else
    return ::unlink(path.constData()) == 0;
#endif
}

// From here on this thread meets the file system as the unprivileged user 65534 when the test
// runs as root (the rest of the process stays root); otherwise nothing changes.
inline void actAsNobodyOnThisThread()
{
#if !defined(_WIN32)
    if (::geteuid() == 0) {
        setfsgid(65534);
        setfsuid(65534);
    }
#endif
}

// A Unix socket's file at path, left behind by a socket bound there and closed.
inline bool makeUnixSocketFile(const QString &path)
{
#if defined(_WIN32)
    Q_UNUSED(path);
    return false;
#else
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays
    return bound;
#endif
}

} // namespace FileFixtures
