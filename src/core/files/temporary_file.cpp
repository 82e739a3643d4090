/*
 * Creates locked temporary files beside a target, gives them their final name by link, rename or
 * atomic exchange, and sweeps away unlocked leftovers of killed runs. A TemporaryFile holds
 * descriptors of the folder and the file; tempName_ is empty while the file is unnamed, and
 * swapped_ and kept_ say whose file lies under tempName_, which decides what discard unlinks.
 * Folder fsyncs after naming go through syncFolder, which can defer them into a mutex-guarded set
 * until SyncDeferredFolders.
 */
#include "core/files/temporary_file.h"
#include "core/files/file_lock.h"
#include "core/files/long_path.h"

#include "core/text/text_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <set>

namespace orvex {

namespace {

constexpr std::string_view kMark = ".orvex-";
constexpr size_t kRandom = 6;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string RandomSix() {
    // Each thread has its own generator, seeded from random_device mixed with the process id, so
    // drawing names needs no lock.
    thread_local std::mt19937_64 rng(std::random_device{}() ^ (uint64_t(::getpid()) << 32));
    std::string s;
    for (size_t i = 0; i < kRandom; ++i) s += kAlphabet[rng() % kAlphabet.size()];
    return s;
}

bool HasPhotoExtension(std::string_view name) { return EndsWithNoCase(name, ".jpg") || EndsWithNoCase(name, ".jpeg"); }

std::mutex gDeferMutex;
bool gDeferring = false;
std::set<std::string> gDeferred;

}  // namespace

void DeferFolderSyncs() {
    std::lock_guard<std::mutex> lock(gDeferMutex);
    gDeferring = true;
}

void SyncDeferredFolders() {
    std::set<std::string> folders;
    {
        std::lock_guard<std::mutex> lock(gDeferMutex);
        gDeferring = false;
        folders.swap(gDeferred);
    }
    for (const std::string& f : folders) {
        const int fd = OpenAnyPath(f, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
    }
}

void TemporaryFile::syncFolder() {
    {
        std::lock_guard<std::mutex> lock(gDeferMutex);
        // While deferring only the folder is noted; the set keeps each folder once however many
        // files were renamed in it.
        if (gDeferring) {
            gDeferred.insert(folder_);
            return;
        }
    }
    ::fsync(dirFd_);  // the new name reaches the disk; some file systems refuse, which is no error
}

std::string TemporaryName(const std::string& name, std::string_view six) {
    constexpr size_t kExtra = 1 + kMark.size() + kRandom;
    std::string base = name;
    // Example: a 250-byte name plus the 14 extra bytes exceeds 255, so with ".JPG" kept the base
    // becomes its first 237 bytes plus ".JPG", and the whole name is exactly 255.
    if (base.size() + kExtra > NAME_MAX) {
        const size_t dot = base.rfind('.');
        const std::string ext = dot != std::string::npos && base.size() - dot <= 8 ? base.substr(dot) : "";
        base = base.substr(0, NAME_MAX - kExtra - ext.size()) + ext;
    }
    return "." + base + std::string(kMark) + (six.empty() ? RandomSix() : std::string(six));
}

bool IsTemporaryName(std::string_view n) {
    // The shortest name accepted is 15 bytes: dot, one character, the 7-byte mark and six
    // characters; the part between must end in .jpg or .jpeg.
    if (n.size() < 1 + 1 + kMark.size() + kRandom || n[0] != '.') return false;
    const std::string_view tail = n.substr(n.size() - kRandom);
    if (tail.find_first_not_of(kAlphabet) != std::string_view::npos) return false;
    if (n.substr(n.size() - kRandom - kMark.size(), kMark.size()) != kMark) return false;
    return HasPhotoExtension(n.substr(1, n.size() - kRandom - kMark.size() - 1));
}

// Waits for the lock on a file just made. A file that cannot be locked could
// be taken for a leftover and swept away while being written, so it is not used.
static bool LockNew(int fd, int& err) {
    const auto locked = LockFile(fd, LOCK_EX);
    if (!locked) err = locked.error().code;
    return locked.has_value();
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
    // An unnamed file vanishes when its descriptor closes; a named one is unlinked here unless
    // kept_ marks it as another program's.
    if (fd_ >= 0 && !tempName_.empty() && !kept_) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    swapped_ = kept_ = false;
    tempName_.clear();
    if (fd_ >= 0) ::close(fd_);
    if (dirFd_ >= 0) ::close(dirFd_);
    fd_ = dirFd_ = -1;
}

bool TemporaryFile::create(const std::string& folder, const std::string& finalName, int& err) {
    discard();
    finalName_ = finalName;
    folder_ = folder;
    dirFd_ = OpenAnyPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        err = errno;
        return false;
    }
    // Without a name: nobody can see it, let alone sweep it, before it is locked.
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        if (LockNew(fd_, err)) return true;
        discard();
        return false;
    }
    // These errors mean the file system or kernel offers no O_TMPFILE; any other error is a real
    // failure.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        err = errno;
        discard();
        return false;
    }
    // A file system without unnamed files: a name first, then the lock, then a
    // check that no sweep removed the name in between.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(finalName);
        const int fd = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            err = errno;
            discard();
            return false;
        }
        if (!LockNew(fd, err)) {
            ::unlinkat(dirFd_, name.c_str(), 0);
            ::close(fd);
            discard();
            return false;
        }
        struct stat mine {
        }, named{};
        // A sweep in another process may have unlinked the name between open and lock, leaving
        // this descriptor on a deleted file; then it is closed and a new name drawn.
        if (::fstat(fd, &mine) == 0 && ::fstatat(dirFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
            fd_ = fd;
            tempName_ = name;
            return true;
        }
        ::close(fd);
    }
    err = EEXIST;
    discard();
    return false;
}

bool TemporaryFile::linkUnder(const std::string& name, int& err) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the open, possibly unnamed file a name;
    // linkat fails with EEXIST when the name is taken.
    if (::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    err = errno;
    return false;
}

// rename() needs a name to move: the locked file is linked in under a temporary one.
bool TemporaryFile::nameIt(int& err) {
    for (int attempt = 0; tempName_.empty(); ++attempt) {
        const std::string name = TemporaryName(finalName_);
        if (linkUnder(name, err)) {
            tempName_ = name;
            break;
        }
        if (err != EEXIST || attempt >= 100) return false;
    }
    return true;
}

TemporaryFile::Exchange TemporaryFile::exchange(int& err) {
    if (fd_ < 0) {
        err = EBADF;
        return Exchange::Failed;
    }
    if (!nameIt(err)) return Exchange::Failed;
    if (::renameat2(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str(), RENAME_EXCHANGE) == 0) {
        swapped_ = true;
        return Exchange::Done;
    }
    err = errno;
    // These three errors mean RENAME_EXCHANGE is not offered here, letting the caller fall back to
    // replace.
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP ? Exchange::Unsupported : Exchange::Failed;
}

bool TemporaryFile::swappedOut(struct stat& st) const {
    return swapped_ && ::fstatat(dirFd_, tempName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TemporaryFile::dropSwappedOut() {
    if (!swapped_) return;
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
    swapped_ = false;
    syncFolder();
}

bool TemporaryFile::swapBack(int& err) {
    if (!swapped_) return true;
    // Ours is under the temporary name again, removed as usual; or, moved
    // over, gone.
    const bool swappedBack = ::renameat2(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str(), RENAME_EXCHANGE) == 0;
    // If the exchange back fails, a plain rename moves the swapped-out file over ours, which
    // removes ours, so tempName_ names nothing afterwards.
    if (swappedBack || ::renameat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str()) == 0) {
        if (!swappedBack) tempName_.clear();
        swapped_ = false;
        syncFolder();
        return true;
    }
    err = errno;
    // The other program's file is never ours to remove.
    swapped_ = false;
    // kept_ stops discard from unlinking tempName_, which still holds the other file.
    kept_ = true;
    return false;
}

bool TemporaryFile::replace(int& err) {
    if (fd_ < 0) {
        err = EBADF;
        return false;
    }
    if (!nameIt(err)) return false;
    if (::renameat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str()) != 0) {
        err = errno;
        return false;
    }
    tempName_.clear();
    syncFolder();
    return true;
}

bool TemporaryFile::publish(int& err) {
    if (fd_ < 0) {
        err = EBADF;
        return false;
    }
    // link() never replaces: a file of that name made meanwhile stays.
    if (tempName_.empty()) {
        if (!linkUnder(finalName_, err)) return false;
    } else {
        // A hard link under the final name comes first, then the temporary name is removed; if
        // linkat fails the temporary name stays for discard.
        if (::linkat(dirFd_, tempName_.c_str(), dirFd_, finalName_.c_str(), 0) != 0) {
            err = errno;
            return false;
        }
        ::unlinkat(dirFd_, tempName_.c_str(), 0);
        tempName_.clear();
    }
    syncFolder();
    return true;
}

void RemoveStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static pid_t sweptBy = 0;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A changed pid means a forked child, which starts with an empty set and sweeps again.
        if (sweptBy != ::getpid()) {
            swept.clear();
            sweptBy = ::getpid();
        }
        if (!swept.insert(folder).second) return;
    }
    const int folderFd = OpenAnyPath(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (!IsTemporaryName(n)) continue;
        // O_NONBLOCK keeps open from waiting on a special file named like a temporary; S_ISREG
        // then rejects it.
        const int fd = ::openat(dfd, n, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {
        }, named{};
        // All must hold: a regular file with one link, owned by this user, lockable without
        // waiting (no live writer holds it), and still the inode under that name after locking.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
            LockFile(fd, LOCK_EX | LOCK_NB) &&  // locked: a live transform owns it
            ::fstatat(dfd, n, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev)
            ::unlinkat(dfd, n, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace orvex
