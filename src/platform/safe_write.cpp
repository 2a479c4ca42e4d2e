#include "safe_write.h"

#include "safe_write_steps.h"

#include <QFileInfo>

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
    injectedError.store(errorCode);
    injectedStep.store(int(step));
}

QString safeWriteTarget(const QString &fileName)
{
    const QFileInfo link(fileName);
    if (!link.isSymLink())
        return fileName;
    return link.exists() ? link.canonicalFilePath() : link.symLinkTarget();
}

bool failSafeWrite(QString *errorString, const QString &what, int error)
{
    if (errorString)
        *errorString = error ? what + QStringLiteral(": ") + qt_error_string(error) : what;
    return false;
}
