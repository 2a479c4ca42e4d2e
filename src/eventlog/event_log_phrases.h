#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>

// Joins a phrase's pieces into one line with a single allocation.
inline QString phraseLine(std::initializer_list<QStringView> pieces)
{
    qsizetype size = 0;
    for (const QStringView piece : pieces)
        size += piece.size();
    QString line;
    line.reserve(size);
    for (const QStringView piece : pieces)
        line.append(piece);
    return line;
}

// The event log's own lines and the clean-up's: each phrase is written here once, and the code,
// the tests and the phrase table that tools match (tests/phrase_table.cpp) take it from here.
// The texts are a stored format: byte for byte as the logs have always had them.
namespace EventLogPhrases {

inline constexpr QStringView WriteEventHead = u"ERROR - WriteEvent: ";
inline constexpr QStringView SearchFilesHead = u"ERROR - subSearchFiles: ";
inline constexpr QStringView SearchExceptionHead = u"ERROR - subSearchFiles [Exception]: ";
inline constexpr QStringView CleanUpFoundHead = u"STATUS - subClearErrorLog [Found]: ";
inline constexpr QStringView NotEnabled = u"Event Logs are not enabled.";

// Lines the queue could not take, logged once it takes lines again.
inline QString linesDropped(QStringView count)
{
    return phraseLine(
        {u"ERROR - subErrorLog: ", count, u" messages dropped, the event log queue was full"});
}

inline QString noWriter(QStringView lines)
{
    return phraseLine({u"ERROR - tmrWriteLogTimer: no writer could be started, ", lines,
                       u" event log lines lost"});
}

inline QString writeLost(QStringView problem, QStringView lines)
{
    return phraseLine({WriteEventHead, problem, u", ", lines, u" event log lines lost"});
}

inline QString writeKept(QStringView problem, QStringView lines)
{
    return phraseLine(
        {WriteEventHead, problem, u", ", lines, u" event log lines kept for a later write"});
}

// The one line a spell of lost lines leaves once writing works again.
inline QString linesLostBetween(QStringView lines, QStringView first, QStringView last)
{
    return phraseLine(
        {WriteEventHead, lines, u" event log lines lost between ", first, u" and ", last});
}

inline QString notDeleted(QStringView path)
{
    return phraseLine({SearchFilesHead, path, u" could not be deleted"});
}

inline QString searchException(QStringView text)
{
    return phraseLine({SearchExceptionHead, text});
}

inline QString cleanUpFound(QStringView count)
{
    return phraseLine({CleanUpFoundHead, count, u" Files"});
}

// What the clean-up reports to the window that asked for it.
inline QString logsDeleted(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" Event Log has been deleted.")
                                                : QStringLiteral(" Event Logs have been deleted."));
}

} // namespace EventLogPhrases
