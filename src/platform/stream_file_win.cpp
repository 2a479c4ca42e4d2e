#include "stream_file.h"

#include <QDir>

#include <utility>

#include "win_handle.h"

StreamFile::~StreamFile()
{
    if (m_handle != -1)
        CloseHandle(handleOf(m_handle));
}

bool StreamFile::open(const QString &fileName, QString &errorString)
{
    // A named pipe (\\.\pipe\...) is opened as it is; anything else is created or emptied.
    const std::wstring name = QDir::toNativeSeparators(fileName).toStdWString();
    const bool pipe = fileName.startsWith(QLatin1String("\\\\.\\pipe\\")) ||
                      fileName.startsWith(QLatin1String("//./pipe/"));
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    pipe ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errorString = lastErrorText();
        return false;
    }
    m_handle = reinterpret_cast<qintptr>(file);
    return true;
}

StreamFile::Write StreamFile::write(const char *data, qsizetype size, qsizetype &written,
                                    QString &errorString)
{
    // Windows' pipes in byte mode take a write whole, waiting for the reader: there is no full
    // pipe to report, and a reader that has gone fails the write (ERROR_NO_DATA).
    DWORD n = 0;
    written = 0;
    if (!WriteFile(handleOf(m_handle), data, DWORD(qMin<qsizetype>(size, qsizetype(1) << 30)), &n,
                   nullptr) ||
        n == 0) {
        errorString = n == 0 && GetLastError() == ERROR_SUCCESS ? qt_error_string(ERROR_WRITE_FAULT)
                                                                : lastErrorText();
        return Write::Failed;
    }
    written = qsizetype(n);
    return Write::Wrote;
}

StreamFile::Wait StreamFile::waitWritable(int ms, QString &errorString)
{
    Q_UNUSED(errorString);
    Sleep(DWORD(ms));
    return Wait::Writable;
}

bool StreamFile::close(QString &errorString)
{
    const qintptr handle = std::exchange(m_handle, -1);
    if (handle == -1 || CloseHandle(handleOf(handle)))
        return true;
    errorString = lastErrorText();
    return false;
}

void StreamFile::keepBrokenPipeFromEndingProgram()
{
    // Windows has no SIGPIPE: the write fails by itself.
}

bool StreamFile::writeStandardError(const QByteArray &text)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    return error && error != INVALID_HANDLE_VALUE &&
           WriteFile(error, text.constData(), DWORD(text.size()), &written, nullptr) &&
           written == DWORD(text.size());
}
