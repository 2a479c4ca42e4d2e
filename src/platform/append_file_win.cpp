#include "append_file.h"

#include <QDir>

#include <utility>

#include "win_handle.h"

AppendFile::~AppendFile()
{
    if (m_handle != -1)
        CloseHandle(handleOf(m_handle));
}

bool AppendFile::open(const QString &path, DiskWrites &disk)
{
    m_disk = &disk; // the POSIX calls' seam; Windows' handles do not go through it
    // The link itself is opened, not its target, and then refused with anything else that is no
    // plain file on a disk.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file = CreateFileW(
        name.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_problem = lastErrorText();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        m_problem = QStringLiteral("not a regular file");
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(file);
    m_sizeAtOpen = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool AppendFile::write(const char *data, qsizetype size)
{
    constexpr qsizetype Chunk = qsizetype(1) << 30;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handleOf(m_handle), data, DWORD(qMin(size, Chunk)), &written, nullptr)) {
            m_problem = lastErrorText();
            return false;
        }
        if (written == 0) {
            m_problem = qt_error_string(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        size -= qsizetype(written);
    }
    return true;
}

bool AppendFile::readAt(qint64 offset, char *data, qint64 size) const
{
    // The handle may only append, so moving its position for the read leaves writes at the end.
    OVERLAPPED at = {};
    at.Offset = DWORD(quint64(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    return ReadFile(handleOf(m_handle), data, DWORD(size), &got, &at) && qint64(got) == size;
}

bool AppendFile::truncate(qint64 size)
{
    // Appending rights cannot cut a file: a second handle with write rights does it.
    const HANDLE writer = ReOpenFile(handleOf(m_handle), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     FILE_FLAG_OPEN_REPARSE_POINT);
    bool ok = writer != INVALID_HANDLE_VALUE;
    if (ok) {
        FILE_END_OF_FILE_INFO end = {};
        end.EndOfFile.QuadPart = size;
        ok = SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end);
    }
    if (!ok && m_problem.isEmpty())
        m_problem = lastErrorText();
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    return ok;
}

bool AppendFile::close()
{
    const qintptr handle = std::exchange(m_handle, -1);
    if (handle == -1 || CloseHandle(handleOf(handle)))
        return true;
    m_problem = lastErrorText();
    return false;
}
