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
    constexpr qint64 HugePage = qint64(2) * 1024 * 1024;
    if (size < 2 * HugePage)
        return;
    // The whole huge pages inside the buffer, as offsets from its start.
    const auto address = reinterpret_cast<quintptr>(data);
    const qint64 first =
        qint64((address + HugePage - 1) & ~quintptr(HugePage - 1)) - qint64(address);
    const qint64 last =
        qint64((address + quintptr(size)) & ~quintptr(HugePage - 1)) - qint64(address);
    if (last > first)
        madvise(data + first, size_t(last - first), MADV_HUGEPAGE);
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
