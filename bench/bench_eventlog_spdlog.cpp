// The peer of bench_eventlog: spdlog's basic file sink writing the same lines in the same
// format ("yyyy/MM/dd - hh:mm:ss:zzz: " + message + CR LF), as a whole process.
//
//   bench_eventlog_spdlog FILE LINES
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// The resident high-water mark of this program's own image (see bench_eventlog).
long peakRssKiB()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    }
    std::fclose(status);
    return kib;
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_eventlog_spdlog FILE LINES\n");
        return 2;
    }
    const long lines = std::atol(argv[2]);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(argv[1]);
    auto logger = std::make_shared<spdlog::logger>("bench", sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y/%m/%d - %H:%M:%S:%e: %v", spdlog::pattern_time_type::local, std::string("\r\n")));
    const long idleKiB = peakRssKiB();
    for (long i = 0; i < lines; ++i)
        logger->info("STATUS - DATA SENT: 1,{},\"Candidate\",4711,12.5,2024/03/02 09:05:07", i);
    logger->flush();
    std::printf("idle_kib %ld peak_kib %ld\n", idleKiB, peakRssKiB());
    return 0;
}
