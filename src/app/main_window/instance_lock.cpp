#include "app/main_window/instance_lock.h"

#include "core/files/file_lock.h"
#include "core/files/unique_fd.h"
#include "core/files/user_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// A folder we may put the lock in: a real folder (not a link), owned by us,
// not writable by anyone else; the one we make in /tmp open to nobody else.
std::string InstanceLock::runtimeFolder() {
    if (const std::string dir = orvex::XdgRuntimeFolder(); !dir.empty() && orvex::IsOwnFolder(dir, S_IWGRP | S_IWOTH))
        return dir;
    const std::string dir = "/tmp/orvex-" + std::to_string(getuid());
    if (!orvex::MakeOwnerOnlyFolder(dir)) return {};
    return orvex::IsOwnFolder(dir, S_IRWXG | S_IRWXO) ? dir : std::string();
}

InstanceLock::InstanceLock() {
    const std::string dir = runtimeFolder();
    if (dir.empty()) return;  // announcing the instance is a courtesy; never a reason not to start
    path_ = dir + "/" + kName + ".lock";
    orvex::UniqueFd fd(open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return;
    if ((st.st_mode & 0777) != 0600) fchmod(fd.get(), 0600);
    if (!orvex::LockFile(fd.get(), LOCK_SH | LOCK_NB)) return;
    fd_ = fd.release();
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);  // releases the shared lock; the file stays for the next instance
}
