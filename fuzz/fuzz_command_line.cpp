// The command line: any arguments give one answer, an error always carries the program's
// prefix, and a value option given once more is always refused.

#include "fuzz_support.h"

#include "app/command_line.h"

namespace {

bool same(const CommandLine &a, const CommandLine &b)
{
    return a.action == b.action && a.error == b.error && a.play == b.play &&
           a.startLine == b.startLine && a.quitAfterMs == b.quitAfterMs &&
           a.reportFile == b.reportFile && a.traceFile == b.traceFile &&
           a.checkFile == b.checkFile && a.json == b.json;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The arguments are the input's texts between FF bytes, behind the program's name.
    Fuzz::Reader reader(data, size);
    QStringList arguments{QStringLiteral("Brevanto_DI")};
    while (!reader.atEnd() && arguments.size() < 64)
        arguments += reader.text(256);

    const CommandLine line = parseCommandLine(arguments);
    FUZZ_CHECK(same(parseCommandLine(arguments), line));
    if (line.action == CommandLine::Action::Error)
        FUZZ_CHECK(line.error.startsWith(QStringLiteral("Brevanto_DI: ")));
    else
        FUZZ_CHECK(line.error.isEmpty());
    if (line.action == CommandLine::Action::Run) {
        FUZZ_CHECK(line.startLine >= 0);
        FUZZ_CHECK(line.quitAfterMs >= 0 &&
                   line.quitAfterMs <= CommandLine::MaxQuitAfterSeconds * 1000);
        FUZZ_CHECK(line.startLine == 0 || line.play);
    }
    if ((line.action == CommandLine::Action::Run || line.action == CommandLine::Action::Check) &&
        !line.reportFile.isEmpty() + !line.checkFile.isEmpty() > 0) {
        const QString option =
            line.reportFile.isEmpty() ? QStringLiteral("--check") : QStringLiteral("--report");
        const CommandLine twice = parseCommandLine(arguments + QStringList{option, "x"});
        FUZZ_CHECK(twice.action == CommandLine::Action::Error);
    }
    return 0;
}
