#include "log_search.h"

#include <QFile>
#include <QTimeZone>

#include "platform/folder_listing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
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
    return LogSearch::matchesMask(QFile::decodeName(QByteArray::fromStdString(name)));
}

// The file clock's distance from the Unix epoch, in whole seconds (it is a whole number of
// seconds on every implementation; reading both clocks once and rounding finds it exactly).
std::chrono::seconds fileClockOffset()
{
    static const std::chrono::seconds offset = [] {
        const auto file = fs::file_time_type::clock::now().time_since_epoch();
        const auto system = std::chrono::system_clock::now().time_since_epoch();
        const double seconds = std::chrono::duration<double>(file).count() -
                               std::chrono::duration<double>(system).count();
        return std::chrono::seconds(std::llround(seconds));
    }();
    return offset;
}

fs::file_time_type toFileTime(qint64 secsSinceEpoch)
{
    return fs::file_time_type(std::chrono::duration_cast<fs::file_time_type::duration>(
        std::chrono::seconds(secsSinceEpoch) + fileClockOffset()));
}

bool isFolder(const fs::path &path, bool followLink)
{
    std::error_code error;
    const fs::file_status status =
        followLink ? fs::status(path, error) : fs::symlink_status(path, error);
    return !error && fs::is_directory(status);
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

QString displayPath(const fs::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

fs::path nativePath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

bool findOldLogFiles(const fs::path &rootFolder, const QDateTime &cutOff,
                     const std::function<void(const fs::path &fullPath)> &found,
                     const std::atomic<bool> *cancel)
{
    // An empty root would otherwise turn into "/" once the delimiter is added.
    if (rootFolder.empty() || !cutOff.isValid())
        return false;
    const fs::file_time_type cutOffTime = toFileTime(roundedCutOff(cutOff).toSecsSinceEpoch());

    std::string root = rootFolder.native();
    if (root.back() != '/')
        root += '/';
    // The root may be a link to the event folder; nothing below it may be.
    if (!isFolder(root, true))
        return false;

    // Pending folders, the next one to search on top: pushing a folder's sub-folders in
    // reverse keeps the walk depth first in listing order without recursion.
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        // A sub-folder was no link when it was listed; one put in its place since is passed
        // over rather than followed. Looked at without its trailing slash, which would follow
        // a link.
        if (folder.size() != root.size() && !isFolder(folder.substr(0, folder.size() - 1), false))
            continue;

        FolderListing::Entries listing;
        const FolderListing::Result result = FolderListing::list(folder, nameMatchesMask, listing);
        if (result == FolderListing::Result::Failed)
            return false;
        if (result == FolderListing::Result::Refused)
            continue;

        std::vector<std::string> oldLogs;
        for (FolderListing::File &file : listing.files) {
            if (file.lastWrite <= cutOffTime)
                oldLogs.push_back(std::move(file.name));
        }
        std::sort(oldLogs.begin(), oldLogs.end());
        for (const std::string &name : oldLogs)
            found(fs::path(folder + name));

        std::sort(listing.folders.begin(), listing.folders.end());
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
            pending.push_back(folder + *it + '/');
    }
    return true;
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
