#include "socket_peek.h"

#include <winsock2.h>

PendingInput peekPendingInput(qintptr descriptor)
{
    if (descriptor < 0)
        return PendingInput::Failed;
    // Qt keeps its sockets non-blocking, so the peek returns at once.
    char byte = 0;
    const int peeked = ::recv(SOCKET(descriptor), &byte, 1, MSG_PEEK);
    if (peeked > 0)
        return PendingInput::Bytes;
    if (peeked == 0)
        return PendingInput::Closed;
    // Winsock reports a reset (10054) and an abort (10053) itself.
    switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
        return PendingInput::Nothing;
    case WSAECONNRESET:
    case WSAECONNABORTED:
        return PendingInput::Reset;
    default:
        return PendingInput::Failed;
    }
}
