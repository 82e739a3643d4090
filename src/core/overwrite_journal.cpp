/*
 * Keeps a whole copy of a photo outside its folder while the photo is overwritten in place, so a
 * run that dies midway can be undone at the next start. begin writes the copy into a journal file
 * in a per-user state folder and holds an exclusive flock on it for as long as the journal is
 * open. restore puts the bytes back after a failed write, and finish removes the journal once the
 * write is done. RecoverInterruptedWrites takes each journal whose lock is free and gives back the
 * original bytes, mode and times of a photo that is still the same file.
 */
#include "overwrite_journal.h"

#include "posix_io.h"
#include "temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvex {

namespace {

// Every journal starts with these eight bytes; ReadHeader refuses any file that does not.
constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'O', 'V', 'W', '1'};
// Only folder entries with this prefix are taken as journals, whether complete or still ending in
// ".part".
constexpr std::string_view kPrefix = "overwrite-";

// The journal's first block: what photo, how large, and its mode and times.
struct Header {
    char magic[8];
    uint64_t dev, ino, size;
    // pathLength counts the photo's path, stored right after the header; the photo's bytes start
    // at kDataOffset, so the path must fit in between.
    uint32_t mode, pathLength;
    int64_t atimeSec, atimeNsec, mtimeSec, mtimeNsec;
};

// A folder of ours: made owner-only, and taken only when it is a real folder of this user.
bool OwnFolder(const std::string& path, bool make) {
    if (path.empty() || path[0] != '/') return false;
    if (make) {
        // Each leading folder is made in turn, errors ignored: for "/a/b" it tries "/a", then
        // "/a/b", where npos makes substr take the whole path.
        for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            ::mkdir(path.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos) break;
        }
    }
    struct stat st {};
    // lstat does not follow a link, so a symbolic link is refused even when it leads to a folder;
    // the folder must belong to the effective user and be writable and searchable.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool ReadHeader(int fd, Header& h, std::string& path) {
    // Refused: a short read, wrong magic, an empty path, or one long enough to run into the data
    // at kDataOffset.
    if (PreadFull(fd, &h, sizeof h, 0) != sizeof h || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
        h.pathLength == 0 || h.pathLength > OverwriteJournal::kDataOffset - sizeof h)
        return false;
    path.resize(h.pathLength);
    return PreadFull(fd, path.data(), h.pathLength, sizeof h) == h.pathLength;
}

bool PutBack(int journalFd, const Header& h, int photoFd, int& err) {
    if (!CopyRange(journalFd, OverwriteJournal::kDataOffset, h.size, photoFd, 0, err)) return false;
    // The truncation cuts off whatever the written photo had beyond the original length, and fsync
    // makes the put-back last.
    if (::ftruncate(photoFd, static_cast<off_t>(h.size)) != 0 || ::fsync(photoFd) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool SameBytes(int a, uint64_t aOffset, int b, uint64_t size) {
    // Compares 64 KiB at a time, a from aOffset and b from its start; any short read counts as a
    // difference.
    std::vector<uint8_t> x(1 << 16), y(1 << 16);
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(x.size(), size - done));
        if (PreadFull(a, x.data(), n, aOffset + done) != n || PreadFull(b, y.data(), n, done) != n ||
            std::memcmp(x.data(), y.data(), n) != 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

std::string OverwriteStateFolder(bool make) {
    std::vector<std::string> candidates;
    // Tried in order, each only when its variable is an absolute path; the first that OwnFolder
    // accepts wins, and an empty string means none did. With make false nothing is created.
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && s[0] == '/') candidates.push_back(std::string(s) + "/orvex");
    if (const char* h = std::getenv("HOME"); h && h[0] == '/') candidates.push_back(std::string(h) + "/.local/state/orvex");
    candidates.push_back("/var/tmp/orvex-" + std::to_string(::geteuid()));
    for (const auto& c : candidates)
        if (OwnFolder(c, make)) return c;
    return "";
}

OverwriteJournal::~OverwriteJournal() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with it
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool OverwriteJournal::begin(int photoFd, const std::string& path, const struct stat& st, int& err) {
    const std::string folder = OverwriteStateFolder(true);
    if (folder.empty()) {
        err = EACCES;
        return false;
    }
    dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        err = errno;
        return false;
    }
    // Made complete under a name recovery passes over, then renamed: a copy
    // recovery sees is always whole.
    std::string partName;
    // A name that already exists is drawn again, at most 102 tries; any other open error fails at
    // once.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        name_ = std::string(kPrefix) + TemporaryName("x.jpg").substr(13);
        partName = name_ + ".part";
        fd_ = ::openat(dirFd_, partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
            err = errno;
            return false;
        }
    }
    ::flock(fd_, LOCK_EX);
    // The lock, taken on the .part file, stays with the open file through the rename; recovery
    // skips every journal it cannot lock, so a running overwrite's copy is never touched.
    path_ = folder + "/" + name_;
    size_ = static_cast<uint64_t>(st.st_size);
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.size = size_;
    h.mode = st.st_mode & 07777;
    h.pathLength = static_cast<uint32_t>(path.size());
    h.atimeSec = st.st_atim.tv_sec;
    h.atimeNsec = st.st_atim.tv_nsec;
    h.mtimeSec = st.st_mtim.tv_sec;
    h.mtimeNsec = st.st_mtim.tv_nsec;
    auto fail = [&](int e) {
        err = e;
        ::unlinkat(dirFd_, partName.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
        return false;
    };
    // Recovery finds the photo by this path from wherever the next run starts.
    if (path.size() > kDataOffset - sizeof h || path.empty() || path[0] != '/') return fail(ENAMETOOLONG);
    if (!PwriteFull(fd_, &h, sizeof h, 0, err) || !PwriteFull(fd_, path.data(), path.size(), sizeof h, err))
        return fail(err);
    // The order is header, path, the photo's bytes at kDataOffset, exact length, fsync, then the
    // rename to the final name.
    if (!CopyRange(photoFd, 0, size_, fd_, kDataOffset, err)) return fail(err);
    if (::ftruncate(fd_, static_cast<off_t>(kDataOffset + size_)) != 0 || ::fsync(fd_) != 0) return fail(errno);
    if (::renameat(dirFd_, partName.c_str(), dirFd_, name_.c_str()) != 0) return fail(errno);
    // EINVAL is passed over, so a folder that cannot be synced at all does not stop the overwrite.
    if (::fsync(dirFd_) != 0 && errno != EINVAL) {
        // Without the folder synced the copy may not survive a crash: no overwrite then.
        const int e = errno;
        ::unlinkat(dirFd_, name_.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
        err = e;
        return false;
    }
    return true;
}

// Reads the header back from the journal itself and copies only the bytes; mode and times are not
// touched here.
bool OverwriteJournal::restore(int photoFd, int& err) const {
    Header h{};
    std::string path;
    if (!ReadHeader(fd_, h, path)) {
        err = EIO;
        return false;
    }
    return PutBack(fd_, h, photoFd, err);
}

// Removing the name before closing keeps the lock until the journal is gone, so a recovery running
// meanwhile cannot lock a finished journal and copy the old bytes over the new photo.
void OverwriteJournal::finish() {
    if (fd_ < 0) return;
    ::unlinkat(dirFd_, name_.c_str(), 0);
    ::close(fd_);
    fd_ = -1;
}

void RecoverInterruptedWrites() {
    const std::string folder = OverwriteStateFolder(false);
    if (folder.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    // All names are gathered first and handled after the listing ends, because handling them
    // removes entries from the folder.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name).starts_with(kPrefix)) names.emplace_back(e->d_name);
    for (const std::string& name : names) {
        const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // its run is still going
        if (name.ends_with(".part")) {  // never complete: the photo was not touched yet
            ::unlinkat(dfd, name.c_str(), 0);
            continue;
        }
        Header h{};
        std::string path;
        if (!ReadHeader(fd, h, path)) continue;  // not ours to judge: left alone
        const int photo = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st {};
        if (photo < 0 || ::fstat(photo, &st) != 0 || st.st_dev != h.dev || st.st_ino != h.ino) {
            // The photo is gone or was replaced since: nothing of ours to put back.
            if (photo >= 0) ::close(photo);
            // Only a replaced photo or one that is gone (ENOENT) ends the journal; any other open
            // error keeps it for a later run.
            if (photo >= 0 || errno == ENOENT) ::unlinkat(dfd, name.c_str(), 0);
            continue;
        }
        int err = 0;
        // A photo already equal in size and bytes to the copy is not written again. Only on
        // success are mode and times given back and the journal removed; otherwise the journal
        // stays for the next start.
        bool ok = (static_cast<uint64_t>(st.st_size) == h.size && SameBytes(fd, OverwriteJournal::kDataOffset, photo, h.size)) ||
                  PutBack(fd, h, photo, err);
        if (ok) {
            ::fchmod(photo, h.mode);
            const struct timespec times[2] = {{h.atimeSec, h.atimeNsec}, {h.mtimeSec, h.mtimeNsec}};
            ::futimens(photo, times);
            ::unlinkat(dfd, name.c_str(), 0);
        }
        ::close(photo);
    }
    ::closedir(dir);
}

}  // namespace orvex
