// CPU and wake-ups of the whole program while it plays, window shown, against a bare window
// that paints the same three status lines every 3 s. Each contender is a process of its own,
// started in turn round after round; after a settling time its threads' CPU time (schedstat,
// in nanoseconds) and their voluntary context switches (each one a sleep that ended in a
// wake-up) are read from /proc, and read again a measuring window later, so start-up is not in
// the figures. The program plays a four-line list at the 3 s interval, without waiting for
// acknowledgements, to a loopback receiver here that reads and discards; the bare window is
// this tool with --peer: a main window holding a plain text box with both scroll bars always
// shown, as the status pane has them, that keeps 24 lines.
//
//   bench_play_cpu --program PATH [--program PATH2] [--rounds N] [--seconds S] [--settle S]
//   bench_play_cpu --peer       (the bare window's process; runs until it is ended)
//
// The platform is the environment's: QT_QPA_PLATFORM=offscreen, or an X server (xvfb-run).
// With two programs (say, two builds side by side) each gets its own figures and ratios.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "whole_process.h"

namespace {

struct Sample
{
    double cpuMs = 0;
    double wakeUps = 0;
    bool ok = false;
};

// The process's CPU time and voluntary switches, summed over the threads it has now.
Sample sampleProcess(qint64 pid)
{
    Sample sample;
    const QString root = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList tasks = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile schedstat(root + u'/' + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            sample.cpuMs += schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
        QFile status(root + u'/' + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                sample.wakeUps += line.mid(24).trimmed().toDouble();
        }
    }
    sample.ok = !tasks.isEmpty();
    return sample;
}

void waitFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The bare window: three status lines every 3 s, the first 1 s after start, as Play does.
int peerProcess(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *pane = new QPlainTextEdit(&window);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setUndoRedoEnabled(false);
    pane->setMaximumBlockCount(24);
    window.setCentralWidget(pane);
    window.resize(800, 500);
    window.show();
    QTimer tick;
    int line = 0;
    QObject::connect(&tick, &QTimer::timeout, pane, [&] {
        tick.setInterval(3000);
        const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss:zzz"));
        ++line;
        pane->appendPlainText(stamp + QStringLiteral(":  STATUS - DATA SENT: %1,GEN,A").arg(line));
        pane->appendPlainText(stamp + QStringLiteral(":  STATUS - sub_TD_send_to_server: sent"));
        pane->appendPlainText(stamp + QStringLiteral(":  STATUS - Line %1 of 4").arg(line % 4));
    });
    tick.start(1000);
    return app.exec();
}

struct Contender
{
    QString name;
    QString program; // empty: the bare window
    std::vector<double> cpuPerSecond, wakeUpsPerSecond;
};

// Copies program into a folder of its own with settings and a play list for port.
bool prepareFolder(const QTemporaryDir &folder, const QString &program, quint16 port)
{
    const QString copy = folder.filePath(QStringLiteral("Brevanto_DI"));
    if (!QFile::copy(program, copy))
        return false;
    QFile settings(folder.filePath(QStringLiteral("Brevanto_DI.ini")));
    QFile list(folder.filePath(QStringLiteral("_Election_Playlist.txt")));
    return settings.open(QIODevice::WriteOnly) &&
           settings.write(
               "[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=" + QByteArray::number(port) +
               "\r\nEnable=1\r\n[PlayList]\r\nInterval=3\r\nWaitACK=0\r\n") > 0 &&
           list.open(QIODevice::WriteOnly) &&
           list.write("7,GEN,A\r\n8,GEN,B\r\n7,GEN,C\r\n8,GEN,D\r\n") > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--peer") == 0)
        return peerProcess(argc, argv);
    QCoreApplication app(argc, argv);
    std::vector<Contender> contenders;
    int rounds = 15;
    int seconds = 12;
    int settle = 26; // 8 ticks: the pane is full, and its scroll bars' ranges stay
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--program")) {
            const QString &path = args[++i];
            contenders.push_back(
                {QStringLiteral("program %1").arg(contenders.size() + 1), path, {}, {}});
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = args[++i].toInt();
        } else if (args[i] == QLatin1String("--seconds")) {
            seconds = args[++i].toInt();
        } else if (args[i] == QLatin1String("--settle")) {
            settle = args[++i].toInt();
        }
    }
    if (contenders.empty() || rounds < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: bench_play_cpu --program PATH [--program PATH2] "
                             "[--rounds N] [--seconds S] [--settle S]\n");
        return 2;
    }
    contenders.push_back({QStringLiteral("bare window"), QString(), {}, {}});

    // The receiver: reads and discards whatever the programs send.
    // On a port the settings can hold (2000 to 9999).
    QTcpServer receiver;
    for (int port = 2000 + int(QCoreApplication::applicationPid() % 7000), tries = 0;
         tries < 7999 && !receiver.isListening(); ++tries, port = 2000 + (port - 1999) % 7999)
        receiver.listen(QHostAddress::LocalHost, quint16(port));
    if (!receiver.isListening()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    QObject::connect(&receiver, &QTcpServer::newConnection, &receiver, [&receiver] {
        while (QTcpSocket *socket = receiver.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    // Every round runs all contenders at the same moment, each started in a turn of its own
    // order, so that the machine's load at that moment weighs on all of them alike.
    for (int round = 0; round < rounds; ++round) {
        const size_t n = contenders.size();
        std::vector<std::unique_ptr<QTemporaryDir>> folders;
        std::vector<std::unique_ptr<QProcess>> processes(n);
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (k + size_t(round)) % n;
            const Contender &c = contenders[i];
            for (int j = 0; j < 3; ++j)
                folders.push_back(std::make_unique<QTemporaryDir>());
            const QTemporaryDir &folder = *folders[folders.size() - 3];
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                               folders[folders.size() - 2]->path());
            environment.insert(QStringLiteral("XDG_DATA_HOME"), folders.back()->path());
            process->setProcessEnvironment(environment);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->setStandardOutputFile(QProcess::nullDevice());
            if (c.program.isEmpty()) {
                process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
            } else {
                if (!prepareFolder(folder, c.program, receiver.serverPort())) {
                    std::fprintf(stderr, "cannot prepare %s\n", qPrintable(c.program));
                    return 1;
                }
                process->start(folder.filePath(QStringLiteral("Brevanto_DI")),
                               {QStringLiteral("--play")});
            }
            if (!process->waitForStarted()) {
                std::fprintf(stderr, "%s did not start\n", qPrintable(c.name));
                return 1;
            }
            processes[i] = std::move(process);
        }
        waitFor(settle * 1000);
        std::vector<Sample> before(n), after(n);
        for (size_t i = 0; i < n; ++i)
            before[i] = sampleProcess(processes[i]->processId());
        QElapsedTimer clock;
        clock.start();
        waitFor(seconds * 1000);
        for (size_t i = 0; i < n; ++i)
            after[i] = sampleProcess(processes[i]->processId());
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        for (size_t i = 0; i < n; ++i) {
            ::kill(pid_t(processes[i]->processId()), SIGTERM);
            if (!processes[i]->waitForFinished(10000)) {
                processes[i]->kill();
                processes[i]->waitForFinished();
            }
            Contender &c = contenders[i];
            if (!before[i].ok || !after[i].ok) {
                std::fprintf(stderr, "%s ended early\n", qPrintable(c.name));
                return 1;
            }
            c.cpuPerSecond.push_back((after[i].cpuMs - before[i].cpuMs) / elapsed);
            c.wakeUpsPerSecond.push_back((after[i].wakeUps - before[i].wakeUps) / elapsed);
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    const Contender &peer = contenders.back();
    std::printf("CPU while playing, %d rounds of %d s (after %d s), min / median / max\n", rounds,
                seconds, settle);
    for (const Contender &c : contenders) {
        std::printf("%-12s CPU %s ms/s, wake-ups %s /s\n", qPrintable(c.name),
                    spread(c.cpuPerSecond, "%.3f").constData(),
                    spread(c.wakeUpsPerSecond, "%.1f").constData());
        if (c.program.isEmpty())
            continue;
        std::vector<double> cpuRatio, wakeRatio;
        for (size_t i = 0; i < c.cpuPerSecond.size(); ++i) {
            cpuRatio.push_back(c.cpuPerSecond[i] / peer.cpuPerSecond[i]);
            wakeRatio.push_back(c.wakeUpsPerSecond[i] / peer.wakeUpsPerSecond[i]);
        }
        std::printf("%-12s / bare window: CPU %s, wake-ups %s\n", qPrintable(c.name),
                    spread(cpuRatio).constData(), spread(wakeRatio).constData());
    }
    return 0;
}
