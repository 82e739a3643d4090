#include "core/files/overwrite_journal.h"
#include "core/files/long_path.h"

#include "core/files/file_lock.h"
#include "core/files/posix_io.h"
#include "core/files/temporary_file.h"
#include "core/files/unique_fd.h"
#include "core/files/user_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvex {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'O', 'V', 'W', '2'};
constexpr std::string_view kPrefix = "overwrite-";
constexpr uint32_t kSetMode = 1, kSetTimes = 2;

// The journal's first block: what photo, how large, the mode and times it is
// to have, and where the bytes written over it lie.
struct Header {
    char magic[8];
    uint64_t dev, ino, size;
    uint32_t mode, pathLength;
    int64_t atimeSec, atimeNsec, mtimeSec, mtimeNsec;
    uint32_t flags, reserved;
    // The bytes written: dataSize bytes kept after the original, then the
    // original's trailerSize bytes from trailerAt.
    uint64_t dataSize, trailerAt, trailerSize;
};

// A folder of ours: made owner-only, and taken only when it is a real folder of this user.
bool OwnFolder(const std::string& path, bool make) {
    if (path.empty() || path[0] != '/') return false;
    if (make) MakeOwnerOnlyFolder(path, true);
    return IsOwnFolder(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool ReadHeader(int fd, Header& h, std::string& path) {
    if (PreadFull(fd, &h, sizeof h, 0) != sizeof h || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
        h.pathLength == 0 || h.pathLength > OverwriteJournal::kDataOffset - sizeof h)
        return false;
    path.resize(h.pathLength);
    return PreadFull(fd, path.data(), h.pathLength, sizeof h) == h.pathLength;
}

bool PutBack(int journalFd, const Header& h, int photoFd, int& err) {
    if (!CopyRange(journalFd, OverwriteJournal::kDataOffset, h.size, photoFd, 0, err)) return false;
    if (::ftruncate(photoFd, static_cast<off_t>(h.size)) != 0 || ::fsync(photoFd) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// Reads n bytes of what the run was writing, from offset at: first its own
// data kept in the journal, then the original's trailer.
bool ReadWritten(int journal, const Header& h, uint64_t at, uint8_t* out, size_t n) {
    while (n > 0) {
        uint64_t from;
        size_t part;
        if (at < h.dataSize) {
            from = OverwriteJournal::kDataOffset + h.size + at;
            part = static_cast<size_t>(std::min<uint64_t>(n, h.dataSize - at));
        } else {
            from = OverwriteJournal::kDataOffset + h.trailerAt + (at - h.dataSize);
            part = n;
        }
        if (PreadFull(journal, out, part, from) != part) return false;
        at += part;
        out += part;
        n -= part;
    }
    return true;
}

enum class PhotoState { Original, Mixed, Other };

// Whether the photo is what the run could have left: the original untouched,
// or at every byte the original's or the one written over it. Anything else
// is a file someone put there since.
PhotoState Judge(int journal, const Header& h, int photo, uint64_t photoSize) {
    const uint64_t written = h.dataSize + h.trailerSize;
    if (photoSize < std::min(h.size, written) || photoSize > std::max(h.size, written)) return PhotoState::Other;
    bool original = photoSize == h.size;
    constexpr size_t kChunk = 1 << 16;
    std::vector<uint8_t> f(kChunk), o(kChunk), w(kChunk);
    for (uint64_t done = 0; done < photoSize;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, photoSize - done));
        if (PreadFull(photo, f.data(), n, done) != n) return PhotoState::Other;
        const size_t haveO = done < h.size ? static_cast<size_t>(std::min<uint64_t>(n, h.size - done)) : 0;
        const size_t haveW = done < written ? static_cast<size_t>(std::min<uint64_t>(n, written - done)) : 0;
        if (haveO && PreadFull(journal, o.data(), haveO, OverwriteJournal::kDataOffset + done) != haveO)
            return PhotoState::Other;
        if (haveW && !ReadWritten(journal, h, done, w.data(), haveW)) return PhotoState::Other;
        for (size_t i = 0; i < n; ++i) {
            const bool isO = i < haveO && f[i] == o[i];
            if (!isO) original = false;
            if (!isO && !(i < haveW && f[i] == w[i])) return PhotoState::Other;
        }
        done += n;
    }
    return original ? PhotoState::Original : PhotoState::Mixed;
}

// Gives the photo the mode and times it is to have; false when the mode
// cannot be set (the times of another user's photo never can, which is no fault).
bool GiveAttributes(int photo, const Header& h) {
    if (h.flags & kSetTimes) {
        const struct timespec times[2] = {{h.atimeSec, h.atimeNsec}, {h.mtimeSec, h.mtimeNsec}};
        ::futimens(photo, times);
    }
    if (!(h.flags & kSetMode)) return true;
    struct stat st {};
    return ::fchmod(photo, h.mode) == 0 || (::fstat(photo, &st) == 0 && (st.st_mode & 07777) == h.mode);
}

}  // namespace

namespace {

constexpr std::string_view kSignpost = "elsewhere-";

// Where a run may keep its copies, in the order it tries them: the first it
// can use takes them. Runs started from cron, ssh, sudo or the desktop differ
// in their environment, so the account's own home is a candidate too.
// Without XDG_STATE_HOME's, the meeting point every run of the account looks at.
std::vector<std::string> StateFolderCandidates(bool withXdg = true) {
    std::vector<std::string> candidates;
    if (const std::filesystem::path s = XdgVariableFolder(XdgFolder::State); withXdg && !s.empty())
        candidates.push_back(s.native() + "/orvex");
    if (const std::filesystem::path h = XdgHomeDefault(XdgFolder::State); !h.empty())
        candidates.push_back(h.native() + "/orvex");
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        candidates.push_back(std::string(found->pw_dir) + "/.local/state/orvex");
    candidates.push_back("/var/tmp/orvex-" + std::to_string(::geteuid()));
    return candidates;
}

}  // namespace

std::string OverwriteStateFolder(bool make) {
    for (const auto& c : StateFolderCandidates())
        if (OwnFolder(c, make)) return c;
    return "";
}

namespace {

// A run whose copies go to a folder that another environment would not look
// in ($XDG_STATE_HOME set for the window only, or for cron only) leaves a
// signpost to it where every run of the account looks: a symbolic link
// "elsewhere-<hash>" in the first folder of ours without XDG_STATE_HOME's.
void LeaveSignpost(const std::string& folder) {
    for (const auto& meeting : StateFolderCandidates(false)) {
        if (!OwnFolder(meeting, true)) continue;
        if (meeting == folder) return;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(std::hash<std::string>{}(folder)));
        const std::string link = meeting + "/" + std::string(kSignpost) + hex;
        char there[4096];
        const ssize_t n = ::readlink(link.c_str(), there, sizeof there);
        if (n >= 0 && std::string_view(there, static_cast<size_t>(n)) == folder) return;
        if (n >= 0) ::unlink(link.c_str());  // another folder of the same hash: the newer one counts
        ::symlink(folder.c_str(), link.c_str());
        return;
    }
}

bool HoldsCopies(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;  // cannot tell: kept
    bool found = false;
    while (dirent* e = ::readdir(dir)) found = found || std::string_view(e->d_name).starts_with(kPrefix);
    ::closedir(dir);
    return found;
}

// The folders the signposts in a folder point to. A signpost to a folder
// that is gone, or holds no copy, has done its work and goes (the next copy
// made there leaves a new one).
std::vector<std::string> Signposts(const std::string& folder) {
    std::vector<std::string> targets;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return targets;
    while (dirent* e = ::readdir(dir)) {
        if (!std::string_view(e->d_name).starts_with(kSignpost)) continue;
        char there[4096];
        const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, there, sizeof there);
        if (n <= 0 || there[0] != '/') continue;
        const std::string target(there, static_cast<size_t>(n));
        struct stat st {};
        if ((::lstat(target.c_str(), &st) != 0 && errno == ENOENT) ||
            (OwnFolder(target, false) && !HoldsCopies(target)))
            ::unlinkat(::dirfd(dir), e->d_name, 0);
        else targets.push_back(target);
    }
    ::closedir(dir);
    return targets;
}

}  // namespace

std::vector<std::string> OverwriteStateFolders() {
    std::vector<std::string> folders;
    std::vector<std::pair<dev_t, ino_t>> seen;  // one folder under two names is looked at once
    auto add = [&](const std::string& c) {
        struct stat st {};
        if (!OwnFolder(c, false) || ::stat(c.c_str(), &st) != 0) return;
        if (std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) != seen.end()) return;
        seen.emplace_back(st.st_dev, st.st_ino);
        folders.push_back(c);
    };
    for (const auto& c : StateFolderCandidates()) add(c);
    // The folders other environments used, as their signposts say; a
    // signpost to a folder that is gone (another disk, not mounted) is kept.
    for (size_t i = 0, n = folders.size(); i < n; ++i)
        for (const auto& target : Signposts(folders[i])) add(target);
    return folders;
}

OverwriteJournal::~OverwriteJournal() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with it
    if (dirFd_ >= 0) ::close(dirFd_);
}

// Makes the copy's file, locked before anyone can see it -- without a name
// where the file system allows, else under a ".part" name checked after
// locking -- so that a copy recovery sees is always whole, and a starting run
// never removes one that is still being made.
bool OverwriteJournal::createLocked(std::string& partName, int& err) {
    partName.clear();
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (const auto locked = fd_ >= 0 ? LockFile(fd_, LOCK_EX) : Result<>(); !locked) {
        err = locked.error().code;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        err = errno;
        return false;
    }
    for (int attempt = 0; fd_ < 0; ++attempt) {
        if (attempt > 100) {
            err = EEXIST;
            return false;
        }
        partName = std::string(kPrefix) + TemporaryName("x.jpg").substr(13) + ".part";
        const int fd = ::openat(dirFd_, partName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            err = errno;
            return false;
        }
        if (const auto locked = LockFile(fd, LOCK_EX); !locked) {
            err = locked.error().code;
            ::unlinkat(dirFd_, partName.c_str(), 0);
            ::close(fd);
            return false;
        }
        struct stat mine {
        }, named{};
        if (::fstat(fd, &mine) == 0 && ::fstatat(dirFd_, partName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
            fd_ = fd;
            return true;
        }
        ::close(fd);  // a starting run took it for a leftover: another name
    }
    return true;
}

bool OverwriteJournal::begin(int photoFd, const std::string& path, const struct stat& st, const PhotoAttributes& after,
                             const unsigned char* data, uint64_t dataSize, uint64_t trailerAt, uint64_t trailerSize,
                             int& err) {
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
    // Given its name only when complete.
    std::string partName;
    if (!createLocked(partName, err)) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.size = size_;
    h.mode = after.setMode ? (after.mode & 07777) : (st.st_mode & 07777);
    h.flags = (after.setMode ? kSetMode : 0) | (after.setTimes ? kSetTimes : 0);
    h.pathLength = static_cast<uint32_t>(path.size());
    h.atimeSec = after.atime.tv_sec;
    h.atimeNsec = after.atime.tv_nsec;
    h.mtimeSec = after.mtime.tv_sec;
    h.mtimeNsec = after.mtime.tv_nsec;
    h.dataSize = dataSize;
    h.trailerAt = trailerAt;
    h.trailerSize = trailerSize;
    auto fail = [&](int e) {
        err = e;
        if (!partName.empty()) ::unlinkat(dirFd_, partName.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
        return false;
    };
    // Recovery finds the photo by this path from wherever the next run starts.
    if (!canKeepPath(path)) return fail(ENAMETOOLONG);
    if (!PwriteFull(fd_, &h, sizeof h, 0, err) || !PwriteFull(fd_, path.data(), path.size(), sizeof h, err))
        return fail(err);
    if (!CopyRange(photoFd, 0, size_, fd_, kDataOffset, err)) return fail(err);
    if (!PwriteFull(fd_, data, dataSize, kDataOffset + size_, err)) return fail(err);
    if (::ftruncate(fd_, static_cast<off_t>(kDataOffset + size_ + dataSize)) != 0 || ::fsync(fd_) != 0)
        return fail(errno);
    if (partName.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0;; ++attempt) {
            name_ = std::string(kPrefix) + TemporaryName("x.jpg").substr(13);
            if (::linkat(AT_FDCWD, self.c_str(), dirFd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || attempt > 100) return fail(errno);
        }
    } else {
        name_ = partName.substr(0, partName.size() - 5);
        if (::renameat(dirFd_, partName.c_str(), dirFd_, name_.c_str()) != 0) return fail(errno);
        partName.clear();
    }
    path_ = folder + "/" + name_;
    // So that a run from another environment finds the copy.
    LeaveSignpost(folder);
    if (::fsync(dirFd_) != 0 && errno != EINVAL) {
        // Without the folder synced the copy may not survive a crash: no overwrite then.
        const int e = errno;
        ::unlinkat(dirFd_, name_.c_str(), 0);
        return fail(e);
    }
    return true;
}

bool OverwriteJournal::restore(int photoFd, int& err) const {
    Header h{};
    std::string path;
    if (!ReadHeader(fd_, h, path)) {
        err = EIO;
        return false;
    }
    return PutBack(fd_, h, photoFd, err);
}

void OverwriteJournal::finish() {
    if (fd_ < 0) return;
    ::unlinkat(dirFd_, name_.c_str(), 0);
    ::close(fd_);
    fd_ = -1;
}

bool OverwriteJournal::canKeepPath(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.size() <= kDataOffset - sizeof(Header);
}

namespace {

void RecoverFrom(const std::string& folder, std::vector<KeptOriginal>& kept) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name).starts_with(kPrefix)) names.emplace_back(e->d_name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const UniqueFd journal(::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!journal) continue;
        const int fd = journal.get();
        if (!LockFile(fd, LOCK_EX | LOCK_NB)) continue;  // its run is still going
        if (name.ends_with(".part")) {  // never complete: the photo was not touched yet
            ::unlinkat(dfd, name.c_str(), 0);
            continue;
        }
        const std::string copy = folder + "/" + name;
        Header h{};
        std::string path;
        if (!ReadHeader(fd, h, path)) {  // not ours to judge: left alone
            kept.push_back({copy, "", KeptOriginal::kUnreadable});
            continue;
        }
        // A photo deeper than a path the system takes whole is reached folder by folder.
        const UniqueFd photo(OpenAnyPath(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!photo) {
            // A renamed folder or a disk not mounted: the copy may be the only
            // intact one, so it waits for the photo to come back.
            const bool missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
            kept.push_back({copy, path, missing ? KeptOriginal::kPhotoNotFound : KeptOriginal::kCannotPutBack});
            continue;
        }
        struct stat st {};
        if (::fstat(photo.get(), &st) != 0 || st.st_dev != h.dev || st.st_ino != h.ino) {
            kept.push_back({copy, path, KeptOriginal::kPhotoChanged});
            continue;
        }
        const PhotoState state = Judge(fd, h, photo.get(), static_cast<uint64_t>(st.st_size));
        if (state == PhotoState::Other) {
            kept.push_back({copy, path, KeptOriginal::kPhotoChanged});
            continue;
        }
        int err = 0;
        if ((state == PhotoState::Mixed && !PutBack(fd, h, photo.get(), err)) || !GiveAttributes(photo.get(), h)) {
            kept.push_back({copy, path, KeptOriginal::kCannotPutBack});
            continue;
        }
        ::unlinkat(dfd, name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace

std::vector<KeptOriginal> RecoverInterruptedWrites() {
    std::vector<KeptOriginal> kept;
    // A copy is put back by whichever run comes next, whatever its environment.
    for (const std::string& folder : OverwriteStateFolders()) RecoverFrom(folder, kept);
    return kept;
}

}  // namespace orvex
