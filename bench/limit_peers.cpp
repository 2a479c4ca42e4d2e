// The benchmarks' limit peers and their measuring harness, in plain C++ without Qt, so that
// neither a peer nor the measurement carries a library's start-up or memory.
//
//   bench_limit_peers measure PROGRAM [ARGS...]
//       runs PROGRAM to its end and prints, after its own output, one line
//       "measured WALL_MS CPU_MS PEAK_KIB STATUS": wall time, user + system CPU time and
//       peak resident size of that process alone (this harness stays below 2 MB, and the
//       kernel carries a parent's high-water mark into its exec'd child).
//   bench_limit_peers unlinkat ROOT DAYS
//       the clean-up's limit: walks ROOT with one fstatat(AT_SYMLINK_NOFOLLOW) per entry and
//       removes every regular file matching EventLog*.txt last written more than DAYS days ago
//       with unlinkat relative to its opened folder, like `find ROOT -name 'EventLog*.txt'
//       -mtime +DAYS -delete`.
//   bench_limit_peers ticks PORT START_NS FIRST_MS INTERVAL_MS COUNT
//       the ticks' limit: connects to 127.0.0.1:PORT and writes one short line at each absolute
//       deadline START_NS + FIRST_MS + k * INTERVAL_MS (CLOCK_MONOTONIC, the steady clock's),
//       waiting on a timerfd armed with TFD_TIMER_ABSTIME, so no lateness adds up.
//   bench_limit_peers acks PORT LINE COUNT INTERVAL_MS
//       the acknowledgement turnaround's limit: a blocking client that writes LINE, then for each
//       "*" read waits until the interval after the read (an absolute deadline) and writes LINE.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double msBetween(const timespec &from, const timespec &to)
{
    return double(to.tv_sec - from.tv_sec) * 1e3 + double(to.tv_nsec - from.tv_nsec) / 1e6;
}

int measure(char **argv)
{
    timespec start{};
    timespec end{};
    std::fflush(stdout);
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("\nmeasured %.3f %.3f %ld %d\n", msBetween(start, end), cpuMs, usage.ru_maxrss,
                code);
    return code;
}

// find's -mtime +N: whole days of age, rounded down, above N.
bool oldEnough(const struct stat &status, time_t now, long days)
{
    return (now - status.st_mtime) / 86400 > days;
}

bool cleanFolder(int fd, time_t now, long days)
{
    DIR *stream = fdopendir(fd);
    if (!stream) {
        close(fd);
        return false;
    }
    std::vector<std::string> folders;
    while (const dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat status
        {
        };
        if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            folders.emplace_back(name);
        else if (S_ISREG(status.st_mode) && fnmatch("EventLog*.txt", name, 0) == 0 &&
                 oldEnough(status, now, days) && unlinkat(fd, name, 0) != 0)
            std::fprintf(stderr, "could not remove %s\n", name);
    }
    bool ok = true;
    for (const std::string &folder : folders) {
        const int sub = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = sub >= 0 && cleanFolder(sub, now, days) && ok;
    }
    closedir(stream);
    return ok;
}

int unlinkatLoop(const char *root, long days)
{
    const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    return cleanFolder(fd, time(nullptr), days) ? 0 : 1;
}

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

timespec fromNs(int64_t ns)
{
    return timespec{time_t(ns / 1000000000), long(ns % 1000000000)};
}

int64_t nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int tickLoop(int port, int64_t startNs, int64_t firstMs, int64_t intervalMs, long count)
{
    const int socketFd = connectTo(port);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (socketFd < 0 || timer < 0)
        return 1;
    static const char line[] = "1,2026,GEN\r\n";
    for (long k = 0; k < count; ++k) {
        itimerspec deadline{};
        deadline.it_value = fromNs(startNs + (firstMs + k * intervalMs) * 1000000);
        uint64_t expirations = 0;
        if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &deadline, nullptr) != 0 ||
            read(timer, &expirations, sizeof expirations) != sizeof expirations ||
            !writeAll(socketFd, line, sizeof line - 1))
            return 1;
    }
    close(timer);
    close(socketFd);
    return 0;
}

int ackLoop(int port, const char *text, long count, int64_t intervalMs)
{
    const int socketFd = connectTo(port);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (socketFd < 0 || timer < 0)
        return 1;
    const std::string line = std::string(text) + "\r\n";
    if (!writeAll(socketFd, line.data(), line.size()))
        return 1;
    for (long k = 0; k < count; ++k) {
        char answer = 0;
        do {
            if (recv(socketFd, &answer, 1, 0) != 1)
                return 1;
        } while (answer != '*');
        itimerspec deadline{};
        deadline.it_value = fromNs(nowNs() + intervalMs * 1000000);
        uint64_t expirations = 0;
        if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &deadline, nullptr) != 0 ||
            read(timer, &expirations, sizeof expirations) != sizeof expirations ||
            !writeAll(socketFd, line.data(), line.size()))
            return 1;
    }
    close(timer);
    close(socketFd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0)
        return measure(argv + 2);
    if (argc == 4 && std::strcmp(argv[1], "unlinkat") == 0)
        return unlinkatLoop(argv[2], std::strtol(argv[3], nullptr, 10));
    if (argc == 7 && std::strcmp(argv[1], "ticks") == 0)
        return tickLoop(std::atoi(argv[2]), std::strtoll(argv[3], nullptr, 10),
                        std::strtoll(argv[4], nullptr, 10), std::strtoll(argv[5], nullptr, 10),
                        std::strtol(argv[6], nullptr, 10));
    if (argc == 6 && std::strcmp(argv[1], "acks") == 0)
        return ackLoop(std::atoi(argv[2]), argv[3], std::strtol(argv[4], nullptr, 10),
                       std::strtoll(argv[5], nullptr, 10));
    std::fprintf(stderr, "usage: bench_limit_peers measure PROGRAM [ARGS...] | unlinkat ROOT "
                         "DAYS | ticks PORT START_NS FIRST_MS INTERVAL_MS COUNT | acks PORT LINE "
                         "COUNT INTERVAL_MS\n");
    return 2;
}
