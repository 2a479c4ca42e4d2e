/*
 * Holds the steps both platforms' safe writes share: injected failures, link resolution,
 * recognising temporary names and reporting errors. failNextSafeWrite() arms one step through two
 * atomics, and the first injectedFailure() call for that step disarms it and returns the code.
 */
#include "safe_write.h"

#include "safe_write_steps.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace {

constexpr int NoStep = -1;
std::atomic<int> injectedStep{NoStep};
std::atomic<int> injectedError{0};

} // namespace

int injectedFailure(SafeWriteStep step)
{
    int expected = int(step);
    if (injectedStep.load(std::memory_order_relaxed) != expected ||
        !injectedStep.compare_exchange_strong(expected, NoStep))
        return 0;
    return injectedError.load();
}

void failNextSafeWrite(SafeWriteStep step, int errorCode)
{
    // The code goes in before the step, so a thread that sees the step armed finds its code ready.
    injectedError.store(errorCode);
    injectedStep.store(int(step));
}

QString safeWriteTarget(const QString &fileName)
{
    const QFileInfo link(fileName);
    if (!link.isSymLink())
        return fileName;
    // A dangling link has no canonical path, so the target it names is used.
    return link.exists() ? link.canonicalFilePath() : link.symLinkTarget();
}

bool isSafeWriteTemporaryOf(const QString &name, const QString &targetName)
{
    const QString suffix = QStringLiteral(".tmp");
    if (!name.startsWith(targetName + QLatin1Char('.')) || !name.endsWith(suffix))
        return false;
    // For target "a.txt", "a.txt.1z.tmp" leaves 12 - 5 - 1 - 4 = 2 characters, "1z".
    const QStringView number = QStringView(name).mid(
        targetName.size() + 1, name.size() - targetName.size() - 1 - suffix.size());
    if (number.isEmpty() || number.size() > 13)
        return false;
    return std::all_of(number.begin(), number.end(), [](QChar ch) {
        return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'z');
    });
}

bool failSafeWrite(QString *errorString, const QString &what, int error)
{
    if (errorString)
        *errorString = error ? what + QStringLiteral(": ") + qt_error_string(error) : what;
    return false;
}
