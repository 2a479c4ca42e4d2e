// The peer of bench_eventlog: spdlog's basic file sink writing the same lines in the same
// format ("yyyy/MM/dd - hh:mm:ss:zzz: " + message + CR LF), as a whole process; with "async",
// the same sink behind spdlog's thread pool (one worker, the default 8,192-message queue, the
// caller blocked while it is full, so that no line is dropped either).
//
//   bench_eventlog_spdlog FILE LINES [basic|async]
//
// It prints its idle and peak RSS and the wall time of the lines alone, from the first call
// until the last byte is handed to the system (start-up and exit left out).
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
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
    const bool async = argc == 4 && std::strcmp(argv[3], "async") == 0;
    if (argc < 3 || argc > 4 || (argc == 4 && !async && std::strcmp(argv[3], "basic") != 0)) {
        std::fprintf(stderr, "usage: bench_eventlog_spdlog FILE LINES [basic|async]\n");
        return 2;
    }
    const long lines = std::atol(argv[2]);
    std::shared_ptr<spdlog::logger> logger;
    if (async) {
        spdlog::init_thread_pool(spdlog::details::default_async_q_size, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(argv[1]);
        logger = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                        spdlog::async_overflow_policy::block);
    } else {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(argv[1]);
        logger = std::make_shared<spdlog::logger>("bench", sink);
    }
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y/%m/%d - %H:%M:%S:%e: %v", spdlog::pattern_time_type::local, std::string("\r\n")));
    const long idleKiB = peakRssKiB();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lines; ++i)
        logger->info("STATUS - DATA SENT: 1,{},\"Candidate\",4711,12.5,2024/03/02 09:05:07", i);
    logger->flush();
    if (async) {
        // The flush above is only queued; dropping the logger and the pool waits for the worker.
        logger.reset();
        spdlog::shutdown();
    }
    const double linesMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("idle_kib %ld peak_kib %ld lines_ms %.1f\n", idleKiB, peakRssKiB(), linesMs);
    return 0;
}
