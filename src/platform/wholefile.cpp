#include "wholefile.h"

#include "failure.h"

#include <QFile>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

void adviseHugePages(char *data, qint64 size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr qint64 HugePage = 2 * 1024 * 1024;
    if (size < 2 * HugePage)
        return;
    const auto first = (reinterpret_cast<quintptr>(data) + HugePage - 1) & ~quintptr(HugePage - 1);
    const auto last = (reinterpret_cast<quintptr>(data) + quintptr(size)) & ~quintptr(HugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace

QByteArray readWholeFile(QFile &file)
{
    const qint64 expected = file.size() - file.pos();
    if (expected <= 0 || file.isSequential())
        return file.readAll();
    QByteArray bytes(expected, Qt::Uninitialized);
    adviseHugePages(bytes.data(), expected);
    qint64 got = 0;
    while (got < expected) {
        const qint64 n = file.read(bytes.data() + got, expected - got);
        if (n < 0)
            throw Failure(file.errorString());
        if (n == 0)
            break; // the file shrank meanwhile
        got += n;
    }
    bytes.truncate(got);
    // It may also have grown.
    bytes += file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(file.errorString());
    return bytes;
}
