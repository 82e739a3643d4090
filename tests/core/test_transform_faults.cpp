// Crash and fault injection for the transform layer: a transform killed at random
// moments, a disk that fills up during the write, folders without write
// permission, hard links, symbolic links, another user's photo, and the
// temporary files a killed run leaves behind.
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/jpeg/lossless_transform.h"
#include "core/operations/kept_original_message.h"
#include "core/files/overwrite_journal.h"
#include "core/files/posix_io.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"

namespace orvex::test {
namespace {

constexpr uid_t kNobody = 65534;

std::vector<std::string> TemporaryFiles(const fs::path& folder) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.find(".orvex-") != std::string::npos) r.push_back(n);
    }
    return r;
}

struct ChildResult {
    int status = -1;  // the transform's status, or -1 when the child did not exit normally
    std::string reason;  // the Failure's reason in the child
};

// A turn's Result as a child's exit status: 0 done, kChangedStatus when the
// photo was changed by another program meanwhile, 1 any other failure; the
// Failure's reason goes to `reason`.
constexpr int kChangedStatus = 5;
int StatusOf(const Result<>& done, std::string& reason) {
    reason = ReasonOf(done);
    return done ? 0 : done.error().code == kPhotoChangedByAnother ? kChangedStatus : 1;
}
int StatusOf(const Result<>& done) {
    std::string reason;
    return StatusOf(done, reason);
}

// Runs fn in a child process; fn's int becomes the status, its text the reason.
ChildResult RunInChild(const std::function<int(std::string&)>& fn) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        std::string reason;
        const int status = fn(reason);
        (void)!::write(pipeFd[1], reason.data(), reason.size());
        ::_exit(status & 0xFF);
    }
    ::close(pipeFd[1]);
    ChildResult r;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0) r.reason.append(buf, static_cast<size_t>(n));
    ::close(pipeFd[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    return r;
}

Bytes Reference(const Bytes& original, Transform code) {
    TempDir dir;
    WriteFileBytes(dir / "ref.jpg", original);
    if (const Result<> done = TransformJpegFile(dir / "ref.jpg", code); !done)
        throw std::runtime_error("reference transform failed: " + done.error().reason);
    return ReadFileBytes(dir / "ref.jpg");
}

struct stat StatOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
    return st;
}

const Bytes& SmallPhoto() {
    static const Bytes photo = MakeJpeg({.width = 256, .height = 192, .sampling = Sampling::S420, .seed = 3});
    return photo;
}

// A baseline photo with optimised Huffman tables: the transform writes standard
// tables, so the result is larger than the original (what the in-place path must
// survive when the disk fills up).
Bytes OptimisedHuffman(const Bytes& jpeg) { return RecodeJpeg(jpeg, {.optimize = true}); }

// ---- Killed at random moments ---------------------------------------------------

TEST(TransformFaults, KilledAtRandomMomentsLeavesTheOriginalOrTheCompleteResult) {
    const Bytes original = MakeJpeg({.width = 4000, .height = 3000, .sampling = Sampling::S420, .quality = 92});
    const Bytes reference = Reference(original, Transform::Rotate90);
    ASSERT_NE(original, reference);

    TempDir dir;
    const fs::path photo = dir / "IMG_0001.jpg";
    WriteFileBytes(photo, original);

    // How long one whole run takes here, so the kills spread over all of it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0,
              RunInChild([&](std::string&) { return StatusOf(TransformJpegFile(photo, Transform::Rotate90)); }).status);
    const auto runMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(reference, ReadFileBytes(photo));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long> delay(0, runMicros * 11 / 10);

    int untouched = 0, transformed = 0, leftovers = 0;
    constexpr int kKills = 50;
    for (int i = 0; i < kKills; ++i) {
        WriteFileBytes(photo, original);
        const long wait = delay(rng);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(StatusOf(TransformJpegFile(photo, Transform::Rotate90)));
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        ::kill(pid, SIGKILL);
        int ws = 0;
        ::waitpid(pid, &ws, 0);

        const Bytes now = ReadFileBytes(photo);
        if (now == original) {
            ++untouched;
        } else if (now == reference) {
            ++transformed;
        } else {
            FAIL() << "kill " << i << " after " << wait
                   << " us left a photo that is neither the original nor the result (" << now.size() << " bytes)";
        }
        const auto temps = TemporaryFiles(dir.path());
        leftovers += static_cast<int>(temps.size());
        for (const auto& t : temps) {
            // A leftover is never taken for a photo.
            EXPECT_FALSE(t.ends_with(".jpg") || t.ends_with(".jpeg") || t.ends_with(".JPG")) << t;
            // and is never readable by more people than the photo itself.
            EXPECT_EQ(0u, StatOf(dir / t).st_mode & 07777 & ~(StatOf(photo).st_mode & 07777)) << t;
        }
        EXPECT_LE(temps.size(), 1u) << "an earlier run's leftover was not cleaned up";
    }
    std::cout << "[          ] " << kKills << " kills over a run of " << runMicros << " us: " << untouched
              << " original, " << transformed << " complete result, " << leftovers << " leftover temporary files\n";

    // The next complete run cleans up after the killed ones.
    WriteFileBytes(photo, original);
    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate90)));
    EXPECT_EQ(reference, ReadFileBytes(photo));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

// ---- Killed while writing in place ------------------------------------------------

// Where the photo is written over its own inode (here: it has a second hard
// link), a kill at any moment -- above all in the middle of the overwrite --
// leaves the original or the complete result once the next run has started.
TEST(TransformFaults, KilledWhileWritingInPlaceLeavesTheOriginalOrTheCompleteResult) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 2048, .height = 1536, .sampling = Sampling::S420, .quality = 92});
    const Bytes reference = Reference(original, Transform::Rotate90);
    TempDir dir;
    const fs::path photo = dir / "IMG_0002.jpg";
    WriteFileBytes(photo, original);
    fs::create_hard_link(photo, dir / "album-copy.jpg");

    auto check = [&](const std::string& when) {
        RecoverInterruptedWrites();  // what the next run does first
        const Bytes now = ReadFileBytes(photo);
        EXPECT_TRUE(now == original || now == reference) << when << ": neither the original nor the result";
        EXPECT_EQ(0u, state.copiesLeft()) << when;
        EXPECT_EQ(2u, StatOf(photo).st_nlink) << when;
    };

    // Killed the moment the photo's own bytes start to change.
    for (int i = 0; i < 8; ++i) {
        WriteFileBytes(photo, original);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, photo.c_str(), IN_MODIFY), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(StatusOf(TransformJpegFile(photo, Transform::Rotate90)));
        pollfd p{watch, POLLIN, 0};
        const bool modified = ::poll(&p, 1, 20000) == 1;
        ::kill(pid, SIGKILL);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        ::close(watch);
        ASSERT_TRUE(modified) << "the run never wrote the photo";
        check("killed during the overwrite " + std::to_string(i));
    }

    // Killed at random moments of the whole run.
    const auto start = std::chrono::steady_clock::now();
    WriteFileBytes(photo, original);
    ASSERT_EQ(0,
              RunInChild([&](std::string&) { return StatusOf(TransformJpegFile(photo, Transform::Rotate90)); }).status);
    const auto runMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(reference, ReadFileBytes(photo));
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<long> delay(0, runMicros * 11 / 10);
    for (int i = 0; i < 25; ++i) {
        WriteFileBytes(photo, original);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(StatusOf(TransformJpegFile(photo, Transform::Rotate90)));
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        ::kill(pid, SIGKILL);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        check("killed at random " + std::to_string(i));
    }
}

// ---- Stale temporary files --------------------------------------------------------

TEST(TransformFaults, LeftoversOfKilledRunsAreRemovedButLiveOnesAndOtherFilesAreNot) {
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, SmallPhoto());
    WriteFileBytes(dir / ".photo.jpg.orvex-a1b2c3", {1, 2, 3});  // left by a killed run
    WriteFileBytes(dir / ".photo.jpg.orvex-live00", {4, 5, 6});  // a run still going
    WriteFileBytes(dir / ".other.jpg.orvex-d4e5f6", {7, 8, 9});  // another photo's, left by a killed run
    WriteFileBytes(dir / ".photo.jpg.orvex-toolongname", {0});  // not one of ours
    WriteFileBytes(dir / ".thesis.orvex-draft2", {0});  // someone's draft, named alike
    WriteFileBytes(dir / ".IMG_1_BACKUP.jpg.orvex-Ab12Cd", {0});  // a backup copy's, left by a killed run
    WriteFileBytes(dir / ".IMG_2.jpg.orvex-Zz99zz", {0});  // another user's leftover
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chown((dir / ".IMG_2.jpg.orvex-Zz99zz").c_str(), kNobody, kNobody));
    }
    const int live = ::open((dir / ".photo.jpg.orvex-live00").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(0, ::flock(live, LOCK_EX));

    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::FlipHorizontal)));
    ::close(live);

    EXPECT_FALSE(fs::exists(dir / ".photo.jpg.orvex-a1b2c3"));
    EXPECT_TRUE(fs::exists(dir / ".photo.jpg.orvex-live00"));
    EXPECT_FALSE(fs::exists(dir / ".other.jpg.orvex-d4e5f6"));
    EXPECT_TRUE(fs::exists(dir / ".photo.jpg.orvex-toolongname"));
    EXPECT_TRUE(fs::exists(dir / ".thesis.orvex-draft2"));
    EXPECT_FALSE(fs::exists(dir / ".IMG_1_BACKUP.jpg.orvex-Ab12Cd"));
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::exists(dir / ".IMG_2.jpg.orvex-Zz99zz"));
    }
}

// Runs started at once on one photo: none may take another's live temporary
// file for a leftover and remove it.
TEST(TransformFaults, RunsRacingOnOnePhotoNeverRemoveEachOthersTemporaries) {
    TempDir dir;
    const fs::path photo = dir / "p.jpg";
    WriteFileBytes(photo, MakeJpeg({.width = 64, .height = 64, .seed = 9}));
    int failures = 0;
    std::string reasons;
    for (int round = 0; round < 40; ++round) {
        std::vector<std::pair<pid_t, int>> children;
        for (int k = 0; k < 3; ++k) {
            int fds[2];
            ASSERT_EQ(0, ::pipe(fds));
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                std::string reason;
                const int status = StatusOf(TransformJpegFile(photo, Transform::Rotate180), reason);
                (void)!::write(fds[1], reason.data(), reason.size());
                ::_exit(status);
            }
            ::close(fds[1]);
            children.emplace_back(pid, fds[0]);
        }
        for (auto [pid, fd] : children) {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            ::close(fd);
            int ws = 0;
            ::waitpid(pid, &ws, 0);
            if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
                ++failures;
                if (n > 0) reasons += std::string(buf, static_cast<size_t>(n)) + "; ";
            }
        }
    }
    EXPECT_EQ(0, failures) << reasons;
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

// ---- A disk that fills up ------------------------------------------------------------

TEST(TransformFaults, AFileSizeLimitHitDuringTheWriteLeavesTheOriginal) {
    // Each case runs in a child whose file size limit stops the write halfway.
    struct Case {
        const char* name;
        bool hardLinked;
    };
    for (const Case c : {Case{"replace by rename", false}, Case{"write in place", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        const Bytes original = OptimisedHuffman(SmallPhoto());
        const Bytes reference = Reference(original, Transform::Rotate90);
        ASSERT_GT(reference.size(), original.size());  // the in-place path has to grow the file
        WriteFileBytes(photo, original);
        if (c.hardLinked) fs::create_hard_link(photo, dir / "link.jpg");

        const rlim_t limit = c.hardLinked ? original.size() + 16 : reference.size() / 2;
        const ChildResult r = RunInChild([&](std::string& reason) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
            const int status = StatusOf(TransformJpegFile(photo, Transform::Rotate90), reason);
            return status;
        });
        EXPECT_GT(r.status, 0);
        EXPECT_NE(std::string::npos, r.reason.find("too large")) << r.reason;
        EXPECT_EQ(original, ReadFileBytes(photo));
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    }
}

TEST(TransformFaults, AFullDiskLeavesTheOriginal) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    const Bytes original = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 5});
    // Room for the original and a little more, not for a second copy.
    const std::string options = "size=" + std::to_string(original.size() + 64 * 1024) + ",mode=0755";
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the file size limit test covers it";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    const fs::path photo = mountPoint / "photo.jpg";
    WriteFileBytes(photo, original);
    const Result<> done = TransformJpegFile(photo, Transform::Rotate90);
    EXPECT_FALSE(done);
    EXPECT_EQ("disk full", ReasonOf(done));
    EXPECT_EQ(original, ReadFileBytes(photo));
    EXPECT_TRUE(TemporaryFiles(mountPoint).empty());
}

// ---- Permissions, links, owners ----------------------------------------------------

// As root, permission bits do not stop us: the folder cases then run in a child
// that has become the unprivileged user "nobody", so they test what a user sees.
template <typename Fn>
ChildResult RunAsUnprivileged(const fs::path& folder, Fn fn) {
    if (::geteuid() != 0) {
        ChildResult r;
        r.status = fn(r.reason);
        return r;
    }
    fs::permissions(folder.parent_path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    return RunInChild([&](std::string& reason) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            reason = "cannot become nobody";
            return 99;
        }
        return fn(reason);
    });
}

TEST(TransformFaults, AFolderWithoutWritePermissionIsWrittenInPlace) {
    TempDir dir;
    const fs::path folder = dir / "readonly";
    fs::create_directory(folder);
    const fs::path photo = folder / "photo.jpg";
    WriteFileBytes(photo, SmallPhoto());
    const Bytes reference = Reference(SmallPhoto(), Transform::Rotate270);
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chown(photo.c_str(), kNobody, kNobody));
    }
    ASSERT_EQ(0, ::chmod(photo.c_str(), 0644));
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0555));
    const ino_t inode = StatOf(photo).st_ino;

    const ChildResult r = RunAsUnprivileged(folder, [&](std::string& reason) {
        const int status = StatusOf(TransformJpegFile(photo, Transform::Rotate270), reason);
        return status;
    });
    ASSERT_EQ(0, r.status) << r.reason;
    EXPECT_EQ(reference, ReadFileBytes(photo));
    EXPECT_EQ(inode, StatOf(photo).st_ino);
    EXPECT_EQ(0644u, StatOf(photo).st_mode & 07777);
    EXPECT_TRUE(TemporaryFiles(folder).empty());
}

TEST(TransformFaults, APhotoWeMayNotWriteIsRefused) {
    for (bool folderWritable : {true, false}) {
        SCOPED_TRACE(folderWritable ? "writable folder" : "read-only folder");
        TempDir dir;
        const fs::path folder = dir / "photos";
        fs::create_directory(folder);
        const fs::path photo = folder / "photo.jpg";
        WriteFileBytes(photo, SmallPhoto());
        if (::geteuid() == 0) {
            ASSERT_EQ(0, ::chown(folder.c_str(), kNobody, kNobody));
            ASSERT_EQ(0, ::chown(photo.c_str(), kNobody, kNobody));
        }
        ASSERT_EQ(0, ::chmod(photo.c_str(), 0444));
        ASSERT_EQ(0, ::chmod(folder.c_str(), folderWritable ? 0755 : 0555));

        const ChildResult r = RunAsUnprivileged(folder, [&](std::string& reason) {
            const int status = StatusOf(TransformJpegFile(photo, Transform::Rotate90), reason);
            return status;
        });
        EXPECT_GT(r.status, 0);
        EXPECT_NE(99, r.status) << r.reason;
        EXPECT_EQ("permission denied", r.reason);
        EXPECT_EQ(SmallPhoto(), ReadFileBytes(photo));
        EXPECT_TRUE(TemporaryFiles(folder).empty());
    }
}

TEST(TransformFaults, AllHardLinksSeeTheResultOnOneInode) {
    TempDir dir;
    fs::create_directory(dir / "album");
    const fs::path photo = dir / "photo.jpg";
    const fs::path other = dir / "album" / "same-photo.jpg";
    WriteFileBytes(photo, SmallPhoto());
    fs::create_hard_link(photo, other);
    const Bytes reference = Reference(SmallPhoto(), Transform::Rotate180);

    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate180)));
    EXPECT_EQ(reference, ReadFileBytes(photo));
    EXPECT_EQ(reference, ReadFileBytes(other));
    EXPECT_EQ(StatOf(photo).st_ino, StatOf(other).st_ino);
    EXPECT_EQ(2u, StatOf(photo).st_nlink);
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

TEST(TransformFaults, ASymbolicLinkStaysALinkToTheTransformedPhoto) {
    TempDir dir;
    fs::create_directory(dir / "photos");
    fs::create_directory(dir / "links");
    const fs::path photo = dir / "photos" / "photo.jpg";
    WriteFileBytes(photo, SmallPhoto());
    const Bytes reference = Reference(SmallPhoto(), Transform::FlipVertical);
    const fs::path sameFolder = dir / "photos" / "link.jpg";
    const fs::path otherFolder = dir / "links" / "link.jpg";
    fs::create_symlink("photo.jpg", sameFolder);
    fs::create_symlink("../photos/link.jpg", otherFolder);  // a link to a link

    ASSERT_TRUE(Ok(TransformJpegFile(otherFolder, Transform::FlipVertical)));
    EXPECT_TRUE(fs::is_symlink(otherFolder));
    EXPECT_TRUE(fs::is_symlink(sameFolder));
    EXPECT_EQ("../photos/link.jpg", fs::read_symlink(otherFolder).string());
    EXPECT_EQ("photo.jpg", fs::read_symlink(sameFolder).string());
    EXPECT_FALSE(fs::is_symlink(photo));
    EXPECT_EQ(reference, ReadFileBytes(photo));
    EXPECT_TRUE(TemporaryFiles(dir / "photos").empty());
    EXPECT_TRUE(TemporaryFiles(dir / "links").empty());

    // A link that leads nowhere fails cleanly and stays as it was.
    fs::create_symlink("missing.jpg", dir / "photos" / "dangling.jpg");
    const Result<> done = TransformJpegFile(dir / "photos" / "dangling.jpg", Transform::Rotate90);
    EXPECT_FALSE(done);
    EXPECT_EQ("file not found", ReasonOf(done));
    EXPECT_TRUE(fs::is_symlink(dir / "photos" / "dangling.jpg"));
}

TEST(TransformFaults, AnotherUsersPhotoKeepsItsOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file that belongs to someone else";
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, SmallPhoto());
    ASSERT_EQ(0, ::chown(photo.c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::chmod(photo.c_str(), 0640));
    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate90)));
    const struct stat st = StatOf(photo);
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_EQ(kNobody, st.st_gid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(Reference(SmallPhoto(), Transform::Rotate90), ReadFileBytes(photo));
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// ---- Large files ----------------------------------------------------------------

// A run's peak memory (in a child, so the figure is the transform's own).
struct Measured {
    int status = -1;
    long peakKiB = 0;
    std::string reason;
};
Measured TransformMeasured(const fs::path& photo, Transform code) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Measured m;
        std::string reason;
        m.status = StatusOf(TransformJpegFile(photo, code), reason);
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        m.peakKiB = ru.ru_maxrss;
        (void)!::write(fds[1], &m.peakKiB, sizeof m.peakKiB);
        (void)!::write(fds[1], reason.data(), reason.size());
        ::_exit(m.status);
    }
    ::close(fds[1]);
    Measured m;
    (void)!::read(fds[0], &m.peakKiB, sizeof m.peakKiB);
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) m.reason.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    m.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return m;
}

// A 2 GiB file is never read into memory: one that is no JPEG is refused from
// its first bytes; a photo followed by 2 GiB of zeros keeps them behind its end
// marker, copied file to file, and the holes stay holes.
TEST(TransformFaults, LargeFilesAreNotHeldInMemory) {
    constexpr off_t kLarge = off_t(2) << 30;
    constexpr long kMaxPeakKiB = 256 * 1024;
    TempDir dir;
    {
        SCOPED_TRACE("2 GiB of zeros named .jpg");
        const fs::path zeros = dir / "zeros.jpg";
        WriteFileBytes(zeros, {});
        ASSERT_EQ(0, ::truncate(zeros.c_str(), kLarge));
        const Measured m = TransformMeasured(zeros, Transform::Rotate90);
        EXPECT_NE(0, m.status);
        EXPECT_EQ("not a JPEG file", m.reason);
        EXPECT_LT(m.peakKiB, kMaxPeakKiB);
        EXPECT_EQ(uintmax_t(kLarge), fs::file_size(zeros));
    }
    {
        SCOPED_TRACE("a photo and 2 GiB of zeros behind it");
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, SmallPhoto());
        ASSERT_EQ(0, ::truncate(photo.c_str(), kLarge));
        const Bytes reference = Reference(SmallPhoto(), Transform::Rotate90);
        const Measured m = TransformMeasured(photo, Transform::Rotate90);
        ASSERT_EQ(0, m.status) << m.reason;
        EXPECT_LT(m.peakKiB, kMaxPeakKiB);
        const uint64_t trailer = uint64_t(kLarge) - SmallPhoto().size();
        EXPECT_EQ(reference.size() + trailer, fs::file_size(photo));
        const int fd = ::open(photo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Bytes head(reference.size());
        ASSERT_EQ(ssize_t(head.size()), ::pread(fd, head.data(), head.size(), 0));
        EXPECT_EQ(reference, head);
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        EXPECT_LT(st.st_blocks * 512, 64 << 20) << "the zeros were written out";
    }
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// Extended attributes and the access list survive the rewrite; the group bits
// stay what they were (the list's mask does not leak into them).
TEST(TransformFaults, ExtendedAttributesAndTheAccessListAreKept) {
    TempDir dir;
    const fs::path photo = dir / "acl.jpg";
    WriteFileBytes(photo, SmallPhoto());
    ASSERT_EQ(0, ::chmod(photo.c_str(), 0640));
    const std::string comment = "taken on the ridge";
    if (::setxattr(photo.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // owner rw-, user nobody rw-, group r--, mask rw-, others ---
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    };
    const Entry entries[] = {
        {0x01, 6, 0xFFFFFFFF}, {0x02, 6, kNobody}, {0x04, 4, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    Bytes acl = {2, 0, 0, 0};
    for (const Entry& e : entries) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&e);
        acl.insert(acl.end(), p, p + sizeof e);
    }
    if (::setxattr(photo.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    const mode_t modeBefore = StatOf(photo).st_mode & 07777;

    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate90)));
    EXPECT_EQ(Reference(SmallPhoto(), Transform::Rotate90), ReadFileBytes(photo));
    char buf[256];
    const ssize_t n = ::getxattr(photo.c_str(), "user.comment", buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(comment, std::string(buf, static_cast<size_t>(n)));
    Bytes after(256);
    const ssize_t m = ::getxattr(photo.c_str(), "system.posix_acl_access", after.data(), after.size());
    ASSERT_GT(m, 0) << "the access list was lost";
    after.resize(static_cast<size_t>(m));
    EXPECT_EQ(acl, after);
    EXPECT_EQ(modeBefore, StatOf(photo).st_mode & 07777);
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// Removes a tree of any depth, folder by folder.
void RemoveTree(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* d = ::fdopendir(fd);
        std::vector<std::pair<std::string, bool>> entries;
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                entries.emplace_back(e->d_name, e->d_type == DT_DIR);
        for (const auto& [n, isDir] : entries) {
            if (isDir) RemoveTree(::dirfd(d), n.c_str());
            else ::unlinkat(::dirfd(d), n.c_str(), 0);
        }
        ::closedir(d);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A photo deeper than the longest path the system takes whole is turned from its own folder.
TEST(TransformFaults, APhotoAtAnyDepthIsTurnedFromItsFolder) {
    TempDir dir;
    const std::string level(200, 'd');
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 25; ++i) {  // 25 x 201 bytes: past PATH_MAX
        ASSERT_EQ(0, ::mkdirat(fd, level.c_str(), 0755));
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int out = ::openat(fd, "p.jpg", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    int err = 0;
    ASSERT_TRUE(PwriteFull(out, SmallPhoto().data(), SmallPhoto().size(), 0, err));
    ::close(out);

    const ChildResult r = RunInChild([&](std::string& reason) {
        if (::fchdir(fd) != 0) return 98;
        const int status = StatusOf(TransformJpegFile("p.jpg", Transform::Rotate90), reason);
        return status;
    });
    EXPECT_EQ(0, r.status) << r.reason;
    const int in = ::openat(fd, "p.jpg", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    Bytes now(1 << 20);
    now.resize(PreadFull(in, now.data(), now.size(), 0));
    ::close(in);
    EXPECT_EQ(Reference(SmallPhoto(), Transform::Rotate90), now);
    ::close(fd);
    const int top = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveTree(top, level.c_str());
    ::close(top);
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// ---- Recovery that never writes over the wrong file -----------------------------------

// Runs fn in a child and kills it the moment the watched path sees one of the
// events (the photo's bytes starting to change, a copy's removal, ...). false
// when the event never came.
bool KillAtEvent(const fs::path& watched, uint32_t events, const std::function<void()>& fn) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, watched.c_str(), events) < 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        fn();
        ::_exit(0);
    }
    pollfd p{watch, POLLIN, 0};
    const bool seen = ::poll(&p, 1, 20000) == 1;
    ::kill(pid, SIGKILL);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ::close(watch);
    return seen;
}

struct timespec MtimeOf(const fs::path& p) {
    return StatOf(p).st_mtim;
}

// What a run killed half-way through an overwrite leaves: the copy of the
// original in the state folder, and the photo with the first half of the
// turned bytes written over it.
void LeaveHalfWrittenPhoto(const fs::path& photo, const Bytes& turned) {
    const int fd = ::open(photo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(0, ::fstat(fd, &st));
    int err = 0;
    {
        OverwriteJournal journal;  // never finished: left as a killed run leaves it
        ASSERT_TRUE(journal.begin(fd, fs::canonical(photo).string(), st, PhotoAttributes{}, turned.data(),
                                  turned.size(), uint64_t(st.st_size), 0, err))
            << std::strerror(err);
        ASSERT_TRUE(PwriteFull(fd, turned.data(), turned.size() / 2, 0, err));
    }
    ::close(fd);
}

// A copy whose photo cannot be found (its folder renamed, a disk not mounted)
// is the only intact copy: it stays, and is put back once the photo is there again.
TEST(TransformFaults, ACopyWhosePhotoCannotBeFoundIsKeptUntilThePhotoIsBack) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 21});
    TempDir dir;
    fs::create_directory(dir / "Photos");
    const fs::path photo = dir / "Photos" / "IMG_0003.jpg";
    WriteFileBytes(photo, original);
    LeaveHalfWrittenPhoto(photo, Reference(original, Transform::Rotate90));
    ASSERT_EQ(1u, state.copiesLeft());

    fs::rename(dir / "Photos", dir / "Photos2024");
    const auto kept = RecoverInterruptedWrites();  // any start of the program
    EXPECT_EQ(1u, state.copiesLeft()) << "the only intact copy was thrown away";
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(KeptOriginal::kPhotoNotFound, kept[0].reason);
    Translator english;
    const std::string said = KeptOriginalMessage(english, kept[0]);
    EXPECT_NE(std::string::npos, said.find(kept[0].copy)) << said;
    EXPECT_NE(std::string::npos, said.find("IMG_0003.jpg")) << said;

    fs::rename(dir / "Photos2024", dir / "Photos");
    EXPECT_TRUE(RecoverInterruptedWrites().empty());
    EXPECT_EQ(original, ReadFileBytes(photo));
    EXPECT_EQ(0u, state.copiesLeft());
}

// The original goes back only over the file it was taken from, half-written or
// not: a photo the user copied over the damaged one, or a new photo that got its
// inode, stays as it is, and so does the copy.
TEST(TransformFaults, RecoveryNeverWritesTheOriginalOverAnotherPhoto) {
    const Bytes original = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 22});
    const Bytes another = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 23});
    struct Case {
        const char* name;
        bool sameInode;
    };
    for (const Case c : {Case{"copied over the damaged photo", true}, Case{"deleted, another one made", false}}) {
        SCOPED_TRACE(c.name);
        StateHome state;
        TempDir dir;
        const fs::path photo = dir / "IMG_0004.jpg";
        WriteFileBytes(photo, original);
        LeaveHalfWrittenPhoto(photo, Reference(original, Transform::Rotate90));
        const ino_t inode = StatOf(photo).st_ino;
        if (c.sameInode) {
            WriteFileBytes(photo, another);  // what cp does: the same inode, new bytes
        } else {
            fs::remove(photo);
            WriteFileBytes(photo, another);
            if (StatOf(photo).st_ino != inode) continue;  // the file system gave it another inode
        }
        const auto kept = RecoverInterruptedWrites();
        EXPECT_EQ(another, ReadFileBytes(photo));
        EXPECT_EQ(1u, state.copiesLeft());
        ASSERT_EQ(1u, kept.size());
        EXPECT_EQ(KeptOriginal::kPhotoChanged, kept[0].reason);
    }
}

// A read-only photo and kept file times: whenever the run is killed, the photo
// is read-only again with its own times once the next run has started.
TEST(TransformFaults, AKilledTurnLeavesAReadOnlyPhotoReadOnlyWithItsTimes) {
    const Bytes original = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 24});
    struct Case {
        const char* name;
        bool hardLinked;
        bool atCopyRemoval;
    };
    for (const Case c : {Case{"rename, killed as the new photo takes the name", false, false},
                         Case{"in place, killed during the overwrite", true, false},
                         Case{"in place, killed as the copy is removed", true, true}}) {
        SCOPED_TRACE(c.name);
        StateHome state;
        TempDir dir;
        const fs::path photo = dir / "IMG_0005.jpg";
        WriteFileBytes(photo, original);
        if (c.hardLinked) fs::create_hard_link(photo, dir / "album.jpg");
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, photo.c_str(), old, 0));
        ASSERT_EQ(0, ::chmod(photo.c_str(), 0444));
        fs::create_directories(state.dir / "orvex");
        const fs::path watched = c.atCopyRemoval ? state.dir / "orvex" : c.hardLinked ? photo : dir.path();
        const uint32_t events = c.atCopyRemoval ? IN_DELETE : c.hardLinked ? IN_MODIFY : IN_MOVED_TO;
        ASSERT_TRUE(KillAtEvent(watched, events, [&] {
            ScriptedHost env;
            Translator lang;
            env.host.silent = true;
            RotateImageFile(lang, photo, Transform::Rotate90, true, false, env.host);
        }));
        RecoverInterruptedWrites();
        EXPECT_EQ(0444u, StatOf(photo).st_mode & 07777);
        EXPECT_EQ(1000000000, MtimeOf(photo).tv_sec);
        EXPECT_EQ(0u, state.copiesLeft());
    }
}

// A starting run may sweep the state folder at any moment: the copy of a live
// run is locked and whole from the moment it can be seen there.
TEST(TransformFaults, ACopyBeingMadeIsLockedAndWholeWhenItFirstAppears) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 2048, .height = 1536, .sampling = Sampling::S420, .seed = 25});
    TempDir dir;
    const fs::path photo = dir / "IMG_0006.jpg";
    WriteFileBytes(photo, original);
    fs::create_hard_link(photo, dir / "album.jpg");
    const fs::path folder = state.dir / "orvex";
    fs::create_directories(folder);
    for (int round = 0; round < 3; ++round) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(StatusOf(TransformJpegFile(photo, Transform::Rotate180)));
        alignas(inotify_event) char buf[4096];
        pollfd p{watch, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 20000));
        ASSERT_GT(::read(watch, buf, sizeof buf), 0);
        const auto* e = reinterpret_cast<const inotify_event*>(buf);
        const fs::path seen = folder / e->name;
        const int fd = ::open(seen.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st {};
            ::fstat(fd, &st);
            EXPECT_NE(0, ::flock(fd, LOCK_EX | LOCK_NB)) << e->name << " could be taken for a leftover";
            EXPECT_GE(uint64_t(st.st_size), OverwriteJournal::kDataOffset + original.size()) << e->name;
            ::close(fd);
        }
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        ::close(watch);
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
        EXPECT_EQ(0u, state.copiesLeft());
    }
}

// A photo replaced while being turned (a sync client, an editor saving by
// rename) is never overwritten with the old photo turned: the other program's
// photo stays and the turn reports it.
TEST(TransformFaults, APhotoReplacedWhileBeingTurnedIsLeftToTheOtherProgram) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 2048, .height = 1536, .sampling = Sampling::S420, .seed = 26});
    const Bytes newer = MakeJpeg({.width = 640, .height = 480, .sampling = Sampling::S420, .seed = 27});
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "written in place" : "replaced by rename");
        TempDir dir;
        const fs::path photo = dir / "IMG_0007.jpg";
        WriteFileBytes(photo, original);
        if (hardLinked) fs::create_hard_link(photo, dir / "album.jpg");
        WriteFileBytes(dir / ".sync-tmp", newer);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, photo.c_str(), IN_ACCESS), 0);
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::string reason;
            const int status = StatusOf(TransformJpegFile(photo, Transform::Rotate90), reason);
            (void)!::write(fds[1], reason.data(), reason.size());
            ::_exit(status);
        }
        ::close(fds[1]);
        pollfd p{watch, POLLIN, 0};
        ASSERT_EQ(1, ::poll(&p, 1, 20000));
        fs::rename(dir / ".sync-tmp", photo);  // while the old photo is being read and turned
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        ::close(fds[0]);
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        ::close(watch);
        EXPECT_EQ(newer, ReadFileBytes(photo));
        ASSERT_TRUE(WIFEXITED(ws));
        EXPECT_EQ(kChangedStatus, WEXITSTATUS(ws));
        EXPECT_EQ("changed by another program while being turned", std::string(buf, n > 0 ? size_t(n) : 0));
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
        EXPECT_EQ(0u, state.copiesLeft());
    }
}

// ---- Other programs at the worst moments ------------------------------------------------

// Plays a move at one moment of every turn of this process while in scope.
struct HookAt {
    explicit HookAt(TurnHook hook) { SetTurnHook(std::move(hook)); }
    ~HookAt() { SetTurnHook(nullptr); }
};

// What a tagging tool does: new bytes written over the photo's own inode.
void OverwriteInPlace(const fs::path& file, const Bytes& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int err = 0;
    EXPECT_TRUE(PwriteFull(fd, bytes.data(), bytes.size(), 0, err)) << std::strerror(err);
    EXPECT_EQ(0, ::ftruncate(fd, static_cast<off_t>(bytes.size())));
    ::close(fd);
}

bool SameTimes(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The photo edited by another program in place: the bytes it has then, and
// whether the file system can tell it from the photo before (a clock too
// coarse may give the edit the times the photo had).
struct Edit {
    Bytes bytes;
    bool visible = true;
};
Edit EditInPlace(const fs::path& photo, bool grows) {
    Edit e;
    const struct stat before = StatOf(photo);
    e.bytes = ReadFileBytes(photo);
    if (grows) e.bytes.insert(e.bytes.end(), {'n', 'o', 't', 'e'});  // a trailer after the end marker
    else e.bytes[e.bytes.size() / 2] ^= 0x01;  // one changed byte, the size kept
    OverwriteInPlace(photo, e.bytes);
    e.visible = !SameTimes(StatOf(photo), before);
    return e;
}

// An edit that lands while the photo is being read is the other program's:
// the turn is refused with that reason and the edit stays, whichever way the
// photo would have been written.
TEST(TransformFaults, AnEditLandingWhileThePhotoIsReadIsNeverOverwritten) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 512, .height = 384, .sampling = Sampling::S420, .seed = 30});
    struct Case {
        const char* name;
        bool hardLinked;
        bool grows;
    };
    for (const Case c :
         {Case{"new file, the edit adds bytes", false, true}, Case{"new file, the edit keeps the size", false, false},
          Case{"in place, the edit adds bytes", true, true}, Case{"in place, the edit keeps the size", true, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = dir / "IMG_0030.jpg";
        WriteFileBytes(photo, original);
        if (c.hardLinked) fs::create_hard_link(photo, dir / "album.jpg");
        Edit edit;
        const Result<> done = [&] {
            HookAt hook([&](TurnMoment m, const std::string&) {
                if (m == TurnMoment::PhotoRead && edit.bytes.empty()) edit = EditInPlace(photo, c.grows);
                return 0;
            });
            return TransformJpegFile(photo, Transform::Rotate90);
        }();
        ASSERT_FALSE(edit.bytes.empty()) << "the hook never ran";
        if (!edit.visible) {
            std::cout << c.name << ": this file system's clock cannot tell the edit from the photo; not judged\n";
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(kPhotoChangedByAnother, done.error().code);
        EXPECT_EQ("changed by another program while being turned", ReasonOf(done));
        EXPECT_EQ(edit.bytes, ReadFileBytes(photo)) << "the other program's edit was lost";
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
        EXPECT_EQ(0u, state.copiesLeft());
    }
}

// Whether this folder's file system swaps two names in one step.
bool CanSwapNames(const fs::path& folder) {
    WriteFileBytes(folder / "a", {1});
    WriteFileBytes(folder / "b", {2});
    const bool ok =
        ::renameat2(AT_FDCWD, (folder / "a").c_str(), AT_FDCWD, (folder / "b").c_str(), RENAME_EXCHANGE) == 0;
    fs::remove(folder / "a");
    fs::remove(folder / "b");
    return ok;
}

// The last instant before the new file takes the photo's name: a photo
// replaced or edited there is the other program's, and keeps its name.
TEST(TransformFaults, APhotoChangedAtTheLastInstantKeepsItsName) {
    StateHome state;
    {
        TempDir probe;
        if (!CanSwapNames(probe.path()))
            GTEST_SKIP()
                << "this file system cannot swap two names in one step; only the check before the rename holds";
    }
    const Bytes original = MakeJpeg({.width = 512, .height = 384, .sampling = Sampling::S420, .seed = 31});
    const Bytes newer = MakeJpeg({.width = 320, .height = 240, .sampling = Sampling::S420, .seed = 32});
    for (const bool byRename : {true, false}) {
        SCOPED_TRACE(byRename ? "replaced by rename" : "edited in place");
        TempDir dir;
        const fs::path photo = dir / "IMG_0031.jpg";
        WriteFileBytes(photo, original);
        Bytes theirs;
        bool visible = true;
        const Result<> done = [&] {
            HookAt hook([&](TurnMoment m, const std::string&) {
                if (m != TurnMoment::BeforeReplace || !theirs.empty()) return 0;
                if (byRename) {
                    theirs = newer;
                    WriteFileBytes(dir / ".sync-tmp", newer);
                    fs::rename(dir / ".sync-tmp", photo);
                } else {
                    const struct stat before = StatOf(photo);
                    theirs = original;
                    theirs[theirs.size() / 2] ^= 0x01;
                    OverwriteInPlace(photo, theirs);
                    const struct stat after = StatOf(photo);
                    visible = after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                              after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
                }
                return 0;
            });
            return TransformJpegFile(photo, Transform::Rotate90);
        }();
        ASSERT_FALSE(theirs.empty()) << "the hook never ran";
        if (!visible) {
            std::cout << "this file system's clock cannot tell the edit from the photo; not judged\n";
            continue;
        }
        ASSERT_FALSE(done);
        EXPECT_EQ(kPhotoChangedByAnother, done.error().code) << ReasonOf(done);
        EXPECT_EQ("changed by another program while being turned", ReasonOf(done));
        EXPECT_EQ(theirs, ReadFileBytes(photo)) << "the other program's photo was overwritten";
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    }
}

// Where the file system cannot swap two names, the check before the rename
// is all there is: the photo is turned all the same and nothing is left
// behind; a photo gone by the time the names would swap is not written back.
TEST(TransformFaults, WithoutSwappedNamesTheCheckBeforeTheRenameHolds) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 512, .height = 384, .sampling = Sampling::S420, .seed = 38});
    const Bytes reference = Reference(original, Transform::Rotate90);
    struct Case {
        const char* name;
        int fault;
    };
    for (const Case c :
         {Case{"a file system that cannot swap names", EINVAL}, Case{"the photo gone at that instant", ENOENT}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = dir / "IMG_0038.jpg";
        WriteFileBytes(photo, original);
        HookAt hook([&](TurnMoment m, const std::string&) { return m == TurnMoment::SwapNames ? c.fault : 0; });
        const Result<> done = TransformJpegFile(photo, Transform::Rotate90);
        if (c.fault == EINVAL) {
            EXPECT_TRUE(Ok(done));
            EXPECT_EQ(reference, ReadFileBytes(photo));
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(kPhotoChangedByAnother, done.error().code);
            EXPECT_EQ(original, ReadFileBytes(photo));
        }
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    }
}

// Whether some process waits for a lock on this file (the kernel lists the
// waiters), looked at until one does or a generous while has passed.
bool SomeoneWaitsForItsLock(const fs::path& file) {
    const std::string inode = ":" + std::to_string(StatOf(file).st_ino) + " ";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Two explicit turns of one photo at once (two "orvex -r"): the second waits
// for the first's lock, then turns what the first left. Both apply, whether
// the first replaced the photo by a new file or wrote it in place.
TEST(TransformFaults, TwoTurnsOfOnePhotoAtOnceBothApply) {
    StateHome state;
    const Bytes original = WithExif(MakeJpeg({.width = 512, .height = 384, .sampling = Sampling::S420, .seed = 33}),
                                    ExifBuilder().orientation(6).build());
    Translator lang;
    Bytes reference;
    {
        TempDir refDir;
        ScriptedHost env;
        env.host.silent = true;
        WriteFileBytes(refDir / "ref.jpg", original);
        RotateImageFile(lang, refDir / "ref.jpg", Transform::Rotate90, false, false, env.host);
        RotateImageFile(lang, refDir / "ref.jpg", Transform::Rotate90, false, false, env.host);
        reference = ReadFileBytes(refDir / "ref.jpg");
    }
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "written in place" : "replaced by a new file");
        TempDir dir;
        const fs::path photo = dir / "IMG_0033.jpg";
        WriteFileBytes(photo, original);
        if (hardLinked) fs::create_hard_link(photo, dir / "album.jpg");
        ScriptedHost env;
        env.host.silent = true;
        // This run reads the photo's tag (6) before the other one starts.
        PendingRotation mine = PrepareRotation(lang, photo, Transform::Rotate90, false, false, env.host);
        int ready[2], go[2];
        ASSERT_EQ(0, ::pipe(ready));
        ASSERT_EQ(0, ::pipe(go));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The other run stops once it holds the photo's lock and has read it.
            SetTurnHook([&](TurnMoment m, const std::string&) {
                char c = 'r';
                if (m == TurnMoment::PhotoRead && ::write(ready[1], &c, 1) == 1) (void)!::read(go[0], &c, 1);
                return 0;
            });
            ScriptedHost other;
            other.host.silent = true;
            Translator otherLang;
            try {
                RotateImageFile(otherLang, photo, Transform::Rotate90, false, false, other.host);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(1, ::read(ready[0], &c, 1));
        std::string error;
        std::thread second([&] {
            try {
                mine.run();
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        // This run has opened the photo and waits for the other's lock.
        const bool waited = SomeoneWaitsForItsLock(photo);
        ASSERT_EQ(1, ::write(go[1], &c, 1));
        second.join();
        int ws = 0;
        ::waitpid(pid, &ws, 0);
        for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        EXPECT_TRUE(waited) << "the second run never waited for the first";
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
        EXPECT_EQ("", error);
        EXPECT_EQ(reference, ReadFileBytes(photo)) << "not turned twice";
        EXPECT_EQ(1, TagValue(ReadFileOrientation(photo)));
    }
}

// A refusal blames another program only when one changed the photo: an
// automatic turn that finds the tag set by another turn says so without blame.
TEST(TransformFaults, ARefusalNamesAnotherProgramOnlyWhenOneChangedThePhoto) {
    StateHome state;
    const Bytes original = WithExif(MakeJpeg({.width = 512, .height = 384, .sampling = Sampling::S420, .seed = 34}),
                                    ExifBuilder().orientation(6).build());
    Translator lang;
    struct Case {
        const char* name;
        bool byAnotherProgram;
    };
    for (const Case c :
         {Case{"another turn set the tag first", false}, Case{"another program edited the photo", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = dir / "IMG_0034.jpg";
        WriteFileBytes(photo, original);
        ScriptedHost env;
        env.host.silent = true;
        PendingRotation work = PrepareRotation(lang, photo, Transform::Rotate90, false, false, env.host);
        Edit edit;
        std::optional<HookAt> hook;
        if (c.byAnotherProgram) {
            hook.emplace([&](TurnMoment m, const std::string&) {
                if (m == TurnMoment::PhotoRead && edit.bytes.empty()) edit = EditInPlace(photo, true);
                return 0;
            });
        } else {
            work.requireOrientationBefore();  // chosen from the tag, as automatic rotation does
            ScriptedHost other;
            other.host.silent = true;
            RotateImageFile(lang, photo, Transform::Rotate180, false, false, other.host);  // 6 becomes 8
        }
        std::string said;
        try {
            work.run();
        } catch (const PhotoChangedError& e) {
            said = e.what();
        }
        ASSERT_FALSE(said.empty()) << "not refused";
        EXPECT_EQ(c.byAnotherProgram, said.find("another program") != std::string::npos) << said;
    }
}

// A read-only photo stays read-only all through its turn, whichever way it is
// written; a kill during a write in place leaves it read-only once the next
// run has started. Run as a user whose permission bits count.
TEST(TransformFaults, AReadOnlyPhotoIsNeverMadeWritable) {
    const Bytes original = WithExif(MakeJpeg({.width = 512, .height = 384, .sampling = Sampling::S420, .seed = 35}),
                                    ExifBuilder().orientation(6).build());
    Bytes reference;
    {
        TempDir refDir;
        ScriptedHost env;
        env.host.silent = true;
        Translator lang;
        WriteFileBytes(refDir / "ref.jpg", original);
        RotateImageFile(lang, refDir / "ref.jpg", Transform::Rotate90, false, false, env.host);
        reference = ReadFileBytes(refDir / "ref.jpg");
    }
    struct Case {
        const char* name;
        bool hardLinked;
        bool killed;
    };
    for (const Case c : {Case{"replaced by a new file", false, false}, Case{"written in place", true, false},
                         Case{"written in place, killed during the write", true, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path folder = dir / "photos", stateHome = dir / "state";
        fs::create_directory(folder);
        fs::create_directory(stateHome);
        const fs::path photo = folder / "IMG_0035.jpg";
        WriteFileBytes(photo, original);
        if (c.hardLinked) fs::create_hard_link(photo, folder / "album.jpg");
        if (::geteuid() == 0) {
            for (const fs::path& p : {folder, stateHome, photo}) ASSERT_EQ(0, ::chown(p.c_str(), kNobody, kNobody));
        }
        ASSERT_EQ(0, ::chmod(photo.c_str(), 0444));
        auto asUser = [&](const std::function<int()>& fn) {
            return RunInChild([&](std::string& reason) {
                if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
                    reason = "cannot become nobody";
                    return 99;
                }
                ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
                ::setenv("HOME", stateHome.c_str(), 1);
                return fn();
            });
        };
        const ChildResult turn = asUser([&] {
            SetTurnHook([&](TurnMoment m, const std::string&) {
                struct stat st {};
                if (m == TurnMoment::PhotoRead && (::stat(photo.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444))
                    ::_exit(66);  // made writable before its turn
                if (m == TurnMoment::NewFileWritten && c.killed) ::_exit(77);
                return 0;
            });
            ScriptedHost env;
            env.host.silent = true;
            Translator lang;
            try {
                RotateImageFile(lang, photo, Transform::Rotate90, false, false, env.host);
            } catch (const std::exception&) {
                return 1;
            }
            return 0;
        });
        ASSERT_NE(99, turn.status) << turn.reason;
        EXPECT_NE(66, turn.status) << "the photo was made writable before its turn";
        EXPECT_EQ(c.killed ? 77 : 0, turn.status);
        if (c.killed) {
            EXPECT_EQ(0, asUser([] { return static_cast<int>(RecoverInterruptedWrites().size()); }).status);
        }
        EXPECT_EQ(0444u, StatOf(photo).st_mode & 07777);
        EXPECT_EQ(c.killed ? original : reference, ReadFileBytes(photo));
        EXPECT_FALSE(fs::exists(stateHome / "orvex") && !fs::is_empty(stateHome / "orvex") &&
                     std::any_of(fs::directory_iterator(stateHome / "orvex"), fs::directory_iterator(),
                                 [](const fs::directory_entry& e) {
                                     return e.path().filename().string().starts_with("overwrite-");
                                 }))
            << "a copy was left";
    }
}

// ---- Recovery from any environment --------------------------------------------------

size_t CopiesIn(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    return static_cast<size_t>(std::count_if(
        fs::directory_iterator(folder), fs::directory_iterator(),
        [](const fs::directory_entry& e) { return e.path().filename().string().starts_with("overwrite-"); }));
}

// A run killed during a write in place is put back by the next run, whatever
// that run's environment: the window with its own XDG_STATE_HOME, cron without
// one. A photo turned again meanwhile keeps its new bytes, and the copy stays
// and is reported.
TEST(TransformFaults, ACopyIsPutBackByARunFromAnotherEnvironment) {
    const Bytes original = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 36});
    const Bytes turnedAgain = Reference(original, Transform::Rotate180);
    struct Case {
        const char* name;
        bool madeWithXdg;
        bool recoveredWithXdg;
        bool turnedMeanwhile;
    };
    for (const Case c : {Case{"made by the window, put back by cron", true, false, false},
                         Case{"made by cron, put back by the window", false, true, false},
                         Case{"made and put back with two different XDG_STATE_HOME", true, true, false},
                         Case{"turned again meanwhile: kept and reported", true, true, true}}) {
        SCOPED_TRACE(c.name);
        StateHome state;  // HOME of its own; XDG_STATE_HOME: state.dir
        TempDir otherXdg;
        const fs::path made = c.madeWithXdg ? state.dir / "orvex" : state.home / ".local/state/orvex";
        TempDir dir;
        const fs::path photo = dir / "IMG_0036.jpg";
        WriteFileBytes(photo, original);
        fs::create_hard_link(photo, dir / "album.jpg");
        if (!c.madeWithXdg) ::unsetenv("XDG_STATE_HOME");
        // Killed once the turned bytes are written over the photo, before they are synced.
        const ChildResult killed = RunInChild([&](std::string&) {
            SetTurnHook([](TurnMoment m, const std::string&) {
                if (m == TurnMoment::NewFileWritten) ::raise(SIGKILL);
                return 0;
            });
            return StatusOf(TransformJpegFile(photo, Transform::Rotate90));
        });
        ASSERT_EQ(-1, killed.status) << "the run was not killed";
        ASSERT_NE(original, ReadFileBytes(photo)) << "the photo was not written";
        ASSERT_EQ(1u, CopiesIn(made)) << "the killed run left no copy where expected";
        if (c.turnedMeanwhile) OverwriteInPlace(photo, turnedAgain);
        if (c.recoveredWithXdg) ::setenv("XDG_STATE_HOME", otherXdg.path().c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
        const std::vector<KeptOriginal> kept = RecoverInterruptedWrites();
        if (c.turnedMeanwhile) {
            EXPECT_EQ(turnedAgain, ReadFileBytes(photo)) << "the newer photo was turned back";
            EXPECT_EQ(1u, CopiesIn(made));
            ASSERT_EQ(1u, kept.size());
            EXPECT_EQ(KeptOriginal::kPhotoChanged, kept[0].reason);
            Translator english;
            const std::string said = KeptOriginalMessage(english, kept[0]);
            EXPECT_NE(std::string::npos, said.find(photo.filename().string())) << said;
            EXPECT_NE(std::string::npos, said.find(kept[0].copy)) << said;
        } else {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(original, ReadFileBytes(photo));
            EXPECT_EQ(0u, CopiesIn(made));
        }
    }
}

// ---- Removable media that fail -------------------------------------------------------

// A write-protected card, a full one, one pulled out during the turn: the
// photo is left as it was, and the message names the cause in the user's language.
TEST(TransformFaults, FailingMediaLeaveThePhotoAndNameTheCause) {
    StateHome state;
    const Bytes original = MakeJpeg({.width = 1024, .height = 768, .sampling = Sampling::S420, .seed = 37});
    enum class Fault { WriteProtected, Full, Removed };
    struct Case {
        const char* name;
        Fault fault;
        bool hardLinked, backup;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {"write-protected card", Fault::WriteProtected, false, false, "write-protected, a read-only file system",
         "schreibgeschützt, das Dateisystem nur lesbar"},
        {"write-protected card, backup asked for", Fault::WriteProtected, false, true,
         "write-protected, a read-only file system", "schreibgeschützt, das Dateisystem nur lesbar"},
        {"full card", Fault::Full, false, false, "(disk full)", "(Datenträger voll)"},
        {"card removed while the new file is written", Fault::Removed, false, false,
         "an input/output error: was it removed?", "ein Ein-/Ausgabefehler: wurde sie entfernt?"},
        {"card removed while the photo is written in place", Fault::Removed, true, false,
         "an input/output error: was it removed?", "ein Ein-/Ausgabefehler: wurde sie entfernt?"},
    };
    for (const Case& c : cases) {
        for (const bool german : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (german ? ", in German" : ", in English"));
            TempDir dir;
            fs::path folder = dir.path();
            struct Unmount {
                fs::path p;
                ~Unmount() {
                    if (!p.empty()) ::umount2(p.c_str(), MNT_DETACH);
                }
            } unmount;
            if (c.fault != Fault::Removed) {
                folder = dir / "card";
                fs::create_directory(folder);
                // Room for the photo and a little more, not for a second copy.
                const std::string options = "size=" + std::to_string(original.size() + 64 * 1024) + ",mode=0755";
                if (::geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                    std::cout << c.name << ": not tested, a small file system cannot be mounted here ("
                              << (::geteuid() != 0 ? "needs root" : std::strerror(errno)) << ")\n";
                    continue;
                }
                unmount.p = folder;
            }
            const fs::path photo = folder / "IMG_0037.jpg";
            WriteFileBytes(photo, original);
            if (c.hardLinked) fs::create_hard_link(photo, folder / "album.jpg");
            if (c.fault == Fault::WriteProtected) {
                ASSERT_EQ(0, ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
                    << std::strerror(errno);
            }
            HookAt hook([&](TurnMoment m, const std::string&) {
                return c.fault == Fault::Removed && m == TurnMoment::NewFileWritten ? EIO : 0;
            });
            Translator lang;
            if (german) lang.setLanguageFile((fs::path(ORVEX_SOURCE_DIR) / "lang" / "Deutsch.lng").string());
            ScriptedHost env;
            env.host.silent = true;
            std::string said;
            try {
                RotateImageFile(lang, photo, Transform::Rotate90, false, c.backup, env.host);
            } catch (const OrvexError& e) {
                said = e.what();
            }
            EXPECT_NE(std::string::npos, said.find(german ? c.german : c.english)) << said;
            EXPECT_EQ(original, ReadFileBytes(photo));
            EXPECT_TRUE(TemporaryFiles(folder).empty());
            EXPECT_FALSE(fs::exists(BackupFileName(photo)));
            EXPECT_EQ(0u, state.copiesLeft());
        }
    }
}

}  // namespace
}  // namespace orvex::test
