// Start-up of the whole program against a bare Qt main window (menu bar, text pane, tool bar,
// status bar), both as whole processes, side by side in alternating rounds. Each process shows
// its window, quits from its first event-loop pass and exits; the time is spawn to exit, the
// memory is the peak resident set the kernel reports for the child.
//
//   bench_startup --program PATH [--baseline PATH] [--rounds R] [--platform offscreen|xcb]
//
// Each program (the baseline is another build, to compare before and after) is copied into a
// fresh folder, so its working folders, ini file and placement (XDG_CONFIG_HOME points there
// too) are its own and never touch the build tree. For xcb run it under
// `xvfb-run -a -s "-screen 0 1280x800x24"`; it then also times each process to its first
// window mapped on the X server.
//
// The same executable is the peer: `bench_startup --peer` builds the bare window. It runs in two
// ways: quitting from the pass its quit timer fires in, which on offscreen comes before the
// window's first expose, so it never paints; and quitting one pass later, the way the program's
// --quit-after runs the first step of its orderly exit, so the first frame is painted as the
// program's is. The first is the figure the earlier runs reported; the second does the same
// work as the program's start-up and is the fair comparison.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef BENCH_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

int runPeer(int argc, char *argv[], bool painted)
{
    QApplication application(argc, argv);
    // Armed at the same point as the program's --quit-after: before the window exists.
    QTimer::singleShot(1, Qt::PreciseTimer, &application, [&application, painted] {
        auto quit = [] {
            QApplication::closeAllWindows();
            QApplication::quit();
        };
        if (painted)
            QTimer::singleShot(0, &application, quit);
        else
            quit();
    });
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    for (const char *title : {"File", "Properties", "Help"}) {
        QMenu *menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QString::fromLatin1(title) + QStringLiteral(" item"));
    }
    auto *pane = new QPlainTextEdit(&window);
    pane->setReadOnly(true);
    window.setCentralWidget(pane);
    QToolBar *toolBar = window.addToolBar(QStringLiteral("Tools"));
    toolBar->addAction(QStringLiteral("Play"));
    toolBar->addAction(QStringLiteral("Stop"));
    window.statusBar()->addWidget(new QLabel(QStringLiteral("Ready"), &window));
    window.resize(740, 490);
    window.show();
    return application.exec();
}

struct Sample
{
    double seconds = 0;
    double firstMapSeconds = -1; // spawn to the first window mapped, where an X server is used
    long peakKiB = 0;
    double cpuSeconds = 0; // user + system
    bool ok = false;
};

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

#ifdef BENCH_HAVE_XCB
// Watches the root window for windows being mapped: the first one after a spawn is the
// child's main window (there is no window manager to map anything else).
class MapWatch
{
public:
    MapWatch()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_fd = xcb_get_file_descriptor(m_connection);
    }
    ~MapWatch() { xcb_disconnect(m_connection); }
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;

    int fd() const { return m_fd; }
    // Reads what has arrived; true when a window was mapped.
    bool mapped()
    {
        bool result = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
                result = true;
            std::free(event);
        }
        return result;
    }

private:
    xcb_connection_t *m_connection = nullptr;
    int m_fd = -1;
};
#else
class MapWatch
{
public:
    int fd() const { return -1; }
    bool mapped() { return false; }
};
#endif

Sample runOnce(const std::vector<std::string> &command, const std::string &folder,
               MapWatch *watch = nullptr)
{
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
    if (watch)
        watch->mapped(); // what an earlier run left
    Sample sample;
    const double start = now();
    const pid_t child = fork();
    if (child < 0)
        return sample;
    if (child == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // Qt's complaints about the missing runtime folder are not what is timed.
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The exit is seen through a process descriptor, so the X events and the exit are waited
    // for together without polling on a clock.
    const int exitFd = watch && watch->fd() >= 0 ? int(syscall(SYS_pidfd_open, child, 0)) : -1;
    if (exitFd >= 0) {
        pollfd fds[2] = {{exitFd, POLLIN, 0}, {watch->fd(), POLLIN, 0}};
        const double deadline = start + 60;
        while (now() < deadline) {
            if (poll(fds, 2, 1000) < 0 && errno != EINTR)
                break;
            if (sample.firstMapSeconds < 0 && watch->mapped())
                sample.firstMapSeconds = now() - start;
            if (fds[0].revents & POLLIN)
                break;
        }
        close(exitFd);
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    sample.seconds = now() - start;
    sample.peakKiB = usage.ru_maxrss;
    sample.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    sample.ok = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Side
{
    std::string name;
    std::vector<std::string> command;
    std::vector<double> ms;
    std::vector<double> kib;
    std::vector<double> cpuMs;
    std::vector<double> firstMapMs;
};

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--peer") == 0)
            return runPeer(argc, argv, false);
        if (std::strcmp(argv[i], "--peer-painted") == 0)
            return runPeer(argc, argv, true);
    }

    std::string program;
    std::string baseline;
    std::string platform = "offscreen";
    int rounds = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--program") == 0)
            program = argv[i + 1];
        else if (std::strcmp(argv[i], "--baseline") == 0)
            baseline = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    }
    if (program.empty()) {
        std::fprintf(stderr,
                     "usage: %s --program PATH [--baseline PATH] [--rounds R] [--platform NAME]\n",
                     argv[0]);
        return 2;
    }

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/bench_startup_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root(pattern);
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);

    std::vector<Side> sides;
    // Each build gets a folder of its own: its working folders and ini file sit beside it.
    auto addProgram = [&](const std::string &name, const std::string &path) {
        const fs::path folder = root / name;
        std::error_code error;
        fs::create_directory(folder, error);
        fs::copy_file(path, folder / "Brevanto_DI", error);
        if (error) {
            std::fprintf(stderr, "cannot copy %s: %s\n", path.c_str(), error.message().c_str());
            return false;
        }
        sides.push_back(
            {name, {(folder / "Brevanto_DI").string(), "--quit-after", "0.001"}, {}, {}, {}, {}});
        return true;
    };
    if (!addProgram("program", program) || (!baseline.empty() && !addProgram("baseline", baseline)))
        return 1;
    const std::string self = fs::canonical("/proc/self/exe").string();
    sides.push_back({"bare paint", {self, "--peer-painted"}, {}, {}, {}, {}});
    sides.push_back({"bare peer", {self, "--peer"}, {}, {}, {}, {}});
    std::unique_ptr<MapWatch> watch;
    if (platform == "xcb")
        watch = std::make_unique<MapWatch>();

    // One untimed run of each warms the page cache and leaves the program's first-run files.
    for (const Side &side : sides)
        runOnce(side.command, root.string());
    for (int round = 0; round < rounds; ++round) {
        // The order turns each round so no side always runs on a cache another one warmed.
        for (size_t step = 0; step < sides.size(); ++step) {
            Side &side = sides[(step + size_t(round)) % sides.size()];
            const Sample sample = runOnce(side.command, root.string(), watch.get());
            if (!sample.ok) {
                std::fprintf(stderr, "%s failed in round %d\n", side.name.c_str(), round);
                return 1;
            }
            side.ms.push_back(sample.seconds * 1000);
            side.kib.push_back(double(sample.peakKiB));
            side.cpuMs.push_back(sample.cpuSeconds * 1000);
            if (sample.firstMapSeconds >= 0)
                side.firstMapMs.push_back(sample.firstMapSeconds * 1000);
        }
    }
    std::error_code error;
    fs::remove_all(root, error);

    const Side &peer = sides.back();
    const Side &paintedPeer = sides[sides.size() - 2];
    std::printf("start-up, %s, %d rounds in turn, medians (min); ratios against the bare peer "
                "that paints its first frame and (after /) the one that quits before it\n",
                platform.c_str(), rounds);
    for (const Side &side : sides) {
        std::printf("  %-10s %7.1f ms (%6.1f)  peak RSS %7.0f KiB  time %.2fx / %.2fx  RSS "
                    "%.2fx / %.2fx\n",
                    side.name.c_str(), median(side.ms),
                    *std::min_element(side.ms.begin(), side.ms.end()), median(side.kib),
                    median(side.ms) / median(paintedPeer.ms), median(side.ms) / median(peer.ms),
                    median(side.kib) / median(paintedPeer.kib),
                    median(side.kib) / median(peer.kib));
    }
    // Min / median / max of each round's ratio against the painting peer of the same round.
    const auto roundRatios = [&](const Side &side, const std::vector<double> Side::*values) {
        std::vector<double> ratios;
        for (size_t i = 0; i < (side.*values).size() && i < (paintedPeer.*values).size(); ++i)
            ratios.push_back((side.*values)[i] / (paintedPeer.*values)[i]);
        std::sort(ratios.begin(), ratios.end());
        return ratios;
    };
    for (const Side &side : sides) {
        const std::vector<double> wall = roundRatios(side, &Side::ms);
        const std::vector<double> cpu = roundRatios(side, &Side::cpuMs);
        std::printf("  %-10s CPU median %6.1f ms; per round against the painting peer: wall "
                    "%.2f / %.2f / %.2f x, CPU %.2f / %.2f / %.2f x (min / median / max)\n",
                    side.name.c_str(), median(side.cpuMs), wall.front(), wall[wall.size() / 2],
                    wall.back(), cpu.front(), cpu[cpu.size() / 2], cpu.back());
    }
    if (peer.firstMapMs.size() == size_t(rounds)) {
        std::printf("  to the first window mapped:\n");
        for (const Side &side : sides) {
            if (side.firstMapMs.size() == size_t(rounds))
                std::printf("  %-10s %7.1f ms  time %.2fx\n", side.name.c_str(),
                            median(side.firstMapMs),
                            median(side.firstMapMs) / median(peer.firstMapMs));
        }
    }
    if (!baseline.empty())
        std::printf("  program against baseline: time %.2fx  RSS %.2fx\n",
                    median(sides[0].ms) / median(sides[1].ms),
                    median(sides[0].kib) / median(sides[1].kib));
    return 0;
}
