#include "socket_peek.h"

#include <cerrno>
#include <sys/socket.h>

SocketPending peekSocket(qintptr descriptor)
{
    if (descriptor < 0)
        return SocketPending::Failed;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return SocketPending::Bytes;
    if (peeked == 0)
        return SocketPending::Closed;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
        return SocketPending::Nothing;
    case ECONNRESET:
        return SocketPending::Reset;
    default:
        return SocketPending::Failed;
    }
}
