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
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0)
        return measure(argv + 2);
    if (argc == 4 && std::strcmp(argv[1], "unlinkat") == 0)
        return unlinkatLoop(argv[2], std::strtol(argv[3], nullptr, 10));
    std::fprintf(stderr,
                 "usage: bench_limit_peers measure PROGRAM [ARGS...] | unlinkat ROOT DAYS\n");
    return 2;
}
