#include "socket_peek.h"

#include <winsock2.h>

SocketPending peekSocket(qintptr descriptor)
{
    if (descriptor < 0)
        return SocketPending::Failed;
    // Qt keeps its sockets non-blocking, so the peek returns at once.
    char byte = 0;
    const int peeked = ::recv(SOCKET(descriptor), &byte, 1, MSG_PEEK);
    if (peeked > 0)
        return SocketPending::Bytes;
    if (peeked == 0)
        return SocketPending::Closed;
    switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
        return SocketPending::Nothing;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return SocketPending::Reset;
    default:
        return SocketPending::Failed;
    }
}
