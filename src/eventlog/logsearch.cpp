#include "logsearch.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The walk uses readdir() and fstatat() directly: the entry type from readdir() tells folders,
// files and links apart without a stat, and only names that pass the mask are stat'ed (with
// AT_SYMLINK_NOFOLLOW) for their last-write time. A QFileInfo per entry would stat every file
// of the folder, several times over, which made the hourly clean-up of a large folder several
// times slower than the plain file removal it leads to.
//
// Listing order: a folder's entries are sorted by the bytes of their names, so that the order
// of deletions and of their messages does not depend on the file system.

namespace {

struct Listing
{
    std::vector<std::string> oldLogs;
    std::vector<std::string> folders;
};

enum class ListResult { Listed, Refused, Failed };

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

bool asciiMatchesMask(const char *name, size_t length)
{
    static const char head[] = "EVENTLOG";
    static const char tail[] = ".TXT";
    const size_t headLength = sizeof head - 1;
    const size_t tailLength = sizeof tail - 1;
    if (length < headLength + tailLength)
        return false;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < headLength; ++i) {
        if (upper(name[i]) != head[i])
            return false;
    }
    for (size_t i = 0; i < tailLength; ++i) {
        if (upper(name[length - tailLength + i]) != tail[i])
            return false;
    }
    return true;
}

bool nameMatchesMask(const char *name)
{
    const size_t length = std::char_traits<char>::length(name);
    const bool ascii =
        std::all_of(name, name + length, [](char c) { return (unsigned char)c < 0x80; });
    if (ascii)
        return asciiMatchesMask(name, length);
    // Non-ASCII letters may upper-case to ASCII ones; leave that to Qt's case rules.
    return LogSearch::matchesMask(QFile::decodeName(QByteArray(name, qsizetype(length))));
}

bool isAtOrBefore(const struct stat &st, qint64 cutOffSecs)
{
    const qint64 secs = st.st_mtim.tv_sec;
    return secs < cutOffSecs || (secs == cutOffSecs && st.st_mtim.tv_nsec == 0);
}

ListResult listFolder(const std::string &folder, qint64 cutOffSecs, Listing &out)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? ListResult::Refused : ListResult::Failed;
    DirHandle dir(fdopendir(fd));
    if (!dir.get()) {
        close(fd);
        return ListResult::Failed;
    }
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry)
            return errno == 0 ? ListResult::Listed : ListResult::Failed;
        const char *name = entry->d_name;
        if (isDotEntry(name))
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_LNK)
            continue;
        if (type == DT_DIR) {
            out.folders.emplace_back(name);
            continue;
        }
        const bool candidate = nameMatchesMask(name);
        if (type != DT_UNKNOWN && (type != DT_REG || !candidate))
            continue;
        struct stat st;
        // An entry that vanished or cannot be stat'ed is simply not reported.
        if (fstatat(dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            out.folders.emplace_back(name);
        else if (S_ISREG(st.st_mode) && candidate && isAtOrBefore(st, cutOffSecs))
            out.oldLogs.emplace_back(name);
    }
}

} // namespace

namespace LogSearch {

QDateTime roundedCutOff(const QDateTime &cutOff)
{
    if (!cutOff.isValid())
        return cutOff;
    const QTime time = cutOff.time();
    const qint64 dropMs = time.msec() + (time.second() % 2 == 1 ? 1000 : 0);
    return cutOff.addMSecs(-dropMs);
}

bool matchesMask(const QString &fileName)
{
    const QString upper = fileName.toUpper();
    return upper.size() >= 12 && upper.startsWith(QLatin1String("EVENTLOG")) &&
           upper.endsWith(QLatin1String(".TXT"));
}

bool findOldLogs(const QString &rootFolder, const QDateTime &cutOff,
                 const std::function<void(const QString &fullPath)> &found)
{
    // An empty root would otherwise turn into "/" once the delimiter is added.
    if (rootFolder.isEmpty() || !cutOff.isValid())
        return false;
    const qint64 cutOffSecs = roundedCutOff(cutOff).toSecsSinceEpoch();

    std::string root = QFile::encodeName(rootFolder).toStdString();
    if (root.back() != '/')
        root += '/';

    // Pending folders, the next one to search on top: pushing a folder's sub-folders in
    // reverse keeps the walk depth first in listing order without recursion.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();

        Listing listing;
        const ListResult result = listFolder(folder, cutOffSecs, listing);
        if (result == ListResult::Failed)
            return false;
        if (result == ListResult::Refused)
            continue;

        std::sort(listing.oldLogs.begin(), listing.oldLogs.end());
        for (const std::string &name : listing.oldLogs)
            found(QFile::decodeName(QByteArray::fromStdString(folder + name)));

        std::sort(listing.folders.begin(), listing.folders.end());
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
            pending.push_back(folder + *it + '/');
    }
    return true;
}

} // namespace LogSearch
