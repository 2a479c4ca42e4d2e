#pragma once

#include <QtGlobal>

// What a connected socket's descriptor holds for its reader, seen without taking anything from
// it. This is where a reset by the server is told apart from an orderly close: Qt folds both into
// one RemoteHostClosedError, so ClientSocket asks the descriptor itself before Qt reads. One
// implementation per platform (socket_peek_posix.cpp).
enum class PendingInput {
    Bytes,   // at least one byte waits
    Nothing, // no byte waits, the connection is open
    Closed,  // the server closed the connection in order
    Reset,   // the server reset the connection
    Failed,  // the descriptor is gone or the look failed otherwise
};

PendingInput peekPendingInput(qintptr descriptor);
