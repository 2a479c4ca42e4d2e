#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// The search behind the event-log clean-up: walks a folder and its sub-folders depth first
// (a folder's own entries first, then its sub-folders in listing order) and reports every
// file whose name matches the mask "EventLog*.txt" without regard to case and whose
// last-write time is at or before the cut-off. The cut-off is first cut to whole seconds and
// an odd second lowered to the even one below. Symbolic links are never followed or
// reported, so nothing outside the folder is ever found. Entries carrying both the system and
// the hidden attribute are skipped where the platform has such attributes (Linux has not).
//
// A sub-folder that cannot be listed for lack of access counts as empty; any other listing
// failure, a missing root folder included, ends the search at once (what was found stays
// found). Returns false when the search ended early that way.
namespace LogSearch {

QDateTime roundedCutOff(const QDateTime &cutOff);

bool matchesMask(const QString &fileName);

bool findOldLogs(const QString &rootFolder, const QDateTime &cutOff,
                 const std::function<void(const QString &fullPath)> &found);

} // namespace LogSearch
