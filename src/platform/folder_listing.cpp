#include "folder_listing.h"

#include <system_error>

namespace fs = std::filesystem;

// directory_entry keeps the type the listing reports, so telling folders, files and links
// apart costs no stat; only wanted names are stat'ed for their last-write time.

namespace FolderListing {

Result list(const fs::path &folder, const std::function<bool(const std::string &name)> &wanted,
            Entries &out)
{
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::none, error);
    if (error)
        return error == std::errc::permission_denied ? Result::Refused : Result::Failed;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return Result::Failed;
        const fs::directory_entry &entry = *it;
        const fs::file_status status = entry.symlink_status(error);
        if (error) {
            error.clear(); // vanished since it was listed
            continue;
        }
        std::string name = entry.path().filename().string();
        if (fs::is_directory(status)) {
            out.folders.push_back(std::move(name));
            continue;
        }
        if (!fs::is_regular_file(status) || !wanted(name))
            continue;
        const fs::file_time_type lastWrite = entry.last_write_time(error);
        if (error) {
            error.clear();
            continue;
        }
        out.files.push_back({std::move(name), lastWrite});
    }
    return error ? Result::Failed : Result::Listed;
}

} // namespace FolderListing
