#include "eventloggingthread.h"

#include "platform/codepage.h"
#include "platform/stringlist.h"

#include <QFile>

TEventLog::TEventLog(std::shared_ptr<EventLogLock> lock, QString path, QString content)
    : g_strPath(std::move(path)), g_strContent(std::move(content)), m_lock(std::move(lock))
{
    const std::lock_guard<std::mutex> locker(m_lock->mutex);
    m_ticket = m_lock->nextTicket++;
}

TEventLog::~TEventLog()
{
    // A writer is deleted only once it has finished. Qt learns that through its own lock,
    // which thread checkers cannot see; this load pairs with the store that ends run(), so
    // freeing the writer's data is visibly ordered after its last use.
    (void)m_done.load(std::memory_order_acquire);
}

void TEventLog::run()
{
    // Two steps below normal: the lowest level above idle.
    QThread::currentThread()->setPriority(QThread::LowestPriority);

    std::unique_lock<std::mutex> locker(m_lock->mutex);
    m_lock->turnChanged.wait(locker, [this] { return m_lock->serving == m_ticket; });
    WriteEvent(g_strPath, g_strContent);
    ++m_lock->serving;
    m_lock->turnChanged.notify_all();
    locker.unlock();
    m_done.store(true, std::memory_order_release);
}

void TEventLog::WriteEvent(const QString &strPath, const QString &strContent)
{
    const QStringList lines = StringList::fromCommaText(strContent);
    QByteArray bytes;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        bytes += AnsiCodePage::encode(*it);
        bytes += "\r\n";
    }
    // A missing folder, a locked file or a full disk loses this batch; the next flush
    // starts afresh.
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.close();
}
