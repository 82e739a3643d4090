/*
 * Reaches a file at any depth: a path under PATH_MAX goes whole to the ordinary system call, and a
 * longer one is split into its containing folder and last name, after which the matching "at" call
 * runs against that folder's descriptor. OpenContainingFolder does the split, and for an overlong
 * folder hands off to WalkToFolder, which opens the folder step by step. Each step's descriptor is
 * closed once the next is open, with errno saved around the close so callers still see the failing
 * call's error.
 */
#include "core/files/long_path.h"

#include "core/files/unique_fd.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace orvex {

namespace {

// Opens a folder path too long to be taken whole: from "/" or from where we
// are, as many names at a time as the system takes. Each step is an ordinary
// lookup, so links and ".." on the way mean what they mean in a whole path.
int WalkToFolder(std::string_view folder) {
    // O_PATH descriptors are enough to look names up; only the final folder is reopened with the
    // caller's flags.
    int fd = ::open(folder.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t at = 0;
    while (fd >= 0) {
        while (at < folder.size() && folder[at] == '/') ++at;
        if (at >= folder.size()) return fd;
        // The longest run of whole names from here that fits in one call.
        size_t end = at;
        // end advances slash by slash while the run from at stays under PATH_MAX; for "aa/bb/cc",
        // at=0, it moves to 2, 5, then 8 unless a run reaches PATH_MAX first.
        for (size_t next = at; next < folder.size(); end = next) {
            next = folder.find('/', next + 1);
            if (next == std::string_view::npos) next = folder.size();
            if (next - at >= PATH_MAX) break;
        }
        // A single name of PATH_MAX bytes or more is taken alone; the system rejects it, so fd
        // becomes -1 and the walk returns -1.
        if (end == at) end = folder.find('/', at) == std::string_view::npos ? folder.size() : folder.find('/', at);
        const std::string step(folder.substr(at, end - at));
        const int next = ::openat(fd, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // close may change errno, so the openat error is kept for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
        at = end;
    }
    return -1;
}

}  // namespace

bool IsOverlongPath(std::string_view path) { return path.size() >= PATH_MAX; }

int OpenContainingFolder(const std::string& path, std::string& name, int flags) {
    std::string_view p(path);
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);  // "a/b/" names b
    if (p.empty()) {
        errno = ENOENT;
        return -1;
    }
    const size_t slash = p.rfind('/');
    name = slash == std::string_view::npos ? std::string(p) : std::string(p.substr(slash + 1));
    std::string_view folder = slash == std::string_view::npos ? std::string_view(".") : p.substr(0, slash);
    // "/x" leaves an empty folder part, which means the root.
    if (folder.empty()) folder = "/";
    // For "/" the name part is empty, so the root names itself as ".".
    if (name.empty()) name = ".";
    flags |= O_DIRECTORY | O_CLOEXEC;
    if (!IsOverlongPath(folder)) return ::open(std::string(folder).c_str(), flags);
    const int walked = WalkToFolder(folder);
    // With O_PATH the walked descriptor is already what was asked for; otherwise "." is reopened
    // with the caller's flags.
    if (walked < 0 || (flags & O_PATH)) return walked;
    const int fd = ::openat(walked, ".", flags);
    const int saved = errno;
    ::close(walked);
    errno = saved;
    return fd;
}

int OpenAnyPath(const std::string& path, int flags, mode_t mode) {
    if (!IsOverlongPath(path)) return ::open(path.c_str(), flags, mode);
    std::string name;
    // UniqueFd closes the folder once the openat has run.
    const UniqueFd folder(OpenContainingFolder(path, name, O_PATH));
    return folder.get() < 0 ? -1 : ::openat(folder.get(), name.c_str(), flags, mode);
}

int StatAnyPath(const std::string& path, struct stat& st, bool followLinks) {
    if (!IsOverlongPath(path)) return followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    std::string name;
    const UniqueFd folder(OpenContainingFolder(path, name, O_PATH));
    return folder.get() < 0 ? -1 : ::fstatat(folder.get(), name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

int ChmodAnyPath(const std::string& path, mode_t mode) {
    if (!IsOverlongPath(path)) return ::chmod(path.c_str(), mode);
    std::string name;
    const UniqueFd folder(OpenContainingFolder(path, name, O_PATH));
    return folder.get() < 0 ? -1 : ::fchmodat(folder.get(), name.c_str(), mode, 0);
}

int UtimensAnyPath(const std::string& path, const struct timespec times[2]) {
    if (!IsOverlongPath(path)) return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    std::string name;
    const UniqueFd folder(OpenContainingFolder(path, name, O_PATH));
    return folder.get() < 0 ? -1 : ::utimensat(folder.get(), name.c_str(), times, 0);
}

int AccessAnyPath(const std::string& path, int mode) {
    if (!IsOverlongPath(path)) return ::access(path.c_str(), mode);
    std::string name;
    const UniqueFd folder(OpenContainingFolder(path, name, O_PATH));
    return folder.get() < 0 ? -1 : ::faccessat(folder.get(), name.c_str(), mode, 0);
}

ssize_t ReadlinkAnyPath(const std::string& path, std::string& target) {
    // readlink writes no terminating zero, so the string is sized to the returned count, or
    // emptied on failure.
    target.assign(PATH_MAX, '\0');
    ssize_t n = -1;
    if (!IsOverlongPath(path)) {
        n = ::readlink(path.c_str(), target.data(), target.size());
    } else {
        std::string name;
        const UniqueFd folder(OpenContainingFolder(path, name, O_PATH));
        if (folder.get() >= 0) n = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
    }
    target.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return n;
}

std::string OverlongNameIn(std::string_view path) {
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        // Doubled slashes give empty names, which never count as too long.
        if (end - at > NAME_MAX) return std::string(path.substr(at, end - at));
        at = end + 1;
    }
    return {};
}

}  // namespace orvex
