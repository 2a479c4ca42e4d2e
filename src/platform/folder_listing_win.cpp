#include "folder_listing.h"

#include <qt_windows.h>

#include <cstdint>
#include <system_error>
#include <utility>

// Windows lists by path, so an opened folder is its handle (which keeps the folder from being
// removed while it is in use) and its absolute path; a name inside it is reached through that
// path. Links and junctions are reparse points: left out of a listing and never opened as a
// sub-folder. Names are UTF-8 in their narrow form (a name with no UTF-8, a lone surrogate, is
// left out), so the caller's paths built from them with std::filesystem::u8path name the same
// files.

namespace FolderListing {

namespace {

struct Folder
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path; // ends in a backslash
};

Folder *folderOf(std::intptr_t handle)
{
    return reinterpret_cast<Folder *>(handle);
}

void release(std::intptr_t handle)
{
    if (handle == -1)
        return;
    Folder *folder = folderOf(handle);
    CloseHandle(folder->handle);
    delete folder;
}

Result openFailure(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_NAME:
        return Result::NotFolder;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return Result::Refused;
    default:
        return Result::Failed;
    }
}

// Opens path as a folder; a link (or junction) is followed only when follow is set.
Result openPath(std::wstring path, bool follow, std::intptr_t &out)
{
    const HANDLE handle = CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return openFailure(GetLastError());
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(handle, &info)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        return openFailure(error);
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return Result::NotFolder;
    }
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
        path += L'\\';
    out = reinterpret_cast<std::intptr_t>(new Folder{handle, std::move(path)});
    return Result::Listed;
}

// Names are UTF-8 in their narrow form, both ways (std::filesystem here makes UTF-8 of a wide
// name but reads a narrow one byte by byte, so it cannot do the way back).
bool toWide(const std::string &name, std::wstring &out)
{
    out.clear();
    if (name.empty())
        return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                           int(name.size()), nullptr, 0);
    if (length <= 0)
        return false;
    out.resize(size_t(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), int(name.size()),
                               out.data(), length) == length;
}

bool toNarrow(const wchar_t *name, std::string &out)
{
    out.clear();
    const int size = int(wcslen(name));
    if (size == 0)
        return true;
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, size, nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return false; // a lone surrogate: no UTF-8 for it, left out
    out.resize(size_t(length));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, size, out.data(), length,
                               nullptr, nullptr) == length;
}

// 100 ns steps since 1601-01-01 to nanoseconds since 1970-01-01.
std::int64_t unixNs(const FILETIME &time)
{
    const std::int64_t ticks = std::int64_t((std::uint64_t(time.dwHighDateTime) << 32) |
                                            std::uint64_t(time.dwLowDateTime));
    return (ticks - 116444736000000000LL) * 100;
}

} // namespace

OpenFolder::~OpenFolder()
{
    release(m_handle);
}

OpenFolder::OpenFolder(OpenFolder &&other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OpenFolder &OpenFolder::operator=(OpenFolder &&other) noexcept
{
    if (this != &other) {
        release(m_handle);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

Result OpenFolder::open(const std::filesystem::path &folder, OpenFolder &out)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error)
        return Result::Failed;
    std::intptr_t handle = -1;
    const Result result = openPath(absolute.native(), true, handle);
    if (result == Result::Listed) {
        out = OpenFolder();
        out.m_handle = handle;
    }
    return result;
}

Result OpenFolder::openSubFolder(const std::string &name, OpenFolder &out) const
{
    std::wstring wide;
    if (!toWide(name, wide))
        return Result::NotFolder;
    std::intptr_t handle = -1;
    const Result result = openPath(folderOf(m_handle)->path + wide, false, handle);
    if (result == Result::Listed) {
        out = OpenFolder();
        out.m_handle = handle;
    }
    return result;
}

bool OpenFolder::isFileSystemRoot() const
{
    // A drive's root ("C:\") or a share's ("\\server\share\"): nothing after the root.
    return std::filesystem::path(folderOf(m_handle)->path).relative_path().empty();
}

Result OpenFolder::list(const std::function<bool(const std::string &name)> &wanted,
                        Entries &out) const
{
    const std::wstring pattern = folderOf(m_handle)->path + L'*';
    WIN32_FIND_DATAW entry = {};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return Result::Listed; // nothing in it
        return error == ERROR_ACCESS_DENIED ? Result::Refused : Result::Failed;
    }
    Result result = Result::Listed;
    do {
        const wchar_t *name = entry.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue; // a link or junction
        std::string narrow;
        if (!toNarrow(name, narrow))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.folders.push_back(std::move(narrow));
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE || !wanted(narrow))
            continue;
        out.files.push_back({std::move(narrow), unixNs(entry.ftLastWriteTime)});
    } while (FindNextFileW(find, &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        result = Result::Failed;
    FindClose(find);
    return result;
}

Removal OpenFolder::removeFile(const std::string &name) const
{
    std::wstring wide;
    if (!toWide(name, wide))
        return Removal::Gone;
    const std::wstring path = folderOf(m_handle)->path + wide;
    // DeleteFileW removes a file link itself, never its target, and refuses a folder.
    if (DeleteFileW(path.c_str()))
        return Removal::Removed;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return Removal::Gone;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Removal::Gone;
    return Removal::Failed;
}

} // namespace FolderListing
