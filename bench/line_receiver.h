// A loopback receiver thread for the tick benchmarks: it accepts one connection on 127.0.0.1
// (a port below 10000, which the settings' port field takes) and stamps every line that
// arrives; answers each with "*" when asked to.
#pragma once

#include "arrival_stamp.h"

#include <QtGlobal>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class LineReceiver
{
public:
    using Clock = std::chrono::steady_clock;

    // Nothing frames a line: a piece that follows the previous one within sameLineGap belongs to
    // the same line (a line of megabytes arrives in many pieces); a zero gap makes every piece
    // a line.
    explicit LineReceiver(bool acknowledge,
                          std::chrono::milliseconds sameLineGap = std::chrono::milliseconds(100))
        : m_acknowledge(acknowledge), m_sameLineGap(sameLineGap)
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        const int first = 2000 + int(getpid() % 7000);
        for (int i = 0; i < 7999 && m_port == 0; ++i) {
            const int port = 2000 + (first - 2000 + i) % 7999;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(port));
            if (bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                m_port = port;
        }
        listen(m_listener, 1);
        m_thread = std::thread([this] { run(); });
    }
    ~LineReceiver()
    {
        stop();
        close(m_listener);
    }
    int port() const { return m_port; }
    int lines() const { return m_lines.load(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Valid after stop(). Each line's arrival at the socket (the kernel's stamp), and when
    // this thread read it.
    const std::vector<Clock::time_point> &arrivals() const { return m_arrivals; }
    const std::vector<Clock::time_point> &wokenArrivals() const { return m_wokenArrivals; }
    const std::vector<Clock::time_point> &answers() const { return m_answers; }

private:
    void run()
    {
        int peer = -1;
        while (!m_stop && peer < 0) {
            pollfd fd{m_listener, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0)
                peer = accept(m_listener, nullptr, nullptr);
        }
        if (peer >= 0)
            ArrivalStamp::enable(peer);
        char buffer[65536];
        while (!m_stop && peer >= 0) {
            pollfd fd{peer, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            Clock::time_point now;
            Clock::time_point woken;
            const ssize_t got = ArrivalStamp::receive(peer, buffer, sizeof buffer, &now, &woken);
            if (got <= 0)
                break;
            const bool sameLine = m_lastPiece && now - *m_lastPiece < m_sameLineGap;
            m_lastPiece = now;
            if (sameLine)
                continue;
            m_arrivals.push_back(now);
            m_wokenArrivals.push_back(woken);
            if (m_acknowledge) {
                m_answers.push_back(Clock::now());
                send(peer, "*", 1, MSG_NOSIGNAL);
            }
            ++m_lines;
        }
        if (peer >= 0)
            close(peer);
    }

    bool m_acknowledge;
    std::chrono::milliseconds m_sameLineGap;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lines{0};
    std::thread m_thread;
    std::optional<Clock::time_point> m_lastPiece;
    std::vector<Clock::time_point> m_arrivals;
    std::vector<Clock::time_point> m_wokenArrivals;
    std::vector<Clock::time_point> m_answers;
};
