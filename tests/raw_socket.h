#pragma once

#include <QtGlobal>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// The few blocking socket calls the tests' own servers make, on POSIX sockets or Winsock, so
// that a fixture reads the same on both systems. A socket is a qintptr, -1 for none.
namespace RawSocket {

// A socket listening on 127.0.0.1 at a port the system picks; -1 when none could be had.
inline qintptr listenOnLoopback(quint16 &port)
{
#if defined(_WIN32)
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return -1;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return -1;
    const auto listener = qintptr(s);
    int length = sizeof(sockaddr_in);
#else
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    socklen_t length = sizeof(sockaddr_in);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
#if defined(_WIN32)
        ::closesocket(SOCKET(listener));
#else
        ::close(listener);
#endif
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Waits up to ms for the socket to be readable (or, with forWriting, writable).
inline bool waitFor(qintptr socket, bool forWriting, int ms)
{
#if defined(_WIN32)
    WSAPOLLFD entry{SOCKET(socket), short(forWriting ? POLLWRNORM : POLLRDNORM), 0};
    return ::WSAPoll(&entry, 1, ms) > 0;
#else
    pollfd entry{int(socket), short(forWriting ? POLLOUT : POLLIN), 0};
    return ::poll(&entry, 1, ms) > 0;
#endif
}

inline qintptr accept(qintptr listener)
{
#if defined(_WIN32)
    const SOCKET s = ::accept(SOCKET(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : qintptr(s);
#else
    return ::accept(int(listener), nullptr, nullptr);
#endif
}

// Bytes taken, or -1; a peer that has gone never ends the process.
inline qint64 send(qintptr socket, const char *data, qint64 size)
{
#if defined(_WIN32)
    return ::send(SOCKET(socket), data, int(size), 0);
#else
    return ::send(int(socket), data, size_t(size), MSG_NOSIGNAL);
#endif
}

inline void shutdown(qintptr socket)
{
#if defined(_WIN32)
    ::shutdown(SOCKET(socket), SD_BOTH);
#else
    ::shutdown(int(socket), SHUT_RDWR);
#endif
}

inline void close(qintptr socket)
{
#if defined(_WIN32)
    ::closesocket(SOCKET(socket));
#else
    ::close(int(socket));
#endif
}

// What waits on the socket, up to size bytes, without waiting for more; -1 when nothing does.
inline qint64 receiveWaiting(qintptr socket, char *data, qint64 size)
{
#if defined(_WIN32)
    if (!waitFor(socket, false, 0))
        return -1;
    return ::recv(SOCKET(socket), data, int(size), 0);
#else
    return ::recv(int(socket), data, size_t(size), MSG_DONTWAIT);
#endif
}

// Why a test of a peer's reset skips under Wine: a reset there reaches the program as an
// orderly close, where Windows reports WSAECONNRESET (10054) itself.
inline constexpr char WineSeesResetAsClose[] =
    "Wine reports a peer's reset as an orderly close, where Windows reports WSAECONNRESET";

// Makes the next close of socket a reset (SO_LINGER 0) instead of an orderly close.
inline void resetOnClose(qintptr socket)
{
    const linger noLinger{1, 0};
#if defined(_WIN32)
    ::setsockopt(SOCKET(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&noLinger),
                 sizeof noLinger);
#else
    ::setsockopt(int(socket), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
#endif
}

} // namespace RawSocket
