// Start-up of the whole program against a bare Qt main window (menu bar, text pane, tool bar,
// status bar), both as whole processes, side by side in alternating rounds. Each process shows
// its window, quits from its first event-loop pass and exits; the time is spawn to exit, the
// memory is the peak resident set the kernel reports for the child.
//
//   bench_startup --program PATH [--rounds R] [--platform offscreen|xcb]
//
// The program is copied into a fresh folder, so its working folders, ini file and placement
// (XDG_CONFIG_HOME points there too) are the first run's and never touch the build tree. For
// xcb run it under `xvfb-run -s "-screen 0 1280x800x24"`.
//
// The same executable is the peer: `bench_startup --peer` builds the bare window.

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
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int runPeer(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Armed at the same point as the program's --quit-after: before the window exists.
    QTimer::singleShot(1, Qt::PreciseTimer, &application, [] {
        QApplication::closeAllWindows();
        QApplication::quit();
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
    long peakKiB = 0;
    bool ok = false;
};

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Sample runOnce(const std::vector<std::string> &command, const std::string &folder)
{
    std::vector<char *> argv;
    for (const std::string &part : command)
        argv.push_back(const_cast<char *>(part.c_str()));
    argv.push_back(nullptr);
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
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    sample.seconds = now() - start;
    sample.peakKiB = usage.ru_maxrss;
    sample.ok = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--peer") == 0)
            return runPeer(argc, argv);
    }

    std::string program;
    std::string platform = "offscreen";
    int rounds = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--program") == 0)
            program = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    }
    if (program.empty()) {
        std::fprintf(stderr, "usage: %s --program PATH [--rounds R] [--platform NAME]\n", argv[0]);
        return 2;
    }

    namespace fs = std::filesystem;
    char pattern[] = "/tmp/bench_startup_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder(pattern);
    const fs::path copy = folder / "Brevanto_DI";
    std::error_code error;
    fs::copy_file(program, copy, error);
    if (error) {
        std::fprintf(stderr, "cannot copy %s: %s\n", program.c_str(), error.message().c_str());
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);

    const std::vector<std::string> programCommand = {copy.string(), "--quit-after", "0.001"};
    const std::vector<std::string> peerCommand = {self, "--peer"};
    // One untimed run of each warms the page cache and leaves the program's first-run files.
    runOnce(programCommand, folder.string());
    runOnce(peerCommand, folder.string());

    std::vector<double> programTimes, peerTimes, programRss, peerRss;
    for (int round = 0; round < rounds; ++round) {
        // The order flips each round so neither side always runs on a cache the other warmed.
        for (int side = 0; side < 2; ++side) {
            const bool programSide = (side == 0) == (round % 2 == 0);
            const Sample sample =
                runOnce(programSide ? programCommand : peerCommand, folder.string());
            if (!sample.ok) {
                std::fprintf(stderr, "%s failed in round %d\n", programSide ? "program" : "peer",
                             round);
                return 1;
            }
            (programSide ? programTimes : peerTimes).push_back(sample.seconds * 1000);
            (programSide ? programRss : peerRss).push_back(double(sample.peakKiB));
        }
    }
    fs::remove_all(folder, error);

    const double programMs = median(programTimes);
    const double peerMs = median(peerTimes);
    const double programKiB = median(programRss);
    const double peerKiB = median(peerRss);
    std::printf("start-up, %s, %d alternating rounds, medians (min)\n", platform.c_str(), rounds);
    std::printf("  program    %7.1f ms (%6.1f)  peak RSS %7.0f KiB\n", programMs,
                *std::min_element(programTimes.begin(), programTimes.end()), programKiB);
    std::printf("  bare peer  %7.1f ms (%6.1f)  peak RSS %7.0f KiB\n", peerMs,
                *std::min_element(peerTimes.begin(), peerTimes.end()), peerKiB);
    std::printf("  ratio      time %.2fx  RSS %.2fx\n", programMs / peerMs, programKiB / peerKiB);
    return 0;
}
