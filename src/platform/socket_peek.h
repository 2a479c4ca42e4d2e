#pragma once

#include <QtGlobal>

// What a connected non-blocking socket holds for its reader, seen without taking anything from
// it: bytes, nothing yet, the peer's orderly close, or a reset (the system's own ECONNRESET, or
// Winsock's 10054 and 10053).
enum class SocketPending { Bytes, Nothing, Closed, Reset, Failed };
SocketPending peekSocket(qintptr descriptor);
