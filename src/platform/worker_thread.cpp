/*
 * Runs posted jobs in order on one std::thread. The object and its thread share a State: the
 * object queues jobs and raises stopping, the thread takes jobs from the front and reports back
 * through busy and finished. One condition variable carries news both ways, so notifications go to
 * all waiters and each tests its own condition again. start() has to come before post(), which
 * otherwise drops the job.
 */
#include "worker_thread.h"

#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

struct WorkerThread::State
{
    // Guards the queue and the three flags below.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    // True from the moment a job leaves the queue until what it captured is freed.
    bool busy = false;
    bool stopping = false;
    bool finished = false;
};

namespace {

// Waits on changed until done() holds or the deadline passes; true when done() holds.
template <typename Done>
bool waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &locker,
               QDeadlineTimer deadline, Done done)
{
    // A forever deadline has no remaining time that could be added to the clock without overflow.
    if (deadline.isForever()) {
        changed.wait(locker, done);
        return true;
    }
    return changed.wait_for(locker, deadline.remainingTimeAsDuration(), done);
}

} // namespace

WorkerThread::WorkerThread(Priority priority)
    : m_state(std::make_shared<State>()), m_priority(priority)
{
}

WorkerThread::~WorkerThread()
{
    stop(QDeadlineTimer(ExitWaitMs));
}

bool WorkerThread::start()
{
    if (m_thread.joinable())
        return true;
    {
        const std::lock_guard<std::mutex> locker(m_state->mutex);
        // After a stop() that joined, the same state is used again with both flags still set.
        m_state->stopping = false;
        m_state->finished = false;
    }
    try {
        // The thread captures copies and not this, so after a detach it can outlive the
        // WorkerThread.
        m_thread = std::thread([state = m_state, priority = m_priority] {
            if (priority == Priority::Lowered) {
                // Two steps below normal: the lowest level above idle.
                QThread::currentThread()->setPriority(QThread::LowestPriority);
            }
            std::unique_lock<std::mutex> locker(state->mutex);
            for (;;) {
                state->changed.wait(locker,
                                    [&] { return !state->jobs.empty() || state->stopping; });
                // An empty queue here means stopping, so jobs queued before stop() still run.
                if (state->jobs.empty())
                    break;
                std::function<void()> job = std::move(state->jobs.front());
                state->jobs.pop_front();
                // Set under the lock that removed the job; otherwise waitIdle() could see an empty
                // queue and no work while the job is about to run.
                state->busy = true;
                locker.unlock();
                try {
                    job();
                } catch (...) {
                    // The job's own trap failed; the thread carries on with the next one.
                }
                job = nullptr; // what the job held is freed before it counts as done
                locker.lock();
                state->busy = false;
                state->changed.notify_all();
            }
            state->finished = true;
            state->changed.notify_all();
        });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

bool WorkerThread::post(std::function<void()> job)
{
    if (!m_thread.joinable())
        return false;
    {
        const std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
    }
    m_state->changed.notify_all();
    return true;
}

bool WorkerThread::waitIdle(QDeadlineTimer deadline)
{
    if (!m_thread.joinable())
        return true;
    std::unique_lock<std::mutex> locker(m_state->mutex);
    return waitUntil(m_state->changed, locker, deadline,
                     [this] { return m_state->jobs.empty() && !m_state->busy; });
}

bool WorkerThread::stop(QDeadlineTimer deadline)
{
    if (!m_thread.joinable())
        return true;
    bool finished = false;
    {
        std::unique_lock<std::mutex> locker(m_state->mutex);
        m_state->stopping = true;
        m_state->changed.notify_all();
        finished =
            waitUntil(m_state->changed, locker, deadline, [this] { return m_state->finished; });
    }
    if (finished) {
        m_thread.join();
        return true;
    }
    m_thread.detach();
    // A later start() gets a state of its own; the detached thread keeps the old one.
    m_state = std::make_shared<State>();
    return false;
}
