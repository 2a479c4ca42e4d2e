#pragma once

#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <thread>

// A long-lived thread that runs the jobs posted to it one after another, oldest first. It is a
// plain thread without an event dispatcher: starting it opens no descriptor, so a process that
// has run out of them keeps its workers, and a job that needs a file meets a failed open
// instead of the process dying in the toolkit. The mutex guards only the job list and is never
// held while a job runs, so the GUI thread never waits for the disk when it posts a job.
// Jobs trap their own failures; one that escapes ends that job, not the thread.
class WorkerThread
{
public:
    enum class Priority { Normal, Lowered };

    explicit WorkerThread(Priority priority = Priority::Normal);
    // Stops the thread, waiting for its jobs at most ExitWaitMs.
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    static constexpr int ExitWaitMs = 5000;

    // Starts the thread unless it runs; false when the system refuses a new thread.
    bool start();
    bool isRunning() const { return m_thread.joinable(); }
    // Queues a job; false, the job dropped, when the thread is not running.
    bool post(std::function<void()> job);
    // Waits until every job posted so far has run, at most until deadline; true once they have.
    bool waitIdle(QDeadlineTimer deadline);
    // Ends the thread once its queued jobs have run, waiting at most until deadline. A thread
    // still busy then is left to finish on its own (its jobs own what they use): false then.
    bool stop(QDeadlineTimer deadline);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    Priority m_priority;
};
