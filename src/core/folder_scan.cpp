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
// one; a link leading back to any of them is not followed again.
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
        bool isDir = type == DT_DIR, isFile = type == DT_REG;
        struct stat st {};
        bool haveStat = false;
        // Links (and file systems that do not say) are judged by what they lead to.
        if (type == DT_LNK || type == DT_UNKNOWN || (isDir && recursive)) {
            haveStat = ::stat(path.c_str(), &st) == 0;
            isDir = haveStat && S_ISDIR(st.st_mode);
            isFile = haveStat && S_ISREG(st.st_mode);
        }
        if (isDir && recursive && haveStat) {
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
