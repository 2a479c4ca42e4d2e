#pragma once

#include <QtGlobal>

#include <functional>
#include <string>
#include <vector>

// One folder's entries, read without ever following a symbolic link: the folder itself is
// opened only when it is not a link, links inside it are left out, and a file's last-write
// time is its own. Names are the file system's bytes. The last-write time is read only for
// the files whose name the caller asks for, so a large folder costs one stat per wanted file.
namespace FolderListing {

struct File
{
    std::string name;
    qint64 lastWriteSecs = 0;
    long lastWriteNanosecs = 0;
};

struct Entries
{
    std::vector<File> files;          // regular files whose name was wanted
    std::vector<std::string> folders; // every sub-folder
};

enum class Result { Listed, Refused, Failed };

// Refused: the folder exists but access to it was denied. Failed: anything else, a missing
// folder or a link in its place included.
Result list(const std::string &folder, const std::function<bool(const char *name)> &wanted,
            Entries &out);

} // namespace FolderListing
