// When a line reached the receiving socket, from the kernel's own receive stamp, rather than
// when the receiving thread got to run: on loopback the reader is woken onto the writer's
// processor and may wait there until the writer's thread blocks, so a stamp taken after the
// read also counts whatever the sender does after its write.
#pragma once

#include <chrono>
#include <ctime>
#include <sys/socket.h>
#include <sys/types.h>

namespace ArrivalStamp {

using Clock = std::chrono::steady_clock;

// Asks the kernel to stamp what arrives on fd.
inline void enable(int fd)
{
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
}

// recv() that also gives the kernel's arrival stamp of the first byte read on the steady
// clock (the stamp is wall-clock time: it is moved over by the two clocks' offset now), and
// the moment this thread got the bytes. Without a stamp arrival is that moment.
inline ssize_t receive(int fd, char *buffer, size_t size, Clock::time_point *arrival,
                       Clock::time_point *woken = nullptr)
{
    iovec piece{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, 0);
    const Clock::time_point now = Clock::now();
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    if (woken)
        *woken = now;
    *arrival = now;
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); got > 0 && entry;
         entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        __builtin_memcpy(&stamp, CMSG_DATA(entry), sizeof stamp);
        const auto sinceStamp = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                                std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        if (sinceStamp >= Clock::duration::zero())
            *arrival = now - std::chrono::duration_cast<Clock::duration>(sinceStamp);
    }
    return got;
}

} // namespace ArrivalStamp
