// Tick timing of the whole program with its main window shown and repainting, on the real
// 3 s interval. The program (main window, status pane, event log, server link, play list)
// sends to one loopback receiver thread; a bare QTimer and QTcpSocket in a process of their own
// (this tool with --bare) send the same lines to a second receiver, half an interval apart, as
// the baseline. Each receiver stamps every arrival; in acknowledgement mode it answers each
// line with "*" and stamps the moment it answers, and both senders stamp each line's write and
// the moment their handler of the "*" has finished (the steady clock is the system's, so the
// bare process's stamps compare), against the loopback round trip of two bare threads for
// scale. The repaints (UpdateRequest deliveries) are timed. With --heartbeat, a 1 ms
// PreciseTimer on the GUI thread also reports the longest stall; it wakes the measured process
// a thousand times a second, so its run gives the stalls, not the timings.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" bench_gui_ticks [--ticks N] [--mode timer|ack|both]
//       [--line-bytes N] [--heartbeat]
//   bench_gui_ticks --bare PORT ACK LINES   (the baseline's process: ACK 0 or 1, LINES to send)
//
// --line-bytes pads the first of the four play list lines to N bytes (a line of megabytes goes
// out whole while the status pane shows its head).
// Without an X display the window is drawn by the offscreen platform (said in the output).
// 80 ticks take four minutes per mode: run by hand, not from ctest.

#include "app/main_window.h"
#include "app/startup.h"
#include "line_receiver.h"
#include "link/server_link.h"
#include "playlist/playlist_runner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The same play list lines, sent by a bare precise QTimer: 1000 ms to the first line, then the
// interval; in acknowledgement mode the timer waits for "*" as the runner does.
class BareSender : public QObject
{
public:
    BareSender(QStringList lines, int intervalMs, bool acknowledge)
        : m_lines(std::move(lines)), m_intervalMs(intervalMs), m_acknowledge(acknowledge)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &BareSender::tick);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            if (m_socket.readAll() == "*" && m_running) {
                m_timer.start(m_intervalMs);
                handled.push_back(Clock::now());
            }
        });
    }
    bool connectTo(int port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return m_socket.waitForConnected(3000);
    }
    void start()
    {
        m_running = true;
        m_timer.start(1000);
    }
    void stop()
    {
        m_running = false;
        m_timer.stop();
    }

private:
    void tick()
    {
        if (m_acknowledge)
            m_timer.stop();
        else if (m_timer.interval() != m_intervalMs)
            m_timer.setInterval(m_intervalMs);
        m_position = (m_position + 1) % int(m_lines.size());
        const QByteArray bytes = m_lines.at(m_position).toLatin1();
        if (m_socket.write(bytes) == bytes.size())
            writes.push_back(Clock::now());
    }

public:
    std::vector<Clock::time_point> writes;
    std::vector<Clock::time_point> handled;

private:
    QStringList m_lines;
    int m_intervalMs;
    bool m_acknowledge;
    bool m_running = false;
    int m_position = -1;
    QTimer m_timer;
    QTcpSocket m_socket;
};

// Times every repaint of a window (the UpdateRequest that paints and flushes it).
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (event->type() != QEvent::UpdateRequest)
            return QApplication::notify(receiver, event);
        const Clock::time_point start = Clock::now();
        const bool result = QApplication::notify(receiver, event);
        repaints.push_back(ms(Clock::now() - start));
        return result;
    }
    std::vector<double> repaints;
};

struct Summary
{
    double median = 0;
    double max = 0;
    size_t count = 0;
};

Summary summarise(std::vector<double> values)
{
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.max = values.back();
    return s;
}

// Lateness of each line against the schedule counted from the start: 1000 ms, then the
// interval.
std::vector<double> lateness(const std::vector<Clock::time_point> &arrivals,
                             Clock::time_point start, int intervalMs, int ticks)
{
    std::vector<double> result;
    for (size_t k = 0; k < arrivals.size() && int(k) < ticks; ++k)
        result.push_back(ms(arrivals[k] - start) - 1000.0 - double(k) * intervalMs);
    return result;
}

// "*" answered -> next line arrived, minus the interval.
std::vector<double> turnaround(const LineReceiver &receiver, int intervalMs, int ticks)
{
    std::vector<double> result;
    const auto &arrivals = receiver.arrivals();
    const auto &answers = receiver.answers();
    for (size_t k = 0; k + 1 < arrivals.size() && k < answers.size() && int(k) + 1 < ticks; ++k)
        result.push_back(ms(arrivals[k + 1] - answers[k]) - intervalMs);
    return result;
}

// Each "*" handled -> back to the write of the line before it.
std::vector<double> writeToHandled(const std::vector<Clock::time_point> &writes,
                                   const std::vector<Clock::time_point> &handled)
{
    std::vector<double> result;
    size_t w = 0;
    for (const Clock::time_point done : handled) {
        while (w + 1 < writes.size() && writes[w + 1] <= done)
            ++w;
        if (w < writes.size() && writes[w] <= done)
            result.push_back(ms(done - writes[w]));
    }
    return result;
}

// Median round trip of one byte between two bare threads over loopback TCP.
double loopbackRoundTripMs()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (listener >= 0)
            close(listener);
        return -1;
    }
    std::thread echo([listener] {
        const int peer = accept(listener, nullptr, nullptr);
        char byte = 0;
        while (peer >= 0 && recv(peer, &byte, 1, 0) == 1 &&
               send(peer, &byte, 1, MSG_NOSIGNAL) == 1) {
        }
        if (peer >= 0)
            close(peer);
    });
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    std::vector<double> trips;
    if (client >= 0 &&
        connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char byte = 'x';
        for (int i = 0; i < 1000; ++i) {
            const Clock::time_point start = Clock::now();
            if (send(client, &byte, 1, MSG_NOSIGNAL) != 1 || recv(client, &byte, 1, 0) != 1)
                break;
            trips.push_back(ms(Clock::now() - start));
        }
    }
    if (client >= 0)
        close(client); // ends the echo thread's loop
    echo.join();
    close(listener);
    if (trips.empty())
        return -1;
    std::sort(trips.begin(), trips.end());
    return trips[trips.size() / 2];
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

constexpr int IntervalMs = 3000;

QStringList playListLines(int lineBytes)
{
    QStringList lines{
        QStringLiteral("1,2026,GEN,Statewide,Precincts Reporting,0412,1287"),
        QStringLiteral("3,2026,GEN,Senate,District 12,Okafor,12044,Lindqvist,11876"),
        QStringLiteral("4,2026,GEN,Governor,\"Harbor County\",Alvarez,48211,Brennan,45903"),
        QStringLiteral("5,2026,GEN,Measure 4,Statewide,Yes,802113,No,790004")};
    if (lineBytes > lines.first().size())
        lines.first() += QLatin1Char(',') + QString(lineBytes - lines.first().size() - 1, 'x');
    return lines;
}

qint64 stampNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Clock::time_point fromStamp(qint64 ns)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// The baseline's own process: sends count lines, then prints its stamps ("s" start, "w" write,
// "h" "*" handled, nanoseconds of the steady clock) and ends.
int bareProcess(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int port = args.value(2).toInt();
    const bool acknowledge = args.value(3) == QLatin1String("1");
    const int count = std::max(1, args.value(4).toInt());
    BareSender bare(playListLines(args.value(5).toInt()), IntervalMs, acknowledge);
    if (!bare.connectTo(port))
        return 1;
    const Clock::time_point start = Clock::now();
    bare.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        if (int(bare.writes.size()) >= count)
            app.quit();
    });
    check.start(IntervalMs / 4);
    QTimer::singleShot((count + 10) * IntervalMs, &app, [&] { app.exit(1); });
    const int status = app.exec();
    bare.stop();
    std::printf("s %lld\n", static_cast<long long>(stampNs(start)));
    for (const Clock::time_point t : bare.writes)
        std::printf("w %lld\n", static_cast<long long>(stampNs(t)));
    for (const Clock::time_point t : bare.handled)
        std::printf("h %lld\n", static_cast<long long>(stampNs(t)));
    return status;
}

int runMode(TimingApplication &app, bool acknowledge, int ticks, int lineBytes, bool withHeartbeat)
{
    const QStringList lines = playListLines(lineBytes);

    QTemporaryDir appFolder;
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    LineReceiver programReceiver(acknowledge);
    LineReceiver bareReceiver(acknowledge);
    if (programReceiver.port() == 0 || bareReceiver.port() == 0) {
        std::fprintf(stderr, "no free loopback port below 10000\n");
        return 1;
    }
    const auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        QFile file(appFolder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    };
    if (!writeFile(QStringLiteral("Brevanto_DI.ini"),
                   QStringLiteral("[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=%1\r\nEnable=1\r\n"
                                  "[PlayList]\r\nInterval=3\r\nWaitACK=%2\r\n")
                       .arg(programReceiver.port())
                       .arg(acknowledge ? 1 : 0)
                       .toLatin1()) ||
        !writeFile(PlayListRunner::PlayListFileName,
                   lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n")) {
        std::fprintf(stderr, "cannot write the settings or the play list\n");
        return 1;
    }

    app.repaints.clear();
    Program program(appFolder.path());
    MainWindow *window = program.mainWindow.get();
    PlaySession *session = program.session.get();
    program.start();
    if (!waitUntil([&] { return window->startUpDone() && session->serverConnected(); }, 10000)) {
        std::fprintf(stderr, "the program did not start or connect\n");
        return 1;
    }
    waitUntil([] { return false; }, 500); // let the first repaints settle

    // commandSent comes right after the write (and its log line); this handler of the "*" runs
    // after the program's own.
    std::vector<Clock::time_point> programWrites;
    std::vector<Clock::time_point> programHandled;
    QObject::connect(session->primaryLink(), &ServerLink::commandSent, &app,
                     [&] { programWrites.push_back(Clock::now()); });
    QObject::connect(session->primaryLink(), &ServerLink::acknowledgementReceived, &app,
                     [&] { programHandled.push_back(Clock::now()); });
    // Where a line's lateness comes from: the interval timer itself, then the tick's work up
    // to the write.
    std::vector<double> timerLateness;
    std::vector<Clock::time_point> tickStarts;
    QObject::connect(&session->runner(), &PlayListRunner::ticked, &app, [&](qint64 latenessUs) {
        tickStarts.push_back(Clock::now());
        timerLateness.push_back(double(latenessUs) / 1000.0);
    });

    std::vector<double> gaps;
    gaps.reserve(size_t(ticks) * IntervalMs + 10000);
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    Clock::time_point lastBeat = Clock::now();
    QObject::connect(&heartbeat, &QTimer::timeout, &app, [&] {
        const Clock::time_point now = Clock::now();
        gaps.push_back(ms(now - lastBeat));
        lastBeat = now;
    });
    const size_t repaintsBefore = app.repaints.size();
    lastBeat = Clock::now();
    if (withHeartbeat)
        heartbeat.start(1);

    const Clock::time_point programStart = Clock::now();
    window->startPlayList();
    // Half an interval later, so that the two never send at the same moment.
    waitUntil([] { return false; }, IntervalMs / 2);
    QProcess bareProcess;
    bareProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bareProcess.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--bare"), QString::number(bareReceiver.port()),
                       QString::number(acknowledge ? 1 : 0), QString::number(ticks),
                       QString::number(lineBytes)});

    const bool finished =
        waitUntil([&] { return programReceiver.lines() >= ticks && bareReceiver.lines() >= ticks; },
                  (ticks + 10) * IntervalMs);
    heartbeat.stop();
    if (!bareProcess.waitForFinished(IntervalMs * 2))
        bareProcess.kill();
    Clock::time_point bareStart;
    std::vector<Clock::time_point> bareWrites;
    std::vector<Clock::time_point> bareHandled;
    for (const QByteArray &stamp : bareProcess.readAllStandardOutput().split('\n')) {
        const Clock::time_point t = fromStamp(stamp.mid(2).toLongLong());
        if (stamp.startsWith("s "))
            bareStart = t;
        else if (stamp.startsWith("w "))
            bareWrites.push_back(t);
        else if (stamp.startsWith("h "))
            bareHandled.push_back(t);
    }
    window->stopPlayList();
    programReceiver.stop();
    bareReceiver.stop();
    program.shutdown();
    if (!finished)
        std::fprintf(stderr, "warning: the run ended before %d lines each (program %d, bare %d)\n",
                     ticks, programReceiver.lines(), bareReceiver.lines());

    const std::vector<double> repaints(app.repaints.begin() + qsizetype(repaintsBefore),
                                       app.repaints.end());
    const Summary paint = summarise(repaints);
    const Summary beat = summarise(gaps);
    std::printf("\nmode %s: %d lines each, interval %d ms, longest line %lld bytes\n",
                acknowledge ? "acknowledgement" : "timer", ticks, IntervalMs,
                static_cast<long long>(lines.first().size()));
    std::printf("                                         median      max   (ms)\n");
    if (acknowledge) {
        const Summary p = summarise(turnaround(programReceiver, IntervalMs, ticks));
        const Summary b = summarise(turnaround(bareReceiver, IntervalMs, ticks));
        std::printf("'*' -> next line - interval, program  %8.3f %8.3f   (%zu)\n", p.median, p.max,
                    p.count);
        std::printf("'*' -> next line - interval, bare     %8.3f %8.3f   (%zu)\n", b.median, b.max,
                    b.count);
        const Summary pw = summarise(writeToHandled(programWrites, programHandled));
        const Summary bw = summarise(writeToHandled(bareWrites, bareHandled));
        std::printf("line written -> '*' handled, program  %8.3f %8.3f   (%zu)\n", pw.median,
                    pw.max, pw.count);
        std::printf("line written -> '*' handled, bare     %8.3f %8.3f   (%zu)\n", bw.median,
                    bw.max, bw.count);
        std::printf("loopback round trip, two bare threads %8.3f\n", loopbackRoundTripMs());
    } else {
        const Summary p =
            summarise(lateness(programReceiver.arrivals(), programStart, IntervalMs, ticks));
        const Summary b =
            summarise(lateness(bareReceiver.arrivals(), bareStart, IntervalMs, ticks));
        std::printf("tick lateness, program                %8.3f %8.3f   (%zu)\n", p.median, p.max,
                    p.count);
        std::printf("tick lateness, bare QTimer            %8.3f %8.3f   (%zu)\n", b.median, b.max,
                    b.count);
    }
    std::vector<double> tickToWrite;
    for (size_t k = 0; k < tickStarts.size() && k < programWrites.size(); ++k)
        tickToWrite.push_back(ms(programWrites[k] - tickStarts[k]));
    const Summary own = summarise(timerLateness);
    const Summary work = summarise(tickToWrite);
    std::printf("  of which the interval timer, program %8.3f %8.3f   (%zu)\n", own.median, own.max,
                own.count);
    std::printf("  and the tick up to the write         %8.3f %8.3f   (%zu)\n", work.median,
                work.max, work.count);
    if (withHeartbeat)
        std::printf("GUI heartbeat gap (1 ms timer)        %8.3f %8.3f   (%zu)\n", beat.median,
                    beat.max, beat.count);
    std::printf("window repaint (UpdateRequest)        %8.3f %8.3f   (%zu)\n", paint.median,
                paint.max, paint.count);
    std::fflush(stdout);
    return finished ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 5 && std::strcmp(argv[1], "--bare") == 0)
        return bareProcess(argc, argv);
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (!display && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    applyVisualStyle(app, nullptr);
    int ticks = 80;
    int lineBytes = 0;
    QString mode = QStringLiteral("both");
    const QStringList args = app.arguments();
    const bool withHeartbeat = args.contains(QStringLiteral("--heartbeat"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--ticks"))
            ticks = std::max(3, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--mode"))
            mode = args[i + 1];
        else if (args[i] == QLatin1String("--line-bytes"))
            lineBytes = std::max(0, args[i + 1].toInt());
    }
    std::printf("platform %s%s, %u cores\n", qPrintable(QGuiApplication::platformName()),
                display ? qPrintable(QStringLiteral(" (DISPLAY ") +
                                     qEnvironmentVariable("DISPLAY") + QStringLiteral(")"))
                        : " (no X display: offscreen)",
                std::thread::hardware_concurrency());
    std::fflush(stdout);
    int status = 0;
    if (mode != QLatin1String("ack"))
        status |= runMode(app, false, ticks, lineBytes, withHeartbeat);
    if (mode != QLatin1String("timer"))
        status |= runMode(app, true, ticks, lineBytes, withHeartbeat);
    return status;
}
