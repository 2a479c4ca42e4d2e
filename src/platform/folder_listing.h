#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One folder's entries, read without following symbolic links: links inside the folder are
// left out, and a file's last-write time is its own. Names are the file system's own bytes,
// whatever their encoding. A folder is opened once and then listed, descended into and
// emptied relative to that opening, so a folder renamed or swapped for a link afterwards
// leads nowhere else, and an entry costs at most one look at its own attributes (none for a
// folder or a name the caller does not want).
namespace FolderListing {

struct File
{
    std::string name;
    std::int64_t lastWriteNs; // since 1970-01-01 00:00 UTC
};

struct Entries
{
    std::vector<File> files;          // regular files whose name was wanted
    std::vector<std::string> folders; // every sub-folder
};

enum class Result {
    Listed,    // or opened
    NotFolder, // nothing there, or no folder (a link counts as no folder where none is followed)
    Refused,   // access was denied
    Failed,    // anything else
};

enum class Removal { Removed, Gone, Failed };

class OpenFolder
{
public:
    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(OpenFolder &&other) noexcept;
    OpenFolder &operator=(OpenFolder &&other) noexcept;
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    // Opens folder, which may itself be a link to a folder (it is followed).
    static Result open(const std::filesystem::path &folder, OpenFolder &out);
    // Opens this folder's sub-folder name, which is not followed if it is a link.
    Result openSubFolder(const std::string &name, OpenFolder &out) const;

    // Whether this is the root of the whole file system.
    bool isFileSystemRoot() const;

    Result list(const std::function<bool(const std::string &name)> &wanted, Entries &out) const;

    // Removes the file name (a link itself, never its target) from this folder. Gone: nothing
    // by that name any more, or a folder now stands there; neither is touched.
    Removal removeFile(const std::string &name) const;

private:
    std::intptr_t m_handle = -1;
};

} // namespace FolderListing
