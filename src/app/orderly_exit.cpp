#include "orderly_exit.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler only writes a byte to this socket pair; the GUI thread reads it from the event
// loop. Both ends are non-blocking, so the handler never waits.
int signalSockets[2] = {-1, -1};

void onTerminationSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

OrderlyExit::OrderlyExit(QObject *parent) : QObject(parent)
{
    m_after.setSingleShot(true);
    m_after.setTimerType(Qt::PreciseTimer);
    connect(&m_after, &QTimer::timeout, this, &OrderlyExit::begin);
    connect(&m_closing, &QTimer::timeout, this, &OrderlyExit::closeNext);
}

OrderlyExit::~OrderlyExit() = default;

bool OrderlyExit::catchTerminationSignals()
{
    if (signalSockets[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ok = ::sigaction(signalNumber, &action, nullptr) == 0 && ok;
    return ok;
}

void OrderlyExit::watchTerminationSignals()
{
    if (signalSockets[0] < 0 || m_signals)
        return;
    m_signals = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalSockets[0], bytes, sizeof bytes) > 0) {
        }
        begin();
    });
}

void OrderlyExit::beginAfter(qint64 ms)
{
    m_after.start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

void OrderlyExit::begin()
{
    if (m_closing.isActive())
        return;
    m_after.stop();
    // The first step runs at the next pass of whichever event loop is running, not inside
    // the caller.
    m_closing.start(0);
}

void OrderlyExit::closeNext()
{
    m_closing.setInterval(StepMs);
    if (m_windowless) {
        // Asked once more at each step, should the loop not be the application's own yet.
        QCoreApplication::quit();
        return;
    }
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != m_window) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject(); // also ends a box that has no button for Escape
        else
            modal->close();
        return;
    }
    if (!m_window)
        return; // boxes before the main window exists: it is closed once it does
    if (m_window->isVisible()) {
        m_window->close();
        return;
    }
    // The main window is closed; windows of its own that outlive it would keep the loop
    // running.
    QApplication::closeAllWindows();
}
