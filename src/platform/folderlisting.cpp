#include "folderlisting.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// readdir() and fstatat() directly: the entry type from readdir() tells folders, files and
// links apart without a stat, and only wanted names are stat'ed (with AT_SYMLINK_NOFOLLOW).
// A QFileInfo per entry would stat every file of the folder, several times over, which made
// the hourly clean-up of a large folder several times slower than the removals it leads to.

namespace {

class DirHandle
{
public:
    explicit DirHandle(DIR *dir) : m_dir(dir) {}
    ~DirHandle()
    {
        if (m_dir)
            closedir(m_dir);
    }
    DirHandle(const DirHandle &) = delete;
    DirHandle &operator=(const DirHandle &) = delete;
    DIR *get() const { return m_dir; }

private:
    DIR *m_dir;
};

bool isDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

namespace FolderListing {

Result list(const std::string &folder, const std::function<bool(const char *name)> &wanted,
            Entries &out)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? Result::Refused : Result::Failed;
    DirHandle dir(fdopendir(fd));
    if (!dir.get()) {
        close(fd);
        return Result::Failed;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry)
            return errno == 0 ? Result::Listed : Result::Failed;
        const char *name = entry->d_name;
        if (isDotEntry(name))
            continue;
        const unsigned char type = entry->d_type;
        if (type == DT_LNK)
            continue;
        if (type == DT_DIR) {
            out.folders.emplace_back(name);
            continue;
        }
        const bool isWanted = wanted(name);
        if (type != DT_UNKNOWN && (type != DT_REG || !isWanted))
            continue;
        struct stat st;
        // An entry that vanished or cannot be stat'ed is simply not reported.
        if (fstatat(dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            out.folders.emplace_back(name);
        else if (S_ISREG(st.st_mode) && isWanted)
            out.files.push_back({name, qint64(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec)});
    }
}

} // namespace FolderListing
