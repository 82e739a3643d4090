// The JPEG files of a folder, in the order the file system lists them, and the
// program's version text.
#include "folder_scan.h"
#include "text_compare.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <utility>

namespace orvex {
namespace {

bool HasJpegExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ext = std::string_view(name).substr(dot);
    return EqualNoCase(ext, ".JPG") || EqualNoCase(ext, ".JPEG");
}

using FolderId = std::pair<dev_t, ino_t>;

// folders holds the folders of the current walk, from the top down to this
// one (a bind mount leading back to one of them is not walked again). The
// folder given is followed when it is a link; links met inside are not.
void Scan(const std::string& folder, std::vector<std::string>& list, bool recursive, std::set<FolderId>& folders) {
    // Read the names first and close the folder, so a deep tree does not hold
    // one open folder per level.
    std::vector<std::pair<std::string, unsigned char>> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        entries.emplace_back(e->d_name, e->d_type);
    }
    ::closedir(dir);

    for (const auto& [name, type] : entries) {
        const std::string path = folder + "/" + name;
        bool isDir = type == DT_DIR, isFile = type == DT_REG, isLink = type == DT_LNK;
        struct stat st {};
        if (type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0) {  // file systems that do not say
            isLink = S_ISLNK(st.st_mode);
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        // A link to a photo is a photo; a link to a folder is not followed (as
        // find does not): it could lead out of the tree, up to "/" itself.
        if (isLink) {
            isFile = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            isDir = false;
        }
        if (isDir && recursive && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            FolderId id{st.st_dev, st.st_ino};
            if (folders.insert(id).second) {
                Scan(path, list, recursive, folders);
                folders.erase(id);
            }
        }
        // Only files are images: a folder named "Trip.jpg" is never listed.
        if (isFile && HasJpegExtension(name)) list.push_back(path);
    }
}

}  // namespace

void FindJpegFiles(const std::string& folder, std::vector<std::string>& list, bool recursive) {
    try {
        std::set<FolderId> folders;
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        folders.insert({st.st_dev, st.st_ino});
        Scan(folder, list, recursive, folders);
    } catch (...) {
        // Out of memory while listing: keep what was found.
    }
}

std::string GetAppVersion() {
    return std::to_string(ORVEX_VERSION_MAJOR) + "." + std::to_string(ORVEX_VERSION_MINOR);
}

}  // namespace orvex
