/*
 * Asks the ntdll already loaded for Wine's own export; false without it.
 */
#include "wine_detection.h"

#include <qt_windows.h>

bool runsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
