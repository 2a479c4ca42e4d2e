#include "playlist_runner.h"

#include "eventlog/eventlog_object.h"
#include "platform/errorreport.h"
#include "platform/failure.h"
#include "platform/stringlist.h"
#include "platform/wholefile.h"
#include "playlist/tarvex_rule.h"

#include <QFile>
#include <QFileInfo>

PlayListRunner::PlayListRunner(PlayListHost *host, TfrmEventLog_Object *eventLog,
                               const QString &applicationFolder, QObject *parent)
    : QObject(parent), m_host(host), m_eventLog(eventLog), m_applicationFolder(applicationFolder),
      tmr_PlayList_Interval(FirstTickMs)
{
    connect(&tmr_PlayList_Interval, &IntervalTimer::timeout, this,
            &PlayListRunner::tmr_PlayList_IntervalTimer);
}

void PlayListRunner::log(const QString &text)
{
    if (m_eventLog)
        m_eventLog->subErrorLog(text);
}

void PlayListRunner::cmd_Play_List_StartClick()
{
    if (sub_Play_List_RUN(c_str_Play_List_Name)) {
        const QString text = QStringLiteral("STATUS - Play List Started");
        m_host->writeStatus(text);
        log(text);
    } else {
        ErrorReport::showErrorBox(QStringLiteral("Cannot Run the Play List"));
    }
}

PlayListRunner::StartOutcome PlayListRunner::playFromLine(int index)
{
    if (!sub_Play_List_RUN(c_str_Play_List_Name)) {
        ErrorReport::showErrorBox(QStringLiteral("Cannot Run the Play List"));
        return StartOutcome::NotLoaded;
    }
    if (index < 0 || index >= g_lst_Play_List.size()) {
        // Stopped, as the load left it; the caller says why (the status pane and the event log
        // get nothing Play would not write).
        g_bln_Play_List_ACTIVE = false;
        tmr_PlayList_Interval.setEnabled(false);
        return StartOutcome::OutOfRange;
    }
    // The tick moves on by one before it takes the line.
    g_int_Play_List_POSITION = index - 1;
    const QString text = QStringLiteral("STATUS - Play List Started");
    m_host->writeStatus(text);
    log(text);
    return StartOutcome::Started;
}

void PlayListRunner::cmd_Play_List_StopClick()
{
    tmr_PlayList_Interval.setEnabled(false);
    g_bln_Play_List_ACTIVE = false;
    m_host->writeStatus(QStringLiteral("STATUS - Play List Stopped"));
    log(QStringLiteral("STATUS - cmd_Play_List_StopClick: Play List Stopped"));
}

bool PlayListRunner::sub_Play_List_RUN(const QString &str_File_NAME)
{
    g_lst_Play_List = TextLines();
    g_bln_Play_List_ACTIVE = false;
    tmr_PlayList_Interval.setEnabled(false);
    try {
        const QString path = m_applicationFolder + str_File_NAME;
        // Only a regular file is read: a FIFO or a device in its place must not block the load.
        const WholeFile file = readRegularFile(path);
        if (file.status == WholeFile::Status::Missing || file.status == WholeFile::Status::Folder) {
            ErrorReport::showErrorBox(QStringLiteral("ERROR - Cannot find the file: \r\r") + path);
            log(QStringLiteral("ERROR - sub_Play_List_RUN: Cannot find the file: ") + path);
            m_host->writeStatus(QStringLiteral("ERROR - Cannot find the file: ") + path);
            return false;
        }
        if (file.status != WholeFile::Status::Read)
            throw Failure(QStringLiteral("Cannot open file \"") + path + QStringLiteral("\". ") +
                          (file.status == WholeFile::Status::NotRegular
                               ? QStringLiteral("Not a regular file")
                               : file.errorString));
        g_lst_Play_List = TextLines(file.bytes);
        g_bln_Play_List_ACTIVE = true;
        g_int_Play_List_POSITION = -1;
        tmr_PlayList_Interval.setInterval(FirstTickMs);
        tmr_PlayList_Interval.setEnabled(true);
        Q_EMIT playListLoaded();
        return true;
    } catch (const Failure &failure) {
        const QString text = QStringLiteral("ERROR - sub_Play_List_RUN: ") + failure.message();
        log(text);
        m_host->writeStatus(text);
        return false;
    }
}

void PlayListRunner::reportMissedTicks(qint64 latenessUs, qint64 intervalMs)
{
    // The slots a late tick skipped: every whole interval it came late. The tick itself serves
    // the last of them. A stalled event loop (a frozen window, a slow disk) is the usual cause.
    if (intervalMs <= 0 || latenessUs < intervalMs * 1000 || g_lst_Play_List.isEmpty())
        return;
    Q_EMIT ticksMissed(latenessUs / (intervalMs * 1000));
}

void PlayListRunner::tmr_PlayList_IntervalTimer()
{
    const qint64 latenessUs = tmr_PlayList_Interval.lastLatenessUs();
    Q_EMIT ticked(latenessUs);
    try {
        if (!m_host->serverConnected()) {
            m_host->writeStatus(QStringLiteral(
                "ERROR - Brevanto DI Server is NOT Connected - ignoring playlist event"));
            log(QStringLiteral(
                "ERROR - tmr_PlayList_IntervalTimer: Brevanto DI Server is NOT Connected"));
            Q_EMIT lineDueNotConnected();
            // The tries skipped would have come at the interval the timer runs at.
            reportMissedTicks(latenessUs, tmr_PlayList_Interval.interval());
            return;
        }
        const bool waitsForAcknowledgement = m_host->waitForAcknowledgement();
        const int intervalMs = m_host->playListIntervalSeconds() * m_msPerIntervalUnit;
        // In acknowledgement mode one line is due per "*", however late its tick; in timed mode
        // the lines after this one would have followed at the configured interval.
        if (!waitsForAcknowledgement)
            reportMissedTicks(latenessUs, intervalMs);
        if (waitsForAcknowledgement)
            tmr_PlayList_Interval.setEnabled(false);
        tmr_PlayList_Interval.setInterval(intervalMs);

        ++g_int_Play_List_POSITION;
        if (g_int_Play_List_POSITION > g_lst_Play_List.size() - 1)
            g_int_Play_List_POSITION = 0;
        if (g_int_Play_List_POSITION >= g_lst_Play_List.size())
            throw Failure(
                QStringLiteral("List index out of bounds (%1)").arg(g_int_Play_List_POSITION));
        // A copy: a nested Start during the send may reload the list.
        const QString line = g_lst_Play_List.at(g_int_Play_List_POSITION);
        Q_EMIT positionChanged(g_int_Play_List_POSITION + 1, int(g_lst_Play_List.size()));

        m_host->writeStatus(QStringLiteral("STATUS - DATA SENT: ") + line);
        log(QStringLiteral("STATUS - tmr_PlayList_IntervalTimer - DATA SENT: ") + line);
        Q_EMIT linePlayed(waitsForAcknowledgement);
        m_host->sendToServer(line);

        const QString followUp = sub_PlayList_for_Tarvex(line);
        if (!followUp.isEmpty()) {
            Q_EMIT followUpPlayed();
            m_host->sendToServer(followUp);
            m_host->writeStatus(QStringLiteral("STATUS - DATA SENT: ") + followUp);
        }

        if (m_host->waitForAcknowledgement()) {
            m_host->writeStatus(QStringLiteral("STATUS - WAITING FOR ACK"));
            log(QStringLiteral("STATUS - tmr_PlayList_IntervalTimer - WAIT FOR ACK: ") + line);
        }
    } catch (const Failure &failure) {
        const QString text =
            QStringLiteral("ERROR - tmr_PlayList_IntervalTimer: ") + failure.message();
        log(text);
        m_host->writeStatus(text);
    }
}

void PlayListRunner::sub_TCP_WAIT_FOR_ACK(const QString &)
{
    log(QStringLiteral("STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK \"*\""));
    m_host->writeStatus(QStringLiteral("STATUS - RECEIVED ACK \"*\""));
    Q_EMIT acknowledgementTaken();
    if (g_bln_Play_List_ACTIVE)
        tmr_PlayList_Interval.setEnabled(true);
}

QString PlayListRunner::sub_PlayList_for_Tarvex(const QString &strCommand)
{
    try {
        return TarvexRule::followUp(strCommand, g_str_Tarvex_Protocol);
    } catch (const Failure &failure) {
        log(QStringLiteral("ERROR - sub_PlayList_for_Tarvex: ") + failure.message());
        return QString();
    }
}
