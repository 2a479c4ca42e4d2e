#pragma once

// For the Windows implementation files only: the handle kept in a qintptr member and the text of
// the last error, said once for every facility that holds a file handle.

#include <QString>

#include <qt_windows.h>

inline HANDLE handleOf(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

inline QString lastErrorText()
{
    return qt_error_string(int(GetLastError()));
}
