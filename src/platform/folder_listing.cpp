#include "folder_listing.h"

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The listing's own type of each entry tells folders, files and links apart without a stat
// (only a file system that leaves it unknown costs one); a wanted file takes one fstatat for
// its last-write time. Everything below an opened folder goes through its descriptor.

namespace FolderListing {

namespace {

Result openFailure(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP: // a link where none may be followed
        return Result::NotFolder;
    case EACCES:
    case EPERM:
        return Result::Refused;
    default:
        return Result::Failed;
    }
}

int openFolder(int at, const char *name, int extraFlags)
{
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

OpenFolder::~OpenFolder()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

OpenFolder::OpenFolder(OpenFolder &&other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OpenFolder &OpenFolder::operator=(OpenFolder &&other) noexcept
{
    if (this != &other) {
        if (m_handle >= 0)
            ::close(int(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

Result OpenFolder::open(const std::filesystem::path &folder, OpenFolder &out)
{
    const int fd = openFolder(AT_FDCWD, folder.c_str(), 0);
    if (fd < 0)
        return openFailure(errno);
    out = OpenFolder();
    out.m_handle = fd;
    return Result::Listed;
}

Result OpenFolder::openSubFolder(const std::string &name, OpenFolder &out) const
{
    const int fd = openFolder(int(m_handle), name.c_str(), O_NOFOLLOW);
    if (fd < 0)
        return openFailure(errno);
    out = OpenFolder();
    out.m_handle = fd;
    return Result::Listed;
}

bool OpenFolder::isFileSystemRoot() const
{
    struct stat own = {};
    struct stat root = {};
    return ::fstat(int(m_handle), &own) == 0 && ::stat("/", &root) == 0 &&
           own.st_dev == root.st_dev && own.st_ino == root.st_ino;
}

Result OpenFolder::list(const std::function<bool(const std::string &name)> &wanted,
                        Entries &out) const
{
    // The stream reads through a descriptor of its own, so this one stays open for what follows.
    const int streamFd = ::fcntl(int(m_handle), F_DUPFD_CLOEXEC, 0);
    if (streamFd < 0)
        return Result::Failed;
    DIR *stream = ::fdopendir(streamFd);
    if (!stream) {
        ::close(streamFd);
        return Result::Failed;
    }
    ::rewinddir(stream);
    const int fd = int(m_handle);
    Result result = Result::Listed;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(stream);
        if (!entry) {
            if (errno != 0)
                result = Result::Failed;
            break;
        }
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_DIR) {
            out.folders.emplace_back(name);
            continue;
        }
        if (type != DT_REG && type != DT_UNKNOWN)
            continue; // a link, FIFO, device or socket
        std::string fileName(name);
        const bool want = wanted(fileName);
        if (!want && type == DT_REG)
            continue;
        struct stat status = {};
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // vanished since it was listed
        if (S_ISDIR(status.st_mode)) {
            out.folders.push_back(std::move(fileName));
            continue;
        }
        if (!S_ISREG(status.st_mode) || !want)
            continue;
        const std::int64_t ns =
            std::int64_t(status.st_mtim.tv_sec) * 1000000000 + std::int64_t(status.st_mtim.tv_nsec);
        out.files.push_back({std::move(fileName), ns});
    }
    ::closedir(stream);
    return result;
}

Removal OpenFolder::removeFile(const std::string &name) const
{
    if (::unlinkat(int(m_handle), name.c_str(), 0) == 0)
        return Removal::Removed;
    const int error = errno;
    if (error == ENOENT || error == EISDIR)
        return Removal::Gone;
    // Where unlinking a folder is refused as not permitted rather than as a folder, tell the
    // two apart by looking.
    struct stat status = {};
    if (error == EPERM &&
        ::fstatat(int(m_handle), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode))
        return Removal::Gone;
    return Removal::Failed;
}

} // namespace FolderListing
