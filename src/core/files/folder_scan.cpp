// The JPEG files of a folder, in the order the file system lists them, and the
// program's version text.
#include "core/files/folder_scan.h"
#include "core/files/desktop_trash.h"
#include "core/files/long_path.h"
#include "core/text/text_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Each folder is opened relative to its parent's descriptor (dirFd, owned
// here), so the walk reaches any depth, whatever the length of the paths.
bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Hidden folders (names starting with ".") are not walked: the trash of a
// file system (.Trash-<uid>, .Trash) lives there, and so do thumbnails and a
// camera's or a program's own files, none of them the user's photos. The home
// trash is skipped too, wherever it is (skip holds it, or no folder).
void Scan(int dirFd, const std::string& folder, std::vector<std::string>& list, bool recursive,
          std::set<FolderId>& folders, const std::set<FolderId>& skip, const std::atomic<bool>* stop,
          std::vector<std::string>* otherLinks) {
    std::vector<std::pair<std::string, unsigned char>> entries;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        if (Stopped(stop)) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        entries.emplace_back(e->d_name, e->d_type);
    }
    const int fd = ::dirfd(dir);

    for (const auto& [name, type] : entries) {
        if (Stopped(stop)) break;
        std::string path;
        path.reserve(folder.size() + 1 + name.size());
        path.append(folder).append(1, '/').append(name);
        bool isDir = type == DT_DIR, isFile = type == DT_REG, isLink = type == DT_LNK;
        struct stat st {};
        if (type == DT_UNKNOWN && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            isLink = S_ISLNK(st.st_mode);  // file systems that do not say
            isDir = S_ISDIR(st.st_mode);
            isFile = S_ISREG(st.st_mode);
        }
        // A link to a photo is a photo; a link to a folder is not followed (as
        // find does not): it could lead out of the tree, up to "/" itself.
        if (isLink) {
            isFile = ::fstatat(fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
            isDir = false;
        }
        if (isDir && recursive && name[0] != '.' && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            FolderId id{st.st_dev, st.st_ino};
            if (!skip.count(id) && folders.insert(id).second) {
                const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) Scan(sub, path, list, recursive, folders, skip, stop, otherLinks);
                folders.erase(id);
            }
        }
        // Only files are images: a folder named "Trip.jpg" is never listed.
        if (isFile && HasJpegExtension(name)) list.push_back(std::move(path));
        else if (isFile && isLink && otherLinks) otherLinks->push_back(std::move(path));
    }
    ::closedir(dir);
}

}  // namespace

void FindJpegFiles(const std::string& folder, std::vector<std::string>& list, bool recursive,
                   const std::atomic<bool>* stop, std::vector<std::string>* otherLinks) {
    try {
        std::set<FolderId> folders;
        struct stat st {};
        if (StatAnyPath(folder, st) != 0 || !S_ISDIR(st.st_mode)) return;
        folders.insert({st.st_dev, st.st_ino});
        std::set<FolderId> skip;
        struct stat trash {};
        if (recursive && ::stat(HomeTrashFolder().c_str(), &trash) == 0 && S_ISDIR(trash.st_mode))
            skip.insert({trash.st_dev, trash.st_ino});
        const int fd = OpenAnyPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) Scan(fd, folder, list, recursive, folders, skip, stop, otherLinks);
    } catch (...) {
        // Out of memory while listing: keep what was found.
    }
}

}  // namespace orvex
