#include "termination_requests.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <qt_windows.h>

namespace {

// Windows ends a process this long after a console close, log-off or shutdown event at the
// latest; the orderly exit gets a little less.
constexpr int EndingMs = 4500;

std::mutex mutex;
std::condition_variable ended;
TerminationRequests *instance = nullptr; // guarded by mutex
bool pending = false;                    // guarded by mutex: a request before the instance
bool gone = false;                       // guarded by mutex: the instance was there and went

// Any thread: queued to the GUI thread, or kept for the instance still to come.
void deliver()
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!instance) {
        pending = true;
        return;
    }
    TerminationRequests *target = instance;
    QMetaObject::invokeMethod(
        target, [target] { Q_EMIT target->requested(); }, Qt::QueuedConnection);
}

// On a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        deliver();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        // Returning ends the process at once: wait, bounded, for the run to end first.
        deliver();
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait_for(lock, std::chrono::milliseconds(EndingMs), [] { return gone; });
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Log-off and shutdown for the window: WM_QUERYENDSESSION begins the orderly exit and lets Qt
// answer as it does; WM_ENDSESSION, after which the system may end the process at any time,
// serves the event loop until the exit is done (bounded).
class EndSessionFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            deliver();
            return false;
        }
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE)
            return false;
        deliver();
        QEventLoop loop;
        QTimer::singleShot(EndingMs, &loop, &QEventLoop::quit);
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop,
                         &QEventLoop::quit);
        loop.exec(); // also returns when the application's loop is told to end
        *result = 0;
        return true;
    }
};

} // namespace

class TerminationRequests::Private
{
public:
    EndSessionFilter filter;
};

bool TerminationRequests::catchRequests()
{
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

TerminationRequests::TerminationRequests(QObject *parent)
    : QObject(parent), m_private(std::make_unique<Private>())
{
    QCoreApplication::instance()->installNativeEventFilter(&m_private->filter);
    const std::lock_guard<std::mutex> lock(mutex);
    instance = this;
    gone = false;
    if (std::exchange(pending, false))
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT requested(); }, Qt::QueuedConnection);
}

TerminationRequests::~TerminationRequests()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->removeNativeEventFilter(&m_private->filter);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        instance = nullptr;
        gone = true;
    }
    ended.notify_all();
}
