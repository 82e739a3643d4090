#include "app/main_window/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A folder we may put the lock in: a real folder (not a link), owned by us,
// not writable by anyone else.
bool TrustedFolder(const std::string& path, bool ownerOnly) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    const mode_t others = ownerOnly ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    return (st.st_mode & others) == 0;
}

}  // namespace

std::string InstanceLock::runtimeFolder() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
        std::string dir(xdg);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (TrustedFolder(dir, false)) return dir;
    }
    const std::string dir = "/tmp/orvex-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return TrustedFolder(dir, true) ? dir : std::string();
}

InstanceLock::InstanceLock() {
    const std::string dir = runtimeFolder();
    if (dir.empty()) return;  // announcing the instance is a courtesy; never a reason not to start
    path_ = dir + "/" + kName + ".lock";
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return;
    }
    if ((st.st_mode & 0777) != 0600) fchmod(fd, 0600);
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);  // releases the shared lock; the file stays for the next instance
}
