#include "log_search.h"

#include <QFile>
#include <QTimeZone>

#include "platform/folder_listing.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Listing order: a folder's entries are sorted by the bytes of their names, so that the order
// of deletions and of their messages does not depend on the file system.

namespace fs = std::filesystem;

namespace {

bool asciiMatchesMask(const std::string &name)
{
    static const char head[] = "EVENTLOG";
    static const char tail[] = ".TXT";
    const size_t headLength = sizeof head - 1;
    const size_t tailLength = sizeof tail - 1;
    const size_t length = name.size();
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

bool nameMatchesMask(const std::string &name)
{
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (ascii)
        return asciiMatchesMask(name);
    // Non-ASCII letters may upper-case to ASCII ones; leave that to Qt's case rules. Bytes
    // that are no valid UTF-8 decode to U+FFFD, which matches "*" like any other character.
    return LogSearch::matchesMask(QString::fromUtf8(QByteArray::fromStdString(name)));
}

using OldLogsHandler =
    std::function<bool(const FolderListing::OpenFolder &folder, const std::string &folderPath,
                       const std::vector<std::string> &names)>;

// One folder on the way down: opened, listed, and its sub-folders still to visit.
struct Level
{
    FolderListing::OpenFolder folder;
    std::string path; // ends in '/'
    std::vector<std::string> subFolders;
    size_t next = 0;
};

// The walk behind the search. Each folder is opened relative to the one it was listed in and
// not followed if it has become a link since, so no link below the root is ever followed, and
// the open folders down to the current one stay open (one descriptor a level). A folder's old
// logs, sorted, go to handle before anything below it is looked at; handle returns false to
// stop the walk.
bool walk(const fs::path &rootFolder, const QDateTime &cutOff, const std::atomic<bool> *cancel,
          bool skipFileSystemRoot, const OldLogsHandler &handle)
{
    // An empty root would otherwise turn into "/" once the delimiter is added.
    if (rootFolder.empty() || !cutOff.isValid())
        return false;
    const std::int64_t cutOffNs =
        LogSearch::roundedCutOff(cutOff).toSecsSinceEpoch() * 1000000000LL;

    std::string root = rootFolder.u8string();
    if (root.back() != '/')
        root += '/';
    // The root may be a link to the event folder; nothing below it may be.
    FolderListing::OpenFolder rootOpen;
    const FolderListing::Result opened = FolderListing::OpenFolder::open(rootFolder, rootOpen);
    if (opened == FolderListing::Result::NotFolder || opened == FolderListing::Result::Failed)
        return false;
    if (opened == FolderListing::Result::Refused)
        return true;
    if (skipFileSystemRoot && rootOpen.isFileSystemRoot())
        return true;

    std::vector<Level> levels;
    // Lists folder and hands on its old logs; false when the walk must end.
    auto visit = [&](FolderListing::OpenFolder folder, std::string path) {
        FolderListing::Entries listing;
        const FolderListing::Result result = folder.list(nameMatchesMask, listing);
        if (result == FolderListing::Result::Failed)
            return false;
        if (result != FolderListing::Result::Listed)
            return true;
        std::vector<std::string> oldLogs;
        for (FolderListing::File &file : listing.files) {
            if (file.lastWriteNs <= cutOffNs)
                oldLogs.push_back(std::move(file.name));
        }
        std::sort(oldLogs.begin(), oldLogs.end());
        if (!oldLogs.empty() && !handle(folder, path, oldLogs))
            return false;
        std::sort(listing.folders.begin(), listing.folders.end());
        levels.push_back({std::move(folder), std::move(path), std::move(listing.folders), 0});
        return true;
    };

    if (!visit(std::move(rootOpen), root))
        return false;
    while (!levels.empty()) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        Level &level = levels.back();
        if (level.next == level.subFolders.size()) {
            levels.pop_back();
            continue;
        }
        const std::string &name = level.subFolders[level.next++];
        FolderListing::OpenFolder sub;
        const FolderListing::Result result = level.folder.openSubFolder(name, sub);
        // Gone, or a link put in its place since it was listed: passed over, not followed.
        if (result == FolderListing::Result::NotFolder || result == FolderListing::Result::Refused)
            continue;
        if (result == FolderListing::Result::Failed)
            return false;
        std::string path = level.path + name + '/';
        if (!visit(std::move(sub), std::move(path)))
            return false;
    }
    return true;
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

QDateTime cutOffFor(const QDateTime &now, int keepDays)
{
    const QDateTime local = now.toLocalTime();
    const int offsetNow = local.offsetFromUtc();
    // The wall-clock cut-off, read with the offset of now rather than its own.
    const QDateTime wallClock(local.date().addDays(-qint64(keepDays)), local.time(),
                              QTimeZone(offsetNow));
    return roundedCutOff(wallClock).toUTC();
}

bool matchesMask(const QString &fileName)
{
    const QString upper = fileName.toUpper();
    return upper.size() >= 12 && upper.startsWith(QLatin1String("EVENTLOG")) &&
           upper.endsWith(QLatin1String(".TXT"));
}

// The narrow form of a path is UTF-8: on Windows as the folder listing's names are, elsewhere
// as Qt takes file names to be (u8path and u8string leave the bytes as they are there).
QString displayPath(const fs::path &path)
{
    return QString::fromUtf8(QByteArray::fromStdString(path.u8string()));
}

fs::path nativePath(const QString &path)
{
    return fs::u8path(path.toUtf8().toStdString());
}

bool findOldLogFiles(const fs::path &rootFolder, const QDateTime &cutOff,
                     const std::function<void(const fs::path &fullPath)> &found,
                     const std::atomic<bool> *cancel)
{
    return walk(rootFolder, cutOff, cancel, false,
                [&found](const FolderListing::OpenFolder &, const std::string &folderPath,
                         const std::vector<std::string> &names) {
                    for (const std::string &name : names)
                        found(fs::u8path(folderPath + name));
                    return true;
                });
}

bool removeOldLogFiles(const fs::path &rootFolder, const QDateTime &cutOff,
                       const std::function<void(const fs::path &fullPath)> &found,
                       const std::function<void(const fs::path &fullPath)> &notRemoved,
                       const std::atomic<bool> *cancel)
{
    return walk(rootFolder, cutOff, cancel, true,
                [&](const FolderListing::OpenFolder &folder, const std::string &folderPath,
                    const std::vector<std::string> &names) {
                    for (const std::string &name : names)
                        found(fs::u8path(folderPath + name));
                    for (const std::string &name : names) {
                        if (cancel && cancel->load(std::memory_order_relaxed))
                            return false;
                        // Gone or turned into a folder since it was found: passed over
                        // without a message.
                        if (folder.removeFile(name) == FolderListing::Removal::Failed)
                            notRemoved(fs::u8path(folderPath + name));
                    }
                    return true;
                });
}

bool findOldLogs(const QString &rootFolder, const QDateTime &cutOff,
                 const std::function<void(const QString &fullPath)> &found)
{
    if (rootFolder.isEmpty())
        return false;
    return findOldLogFiles(nativePath(rootFolder), cutOff,
                           [&found](const fs::path &path) { found(displayPath(path)); });
}

} // namespace LogSearch
