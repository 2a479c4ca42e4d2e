#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// One folder's entries, read without following symbolic links: links inside the folder are
// left out, and a file's last-write time is its own. Names are the file system's own bytes,
// whatever their encoding. The last-write time is read only for the files whose name the
// caller asks for, so a large folder costs one stat per wanted file.
namespace FolderListing {

struct File
{
    std::string name;
    std::filesystem::file_time_type lastWrite;
};

struct Entries
{
    std::vector<File> files;          // regular files whose name was wanted
    std::vector<std::string> folders; // every sub-folder
};

enum class Result { Listed, Refused, Failed };

// Lists folder, which the caller has checked to be a folder. Refused: access to it was denied.
// Failed: anything else.
Result list(const std::filesystem::path &folder,
            const std::function<bool(const std::string &name)> &wanted, Entries &out);

} // namespace FolderListing
