#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>

// The search behind the event-log clean-up: walks a folder and its sub-folders depth first
// (a folder's own entries first, then its sub-folders in listing order) and reports every
// file whose name matches the mask "EventLog*.txt" without regard to case and whose
// last-write time is at or before the cut-off. The cut-off is first cut to whole seconds and
// an odd second lowered to the even one below.
//
// Links: the root folder itself may be a symbolic link to a folder, which is followed (that is
// how the event folder was given). No link inside it is ever followed or reported, so nothing
// outside the folder is ever found. Entries carrying both the system and the hidden attribute
// are skipped where the platform has such attributes (Linux has not).
//
// A sub-folder that cannot be listed for lack of access counts as empty; any other listing
// failure, a missing root folder included, ends the search at once (what was found stays
// found). Returns false when the search ended early that way, or was cancelled.
namespace LogSearch {

QDateTime roundedCutOff(const QDateTime &cutOff);

// The cut-off for a clean-up at `now` keeping keepDays: the same local time of day keepDays
// calendar days earlier, turned into UTC with the offset in force at `now` (not the one in
// force at the cut-off), and rounded as above.
QDateTime cutOffFor(const QDateTime &now, int keepDays);

bool matchesMask(const QString &fileName);

// Paths as the file system's bytes, so a name that is not valid UTF-8 is found like any other.
bool findOldLogFiles(const std::filesystem::path &rootFolder, const QDateTime &cutOff,
                     const std::function<void(const std::filesystem::path &fullPath)> &found,
                     const std::atomic<bool> *cancel = nullptr);

// Finds as findOldLogFiles does and removes each file found from the folder it was found in,
// relative to that folder as opened for the search, once the folder's old logs have all been
// reported to found. A file gone, or turned into a folder, since it was found is passed over;
// one that cannot be removed goes to notRemoved. The root of the whole file system is never
// searched, whatever link leads there.
bool removeOldLogFiles(const std::filesystem::path &rootFolder, const QDateTime &cutOff,
                       const std::function<void(const std::filesystem::path &fullPath)> &found,
                       const std::function<void(const std::filesystem::path &fullPath)> &notRemoved,
                       const std::atomic<bool> *cancel = nullptr);

bool findOldLogs(const QString &rootFolder, const QDateTime &cutOff,
                 const std::function<void(const QString &fullPath)> &found);

// A found path as text, for messages and the list of found files.
QString displayPath(const std::filesystem::path &path);

std::filesystem::path nativePath(const QString &path);

} // namespace LogSearch
