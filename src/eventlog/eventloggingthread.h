#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

// The event log's lock, shared by every writer. Besides the mutex it hands out turns, so
// that writers waiting at the same time append in the order of their flushes.
struct EventLogLock
{
    std::mutex mutex;
    std::condition_variable turnChanged;
    quint64 nextTicket = 0; // next flush's turn (GUI thread, under mutex)
    quint64 serving = 0;    // turn that may append now
};

// A short-lived writer: appends one batch to one event-log file under the lock, at lowered
// priority, and ends. It owns copies of its path and batch and shares only the lock.
class TEventLog : public QThread
{
public:
    TEventLog(std::shared_ptr<EventLogLock> lock, QString path, QString content);
    ~TEventLog() override;
    TEventLog(const TEventLog &) = delete;
    TEventLog &operator=(const TEventLog &) = delete;

    QString g_strPath;
    QString g_strContent;

    // Appends a batch (a comma text, newest line first) to a file, oldest line first, each
    // line in the 8-bit code page followed by CR LF. Creates the file, never its folder.
    static void WriteEvent(const QString &strPath, const QString &strContent);

protected:
    void run() override; // Execute

private:
    std::shared_ptr<EventLogLock> m_lock;
    quint64 m_ticket;
    std::atomic<bool> m_done{false};
};
