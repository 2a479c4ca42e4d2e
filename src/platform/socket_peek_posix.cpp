/*
 * Peeks at one byte without blocking and sorts recv's result and errno into a PendingInput.
 */
#include "socket_peek.h"

#include <sys/socket.h>

#include <cerrno>

PendingInput peekPendingInput(qintptr descriptor)
{
    if (descriptor < 0)
        return PendingInput::Failed;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return PendingInput::Bytes;
    // Zero can only mean end of stream, as one byte was asked for.
    if (peeked == 0)
        return PendingInput::Closed;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both codes are equal, a second label would not compile.
    case EWOULDBLOCK:
#endif
    case EINTR:
        return PendingInput::Nothing;
    case ECONNRESET:
        return PendingInput::Reset;
    default:
        return PendingInput::Failed;
    }
}
