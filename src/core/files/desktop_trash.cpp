#include "core/files/desktop_trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/user_folders.h"
#include "core/text/percent_encoding.h"

namespace orvex {
namespace fs = std::filesystem;

namespace {

// A folder of our own with owner-only rights, made if missing; a link or a
// folder someone else owns is never used.
bool OwnFolder(const fs::path& folder) { return MakeOwnerOnlyFolder(folder) && IsOwnFolder(folder); }

bool MakeTrash(const fs::path& trash) {
    return OwnFolder(trash) && OwnFolder(trash / "files") && OwnFolder(trash / "info");
}

// The top folder of the file system that holds path.
fs::path MountTop(const fs::path& path, dev_t device) {
    fs::path top = path;
    while (top.has_parent_path() && top.parent_path() != top) {
        struct stat st {};
        if (stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device) break;
        top = top.parent_path();
    }
    return top;
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "Path=" wants the path percent-encoded as in a URI.
std::string EncodedPath(const fs::path& p) { return PercentEncodedPath(p.native()); }

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

fs::path HomeTrashFolder() {
    const fs::path data = XdgBaseFolder(XdgFolder::Data);
    return data.empty() ? fs::path() : data / "Trash";
}

Result<fs::path> MoveToTrash(const fs::path& fileIn) noexcept {
    try {
        std::error_code ec;
        const fs::path file = fs::absolute(fileIn, ec).lexically_normal();
        struct stat st {};
        // The reason is taken where the failure happened: errno may be left
        // over from an earlier call.
        if (ec) return Fail(ec.message(), ec.value());
        if (lstat(file.c_str(), &st) != 0) return Fail(std::strerror(errno), errno);

        // Which trash: the home one when it lives on the file's file system.
        fs::path trash;
        fs::path pathInInfo = file;
        const fs::path home = HomeTrashFolder();
        bool onHomeFileSystem = false;
        if (!home.empty()) {
            fs::path probe = home;
            struct stat hs {};
            while (stat(probe.c_str(), &hs) != 0 && probe.has_parent_path() && probe.parent_path() != probe)
                probe = probe.parent_path();
            if (hs.st_dev == st.st_dev) {
                onHomeFileSystem = true;
                fs::create_directories(home.parent_path(), ec);
                if (MakeTrash(home)) trash = home;
            }
        }
        if (trash.empty() && !onHomeFileSystem) {
            const fs::path top = MountTop(file.parent_path(), st.st_dev);
            const std::string uid = std::to_string(getuid());
            struct stat ts {};
            const fs::path shared = top / ".Trash";
            // An administrator's shared trash must be a real, sticky folder.
            if (lstat(shared.c_str(), &ts) == 0 && S_ISDIR(ts.st_mode) && (ts.st_mode & S_ISVTX) &&
                MakeTrash(shared / uid))
                trash = shared / uid;
            else if (MakeTrash(top / (".Trash-" + uid))) trash = top / (".Trash-" + uid);
            if (!trash.empty()) pathInInfo = file.lexically_relative(top);
        }
        if (trash.empty()) return Fail("no trash folder can be used on this file system");

        // Reserve a free name with the info file, made exclusively, then move.
        const std::string name = file.filename().string();
        const fs::path stem = file.stem(), extension = file.extension();
        for (int n = 1; n < 10000; ++n) {
            const std::string candidate = n == 1 ? name : stem.string() + "." + std::to_string(n) + extension.string();
            const fs::path info = trash / "info" / (candidate + ".trashinfo");
            const fs::path target = trash / "files" / candidate;
            const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return Fail(std::strerror(errno), errno);
            }
            const bool written = WriteAll(fd, "[Trash Info]\nPath=" + EncodedPath(pathInInfo) +
                                                  "\nDeletionDate=" + DeletionDate() + "\n") &&
                                 fsync(fd) == 0;
            close(fd);
            if (!written) {
                unlink(info.c_str());
                return Fail("the trash's information file could not be written");
            }
            // Never over a file already in the trash under that name.
            if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
                const int error = errno;
                unlink(info.c_str());
                if (error == EEXIST) continue;
                return Fail(std::strerror(error), error);
            }
            return target;
        }
        return Fail("the trash holds too many files of this name");
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

}  // namespace orvex
