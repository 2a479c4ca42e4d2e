#include "termination_requests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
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

class TerminationRequests::Private
{
};

bool TerminationRequests::catchRequests()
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

TerminationRequests::TerminationRequests(QObject *parent) : QObject(parent)
{
    if (signalSockets[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalSockets[0], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT requested();
    });
}

TerminationRequests::~TerminationRequests() = default;
