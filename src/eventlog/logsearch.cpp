#include "logsearch.h"

#include <QFile>

#include "platform/folderlisting.h"

#include <algorithm>
#include <string>
#include <vector>

// Listing order: a folder's entries are sorted by the bytes of their names, so that the order
// of deletions and of their messages does not depend on the file system.

namespace {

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

bool isAtOrBefore(const FolderListing::File &file, qint64 cutOffSecs)
{
    return file.lastWriteSecs < cutOffSecs ||
           (file.lastWriteSecs == cutOffSecs && file.lastWriteNanosecs == 0);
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

        FolderListing::Entries listing;
        const FolderListing::Result result = FolderListing::list(folder, nameMatchesMask, listing);
        if (result == FolderListing::Result::Failed)
            return false;
        if (result == FolderListing::Result::Refused)
            continue;

        std::vector<std::string> oldLogs;
        for (FolderListing::File &file : listing.files) {
            if (isAtOrBefore(file, cutOffSecs))
                oldLogs.push_back(std::move(file.name));
        }
        std::sort(oldLogs.begin(), oldLogs.end());
        for (const std::string &name : oldLogs)
            found(QFile::decodeName(QByteArray::fromStdString(folder + name)));

        std::sort(listing.folders.begin(), listing.folders.end());
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
            pending.push_back(folder + *it + '/');
    }
    return true;
}

} // namespace LogSearch
