// Acknowledgement turnaround, whole process against whole process: the built program plays a
// list in acknowledgement mode (its window shown, so the status pane paints) to a loopback
// server that answers every line with "*"; the limit does the same side by side: a blocking
// native client in a process of its own (bench_limit_peers acks) that reads the "*", waits on a
// timerfd until the interval after it (an absolute deadline) and writes the next line. A shell
// loop (read the "*", sleep, write) runs too, as a footnote: its forked sleep costs
// milliseconds by construction. Reports, per "*", the time from its write to the next line's
// arrival (the kernel's receive stamp, see arrival_stamp.h; the server thread's own read is
// reported beside it) minus the interval, and the loopback round trip for scale.
//
//   bench_ack_turnaround [--acks N] [--interval S] [--answer-after MS] [--program PATH]
//
// --answer-after holds each "*" back that long after its line arrived (0: at once), which shows
// how much of the turnaround is work the program does right after a send.
//
// The program runs under the platform QT_QPA_PLATFORM names (offscreen when unset).

#include "arrival_stamp.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A loopback listener on a port the settings' port field can hold (below 10000).
int listenBelow10000(quint16 *port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    const int start = 2000 + int(::getpid() % 7000);
    for (int i = 0; i < 7999; ++i) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(2000 + (start - 2000 + i) % 7999));
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0) {
            *port = ntohs(address.sin_port);
            return listener;
        }
    }
    ::close(listener);
    return -1;
}

// Accepts one client and answers each line with "*", stamping the answer and the next line's
// arrival. Bytes that come within half an interval of an answer belong to the line before
// (a line split across reads, or a follow-up) and get no second answer. Every wait is bounded.
class AckServer
{
public:
    AckServer(int acks, double intervalMs, int answerAfterMs)
        : m_acks(acks), m_intervalMs(intervalMs), m_answerAfterMs(answerAfterMs)
    {
        m_listener = listenBelow10000(&m_port);
        if (m_listener >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~AckServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    AckServer(const AckServer &) = delete;
    AckServer &operator=(const AckServer &) = delete;

    quint16 port() const { return m_port; }
    // Waits for the server to finish, then returns each answer's turnaround minus the interval.
    std::vector<double> excess()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_excess;
    }
    // The same to the moment the server's thread read the line; valid after excess().
    const std::vector<double> &wokenExcess() const { return m_wokenExcess; }

private:
    bool readable(int fd, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs && !m_stop; waited += 100) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 100) > 0)
                return true;
        }
        return false;
    }

    void run()
    {
        const int boundMs = int(m_intervalMs) * 3 + 30000;
        if (!readable(m_listener, boundMs))
            return;
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0)
            return;
        const int one = 1;
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ArrivalStamp::enable(peer);
        bool answered = false;
        Clock::time_point answer;
        char buffer[4096];
        while (int(m_excess.size()) < m_acks && readable(peer, boundMs)) {
            Clock::time_point arrival;
            Clock::time_point woken;
            const ssize_t got =
                ArrivalStamp::receive(peer, buffer, sizeof buffer, &arrival, &woken);
            if (got <= 0)
                break;
            if (answered && msBetween(answer, arrival) < m_intervalMs / 2)
                continue;
            if (answered) {
                m_excess.push_back(msBetween(answer, arrival) - m_intervalMs);
                m_wokenExcess.push_back(msBetween(answer, woken) - m_intervalMs);
            }
            if (m_answerAfterMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_answerAfterMs));
            if (::send(peer, "*", 1, MSG_NOSIGNAL) != 1)
                break;
            answer = Clock::now();
            answered = true;
        }
        // Open until the client goes, so that it sees no close during the run.
        while (readable(peer, 5000) && ::recv(peer, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(peer);
    }

    const int m_acks;
    const double m_intervalMs;
    const int m_answerAfterMs;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<double> m_excess;
    std::vector<double> m_wokenExcess;
};

// Median loopback round trip of one byte, for scale.
double loopbackRoundTripMs()
{
    quint16 port = 0;
    const int listener = listenBelow10000(&port);
    if (listener < 0)
        return -1;
    std::thread echo([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char byte = 0;
        while (peer >= 0 && ::recv(peer, &byte, 1, 0) == 1 &&
               ::send(peer, &byte, 1, MSG_NOSIGNAL) == 1) {
        }
        if (peer >= 0)
            ::close(peer);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::vector<double> trips;
    if (::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char byte = 'x';
        for (int i = 0; i < 1000; ++i) {
            const Clock::time_point start = Clock::now();
            if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(client, &byte, 1, 0) != 1)
                break;
            trips.push_back(msBetween(start, Clock::now()));
        }
    }
    ::close(client);
    echo.join();
    ::close(listener);
    if (trips.empty())
        return -1;
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

struct Figures
{
    int count = 0;
    double median = 0;
    double max = 0;
};

Figures summarise(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {int(values.size()), values[values.size() / 2], values.back()};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int acks = 20;
    int intervalSeconds = 3; // the smallest the settings allow
    int answerAfterMs = 0;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../Brevanto_DI");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--acks"))
            acks = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--interval"))
            intervalSeconds = std::max(3, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--answer-after"))
            answerAfterMs = std::max(0, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--program"))
            program = args[i + 1];
    }
    const double intervalMs = intervalSeconds * 1000.0;

    // The program in an application folder of its own, as an operator would set it up.
    QTemporaryDir folder;
    QTemporaryDir config;
    const QString copy = folder.filePath(QStringLiteral("Brevanto_DI"));
    if (!folder.isValid() || !config.isValid() || !QFile::copy(program, copy)) {
        std::fprintf(stderr, "cannot copy the program from %s\n", qPrintable(program));
        return 1;
    }
    AckServer programServer(acks, intervalMs, answerAfterMs);
    AckServer loopServer(acks, intervalMs, answerAfterMs);
    AckServer limitServer(acks, intervalMs, answerAfterMs);
    if (programServer.port() == 0 || loopServer.port() == 0 || limitServer.port() == 0) {
        std::fprintf(stderr, "no loopback port below 10000\n");
        return 1;
    }
    const QByteArray settings =
        "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(programServer.port()) +
        "\r\nEnable=1\r\n[PlayList]\r\nInterval=" + QByteArray::number(intervalSeconds) +
        "\r\nWaitACK=1\r\n";
    const QByteArray line = "1,2026,GEN,Statewide,Precincts Reporting,0412,1287";
    if (!writeFile(folder.filePath(QStringLiteral("Brevanto_DI.ini")), settings) ||
        !writeFile(folder.filePath(QStringLiteral("_Election_Playlist.txt")),
                   line + "\r\n" + line + "\r\n" + line + "\r\n")) {
        std::fprintf(stderr, "cannot write the application folder\n");
        return 1;
    }

    const int runSeconds = (acks + 3) * intervalSeconds + 5;
    QProcess brevanto;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    brevanto.setProcessEnvironment(environment);
    brevanto.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The run report's tick deviation is the interval timer's own lateness: what of the
    // turnaround is the timer, and what is the handling around it.
    const QString reportPath = folder.filePath(QStringLiteral("report.json"));
    brevanto.start(copy, {QStringLiteral("--play"), QStringLiteral("--quit-after"),
                          QString::number(runSeconds), QStringLiteral("--report"), reportPath});

    // The peer: bash's /dev/tcp, one line, then per "*" a sleep of the interval and a line.
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; printf '%2' >&3; "
                                "for i in $(seq %3); do read -r -n1 -u3 c || exit; sleep %4; "
                                "printf '%2' >&3; done")
                     .arg(loopServer.port())
                     .arg(QString::fromLatin1(line))
                     .arg(acks)
                     .arg(intervalSeconds)});

    QProcess limit;
    limit.setProcessChannelMode(QProcess::ForwardedChannels);
    limit.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_limit_peers"),
                {QStringLiteral("acks"), QString::number(limitServer.port()),
                 QString::fromLatin1(line), QString::number(acks),
                 QString::number(qint64(intervalMs))});

    const Figures ofProgram = summarise(programServer.excess());
    const Figures ofLoop = summarise(loopServer.excess());
    const Figures ofLimit = summarise(limitServer.excess());
    limit.waitForFinished(10000);
    if (limit.state() != QProcess::NotRunning)
        limit.kill();
    brevanto.waitForFinished((runSeconds + 15) * 1000);
    shell.waitForFinished(10000);
    if (shell.state() != QProcess::NotRunning)
        shell.kill();
    const double roundTrip = loopbackRoundTripMs();

    std::printf("%d acknowledgements at %d s, each %d ms after its line, platform %s, %d cores\n",
                acks, intervalSeconds, answerAfterMs,
                qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"))),
                int(std::thread::hardware_concurrency()));
    std::printf("\"*\" written -> next line arrives (the kernel's receive stamp), minus the "
                "interval:\n");
    std::printf("  program:    %d answers, median %+.3f ms, max %+.3f ms\n", ofProgram.count,
                ofProgram.median, ofProgram.max);
    std::printf("  limit (blocking client, timerfd): %d answers, median %+.3f ms, max %+.3f ms\n",
                ofLimit.count, ofLimit.median, ofLimit.max);
    if (ofLimit.median > 0)
        std::printf("  program / limit: median %.2f x, max %+.3f ms over the limit's\n",
                    ofProgram.median / ofLimit.median, ofProgram.max - ofLimit.max);
    std::printf("  (footnote) shell loop: %d answers, median %+.3f ms, max %+.3f ms\n",
                ofLoop.count, ofLoop.median, ofLoop.max);
    // The server's thread may wait on the writer's processor until the writer blocks: so it
    // counts what the sender does after its write, which never delays the bytes.
    const Figures wokenProgram = summarise(programServer.wokenExcess());
    const Figures wokenLimit = summarise(limitServer.wokenExcess());
    std::printf("  to the server thread's read instead: program median %+.3f ms, max %+.3f ms; "
                "limit median %+.3f ms, max %+.3f ms\n",
                wokenProgram.median, wokenProgram.max, wokenLimit.median, wokenLimit.max);
    QFile reportFile(reportPath);
    if (reportFile.open(QIODevice::ReadOnly)) {
        const QJsonObject ticks = QJsonDocument::fromJson(reportFile.readAll())
                                      .object()
                                      .value(QStringLiteral("tickDeviationMs"))
                                      .toObject();
        std::printf("  of which the program's interval timer was late (run report): median "
                    "%.3f ms, max %.3f ms over %d ticks\n",
                    ticks.value(QStringLiteral("median")).toDouble(),
                    ticks.value(QStringLiteral("max")).toDouble(),
                    ticks.value(QStringLiteral("count")).toInt());
    }
    std::printf("loopback round trip, median: %.3f ms\n", roundTrip);
    return ofProgram.count == acks ? 0 : 1;
}
