#pragma once

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

// Filling a fresh buffer of many megabytes costs more in page faults than in the filling where
// the system gives huge pages only when asked (measured on a 60 MB play list: 41 ms to read it
// with small pages, 26 ms with huge ones). Asks for them for the whole huge pages inside a
// buffer; a hint only, nothing changes where it is not taken.
inline void adviseHugePages(void *data, qint64 size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr HugePage = quintptr(2) * 1024 * 1024;
    if (size < qint64(2 * HugePage))
        return;
    // The whole huge pages inside the buffer, as offsets from its start.
    const auto begin = reinterpret_cast<quintptr>(data);
    const quintptr first = ((begin + HugePage - 1) & ~(HugePage - 1)) - begin;
    const quintptr last = ((begin + quintptr(size)) & ~(HugePage - 1)) - begin;
    if (last > first)
        madvise(static_cast<char *>(data) + first, size_t(last - first), MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}
