// The thumbnails kept between runs: found only while the photo is unchanged,
// bounded, private, and never in the way when the file is damaged, locked,
// read-only, full or shared with another Orvex process.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cli/console_prompts.h"
#include "core/jpeg/exif_orientation.h"
#include "support/fixtures.h"
#include "support/fuse_share.h"
#include "core/operations/orientation_reset.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"
#include "core/thumbnails/changed_photo.h"
#include "core/thumbnails/thumbnail_cache.h"
#include "core/thumbnails/thumbnail_codec.h"
#include "core/thumbnails/thumbnail_decoder.h"
#include "core/thumbnails/thumbnail_store.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// Every run of these tests keeps its stores, the process's own included, in a cache folder of its
// own: never the user's.
struct PrivateCacheHome {
    TempDir dir;
    PrivateCacheHome() { ::setenv("XDG_CACHE_HOME", dir.path().c_str(), 1); }
};
const PrivateCacheHome gCacheHome;

StoredThumbnail Thumb(unsigned seed, size_t jpegBytes = 2000) {
    StoredThumbnail t;
    t.jpeg.resize(jpegBytes);
    for (size_t i = 0; i < jpegBytes; ++i) t.jpeg[i] = uint8_t((i * 31 + seed * 7) >> 1);
    t.pictureWidth = 256;
    t.pictureHeight = 192;
    t.photoWidth = 4000 + seed;
    t.photoHeight = 3000;
    t.orientation = uint16_t(seed % 9);
    return t;
}

PhotoStamp Stamp(uint64_t n) {
    PhotoStamp s;
    s.device = 2049;
    s.inode = 1000 + n;
    s.size = 5'000'000 + n;
    s.mtimeNs = 1'700'000'000'123'456'789 + int64_t(n);
    s.ctimeNs = 1'700'000'000'987'654'321 + int64_t(n);
    return s;
}

void ExpectSame(const StoredThumbnail& a, const StoredThumbnail& b) {
    EXPECT_EQ(a.jpeg, b.jpeg);
    EXPECT_EQ(a.pictureWidth, b.pictureWidth);
    EXPECT_EQ(a.pictureHeight, b.pictureHeight);
    EXPECT_EQ(a.photoWidth, b.photoWidth);
    EXPECT_EQ(a.photoHeight, b.photoHeight);
    EXPECT_EQ(a.orientation, b.orientation);
}

fs::path StoreFile(const fs::path& folder) { return folder / ThumbnailStore::kFileName; }

// Runs SQL on the store's file with a connection of its own, as another program would.
int RawExec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(file.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

// The store's size with its log copied into the file, as after a while of use.
uintmax_t CheckpointedSize(const fs::path& file) {
    EXPECT_EQ(SQLITE_OK, RawExec(file, "PRAGMA wal_checkpoint(TRUNCATE)"));
    return fs::file_size(file);
}

std::string RawIntegrity(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &answer, nullptr);
    }
    sqlite3_close(db);
    return answer;
}

// Runs body in a child process and returns its exit status (128 + signal when killed).
template <class F>
int InChild(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {}
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for a condition, without a fixed sleep; false when it never came.
template <class F>
bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Store : public ::testing::Test {
protected:
    TempDir dir_;
    fs::path folder_ = dir_ / "cache" / "orvex";
};

TEST_F(Store, HitAfterPutAndMissForAnUnknownPhoto) {
    ThumbnailStore store(folder_);
    ASSERT_TRUE(store.isUsable());
    EXPECT_FALSE(store.find("/photos/a.jpg", Stamp(1)));
    const StoredThumbnail t = Thumb(1);
    store.put("/photos/a.jpg", Stamp(1), t);
    auto hit = store.find("/photos/a.jpg", Stamp(1));
    ASSERT_TRUE(hit);
    ExpectSame(t, *hit);
    EXPECT_FALSE(store.find("/photos/b.jpg", Stamp(1)));
    EXPECT_FALSE(store.find("/photos/a.jpg/", Stamp(1)));
    EXPECT_EQ(1u, store.entryCount());
    EXPECT_GE(store.bytesUsed(), t.jpeg.size());

    // A new thumbnail of the same photo replaces the old one.
    const StoredThumbnail newer = Thumb(2, 3000);
    store.put("/photos/a.jpg", Stamp(2), newer);
    EXPECT_FALSE(store.find("/photos/a.jpg", Stamp(1)));
    ASSERT_TRUE(store.find("/photos/a.jpg", Stamp(2)));
    ExpectSame(newer, *store.find("/photos/a.jpg", Stamp(2)));
    EXPECT_EQ(1u, store.entryCount());
}

TEST_F(Store, ABatchIsKeptInOneGoAndLeavesOutOnlyWhatCannotBeKept) {
    ThumbnailStore store(folder_, 64 * 1024);
    store.put("/photos/old.jpg", Stamp(9), Thumb(9));
    std::vector<StoreWrite> batch;
    for (int i = 0; i < 5; ++i) batch.push_back({"/photos/" + std::to_string(i) + ".jpg", Stamp(i), Thumb(i)});
    batch.push_back({"/photos/empty.jpg", Stamp(7), StoredThumbnail{}});  // nothing to keep
    batch.push_back({"/photos/huge.jpg", Stamp(8), Thumb(8, 80 * 1024)});  // beyond the limit
    batch.push_back({"/photos/old.jpg", Stamp(10), Thumb(10, 2500)});  // replaces
    store.put(batch);
    for (int i = 0; i < 5; ++i) {
        auto hit = store.find("/photos/" + std::to_string(i) + ".jpg", Stamp(i));
        ASSERT_TRUE(hit) << i;
        ExpectSame(batch[size_t(i)].thumbnail, *hit);
    }
    EXPECT_FALSE(store.find("/photos/empty.jpg", Stamp(7)));
    EXPECT_FALSE(store.find("/photos/huge.jpg", Stamp(8)));
    EXPECT_FALSE(store.find("/photos/old.jpg", Stamp(9)));
    ASSERT_TRUE(store.find("/photos/old.jpg", Stamp(10)));
    EXPECT_EQ(6u, store.entryCount());
    store.put(std::vector<StoreWrite>{});  // an empty batch changes nothing
    EXPECT_EQ(6u, store.entryCount());

    // Past the limit in one batch: the least recently used go, the batch's own last ones stay.
    std::vector<StoreWrite> many;
    for (int i = 0; i < 40; ++i) many.push_back({"/more/" + std::to_string(i), Stamp(100 + i), Thumb(100 + i, 3000)});
    store.put(many);
    EXPECT_LE(store.bytesUsed(), 64u * 1024);
    EXPECT_TRUE(store.find("/more/39", Stamp(139)));
    EXPECT_FALSE(store.find("/photos/0.jpg", Stamp(0)));
}

TEST_F(Store, KeptBetweenRuns) {
    {
        ThumbnailStore store(folder_);
        store.put("/photos/a.jpg", Stamp(1), Thumb(1));
    }
    ThumbnailStore again(folder_);
    ASSERT_TRUE(again.find("/photos/a.jpg", Stamp(1)));
    ExpectSame(Thumb(1), *again.find("/photos/a.jpg", Stamp(1)));
}

TEST_F(Store, AnyChangedValidatorIsAMiss) {
    struct Case {
        const char* what;
        void (*change)(PhotoStamp&);
    };
    const Case cases[] = {
        {"size", [](PhotoStamp& s) { s.size += 1; }},
        {"modification time", [](PhotoStamp& s) { s.mtimeNs += 1; }},
        {"change time only", [](PhotoStamp& s) { s.ctimeNs += 1; }},
        {"inode", [](PhotoStamp& s) { s.inode += 1; }},
        {"device", [](PhotoStamp& s) { s.device += 1; }},
    };
    ThumbnailStore store(folder_);
    store.put("/photos/a.jpg", Stamp(1), Thumb(1));
    ASSERT_TRUE(store.find("/photos/a.jpg", Stamp(1)));
    for (const Case& c : cases) {
        PhotoStamp changed = Stamp(1);
        c.change(changed);
        EXPECT_FALSE(store.find("/photos/a.jpg", changed)) << c.what;
    }
}

// A photo's bytes changed by a program that put the modification time back, and a photo replaced by
// another file of the same size and times: both are told apart by the stamp read from the disk.
TEST_F(Store, RealFileChangedWithItsTimesKeptIsAMiss) {
    const fs::path photo = dir_ / "photo.jpg";
    WriteFileBytes(photo, MakeJpeg({64, 48, Sampling::S420, false, 90, 1}));
    PhotoStamp before;
    ASSERT_TRUE(ReadPhotoStamp(photo.string(), before));
    ThumbnailStore store(folder_);
    store.put(photo.string(), before, Thumb(1));
    PhotoStamp same;
    ASSERT_TRUE(ReadPhotoStamp(photo.string(), same));
    EXPECT_TRUE(store.find(photo.string(), same));

    // Rewritten in place, same size, modification time restored: only the change time tells.
    Bytes other = MakeJpeg({64, 48, Sampling::S420, false, 90, 2});
    other.resize(fs::file_size(photo), 0);
    const struct timespec times[2] = {{before.mtimeNs / 1'000'000'000, before.mtimeNs % 1'000'000'000},
                                      {before.mtimeNs / 1'000'000'000, before.mtimeNs % 1'000'000'000}};
    PhotoStamp after;
    ASSERT_TRUE(WaitFor([&] {  // the change time moves with the clock's tick
        WriteFileBytes(photo, other);
        ::utimensat(AT_FDCWD, photo.c_str(), times, 0);
        return ReadPhotoStamp(photo.string(), after) && after.ctimeNs != before.ctimeNs;
    }));
    EXPECT_EQ(before.size, after.size);
    EXPECT_EQ(before.mtimeNs, after.mtimeNs);
    EXPECT_FALSE(store.find(photo.string(), after));

    // Replaced by another file renamed over it: a new inode.
    store.put(photo.string(), after, Thumb(2));
    const fs::path replacement = dir_ / "replacement.jpg";
    fs::copy_file(photo, replacement);
    fs::rename(replacement, photo);
    PhotoStamp replaced;
    ASSERT_TRUE(ReadPhotoStamp(photo.string(), replaced));
    EXPECT_NE(after.inode, replaced.inode);
    EXPECT_FALSE(store.find(photo.string(), replaced));

    const int fd = ::open(photo.c_str(), O_RDONLY);
    PhotoStamp byFd;
    ASSERT_TRUE(ReadPhotoStamp(fd, byFd));
    ::close(fd);
    EXPECT_EQ(replaced, byFd);
    EXPECT_FALSE(ReadPhotoStamp((dir_ / "gone.jpg").string(), byFd));
}

TEST_F(Store, NamesAreBytesNotText) {
    ThumbnailStore store(folder_);
    const std::string latin1 = "/photos/\xC4pfel \xFF.jpg";  // not UTF-8
    const std::string latin1Other = "/photos/\xC4pfel \xFE.jpg";
    const std::string utf8 = "/photos/\xC3\x84pfel.jpg";
    store.put(latin1, Stamp(1), Thumb(1));
    store.put(utf8, Stamp(2), Thumb(2));
    ASSERT_TRUE(store.find(latin1, Stamp(1)));
    ExpectSame(Thumb(1), *store.find(latin1, Stamp(1)));
    ExpectSame(Thumb(2), *store.find(utf8, Stamp(2)));
    EXPECT_FALSE(store.find(latin1Other, Stamp(1)));
    store.forget(latin1);
    EXPECT_FALSE(store.find(latin1, Stamp(1)));
    EXPECT_TRUE(store.find(utf8, Stamp(2)));
}

TEST_F(Store, LeastRecentlyUsedGoFirstAtTheLimit) {
    // The limit counts the pages the rows take (each spills into a page of its own) and the room kept
    // for the log.
    constexpr uint64_t kLimit = 80 * 1024;
    ThumbnailStore store(folder_, kLimit);
    auto name = [](int i) { return "/photos/" + std::to_string(i) + ".jpg"; };
    for (int i = 0; i < 10; ++i) store.put(name(i), Stamp(i), Thumb(i, 4000));
    ASSERT_EQ(10u, store.entryCount());
    for (int i = 10; i < 30; ++i) {
        ASSERT_TRUE(store.find(name(0), Stamp(0)));  // the oldest, but looked at again and again
        store.put(name(i), Stamp(i), Thumb(i, 4000));
        EXPECT_LE(store.bytesUsed(), kLimit) << i;
    }
    EXPECT_TRUE(store.find(name(0), Stamp(0)));
    EXPECT_FALSE(store.find(name(1), Stamp(1)));
    EXPECT_TRUE(store.find(name(29), Stamp(29)));
    EXPECT_LT(store.entryCount(), 16u);
    EXPECT_GT(store.entryCount(), 8u);

    // A thumbnail larger than the whole store is not kept at all, and pushes nothing out.
    const size_t before = store.entryCount();
    store.put("/photos/huge.jpg", Stamp(99), Thumb(99, kLimit + 1));
    EXPECT_FALSE(store.find("/photos/huge.jpg", Stamp(99)));
    EXPECT_EQ(before, store.entryCount());
}

TEST_F(Store, ClearEmptiesTheStoreAndGivesTheSpaceBack) {
    {
        ThumbnailStore store(folder_);
        for (int i = 0; i < 200; ++i) store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i, 8000));
    }
    const auto fullSize = CheckpointedSize(StoreFile(folder_));
    ThumbnailStore store(folder_);
    ASSERT_EQ(200u, store.entryCount());
    store.clear();
    EXPECT_EQ(0u, store.entryCount());
    EXPECT_EQ(0u, store.bytesUsed());
    EXPECT_FALSE(store.find("/p/1", Stamp(1)));
    uintmax_t onDisk = 0;
    for (const auto& e : fs::directory_iterator(folder_)) onDisk += fs::file_size(e.path());
    EXPECT_LT(onDisk, fullSize / 10);
    store.put("/p/1", Stamp(1), Thumb(1));
    EXPECT_TRUE(store.find("/p/1", Stamp(1)));
    ThumbnailStore later(folder_);  // the next run
    EXPECT_EQ(1u, later.entryCount());
    EXPECT_TRUE(later.find("/p/1", Stamp(1)));
    EXPECT_EQ("ok", RawIntegrity(StoreFile(folder_)));
}

TEST_F(Store, PrivateFolderAndFiles) {
    const mode_t oldMask = ::umask(022);
    fs::create_directories(folder_.parent_path());
    fs::create_directory(folder_);
    ::chmod(folder_.c_str(), 0755);  // an earlier folder too open is closed
    {
        ThumbnailStore store(folder_);
        store.put("/p/a", Stamp(1), Thumb(1));
        ASSERT_TRUE(store.find("/p/a", Stamp(1)));
        auto mode = [](const fs::path& p) {
            struct stat st {};
            return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        EXPECT_EQ(0700, mode(folder_));
        EXPECT_EQ(0600, mode(StoreFile(folder_)));
        EXPECT_EQ(0600, mode(folder_ / (std::string(ThumbnailStore::kFileName) + "-wal")));
        EXPECT_EQ(0600, mode(folder_ / (std::string(ThumbnailStore::kFileName) + "-shm")));
    }
    // A fresh folder, parents and all.
    const fs::path fresh = dir_ / "a" / "b" / "orvex";
    ThumbnailStore store(fresh);
    EXPECT_TRUE(store.isUsable());
    EXPECT_EQ(fs::perms::owner_all, fs::status(fresh).permissions());
    ::umask(oldMask);
}

TEST(StoreFolder, FollowsTheCacheHome) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
    EXPECT_EQ(fs::path("/somewhere/cache/orvex"), ThumbnailStore::defaultFolder());
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // invalid: ignored
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        EXPECT_EQ(fs::path(home) / ".cache" / "orvex", ThumbnailStore::defaultFolder());
    }
    ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
}

// --- validators that survive a remount ----------------------------------------------------------

// A photo of its own for each case: 200 KiB, so its head, middle and tail are apart.
fs::path WritePhoto(const fs::path& file, unsigned seed) {
    Bytes bytes(200 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 131 + seed * 17 + (i >> 9)) & 0xff);
    WriteFileBytes(file, bytes);
    return file;
}

// Rewrites count bytes at offset in place and puts the modification time back: the same size and time,
// other bytes (a tool that keeps the photo's time, on a file system with no change time to tell).
void ChangeInPlaceKeepingTime(const fs::path& file, size_t offset, size_t count = 16) {
    struct stat before {};
    ASSERT_EQ(0, ::stat(file.c_str(), &before));
    Bytes bytes = ReadFileBytes(file);
    for (size_t i = offset; i < offset + count && i < bytes.size(); ++i) bytes[i] ^= 0x5A;
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), 0));
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, file.c_str(), times, 0));
}

int64_t RawInt(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t value = -1;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
}

// What a look-up meets after the thumbnail was kept: the photo seen through another mount (other device
// and inode numbers, another change time), changed or not.
TEST_F(Store, AnEntryServesAnotherMountOnlyWhileThePhotosBytesMatch) {
    struct Case {
        const char* what;
        bool fingerprinted;  // the entry was written with the photo's fingerprint
        void (*change)(const fs::path& photo);  // what happens to the photo meanwhile (may be null)
        void (*look)(PhotoStamp& stamp);  // how the look-up's stamp differs
        bool found;
    };
    auto otherMount = [](PhotoStamp& s) {
        s.device += 7;
        s.inode += 1000;
        s.ctimeNs += 5;
    };
    const Case cases[] = {
        {"the same file, nothing changed", true, nullptr, [](PhotoStamp&) {}, true},
        {"another mount, same bytes", true, nullptr, otherMount, true},
        {"another mount, only the inode differs", true, nullptr, [](PhotoStamp& s) { s.inode += 1; }, true},
        {"another mount, changed in place in its head, same size and time", true,
         [](const fs::path& p) { ChangeInPlaceKeepingTime(p, 100); }, otherMount, false},
        {"another mount, changed in place in its last bytes", true,
         [](const fs::path& p) { ChangeInPlaceKeepingTime(p, 200 * 1024 - 20); }, otherMount, false},
        {"another mount, an entry kept without a fingerprint", false, nullptr, otherMount, false},
        {"another modification time", true, nullptr, [](PhotoStamp& s) { s.mtimeNs += 1; }, false},
        {"another size", true, nullptr, [](PhotoStamp& s) { s.size += 1; }, false},
    };
    ThumbnailStore store(folder_);
    unsigned seed = 0;
    for (const Case& c : cases) {
        const fs::path photo = WritePhoto(dir_ / ("photo" + std::to_string(++seed) + ".jpg"), seed);
        PhotoStamp stamp;
        ASSERT_TRUE(ReadPhotoStamp(photo.string(), stamp));
        const uint64_t fingerprint = c.fingerprinted ? ReadPhotoFingerprint(photo.string(), stamp) : 0;
        ASSERT_TRUE(!c.fingerprinted || fingerprint != 0) << c.what;
        store.put(photo.string(), stamp, Thumb(seed), fingerprint);
        if (c.change) c.change(photo);
        PhotoStamp seen;
        ASSERT_TRUE(ReadPhotoStamp(photo.string(), seen));
        ASSERT_EQ(stamp.size, seen.size) << c.what;
        ASSERT_EQ(stamp.mtimeNs, seen.mtimeNs) << c.what;
        seen.device = stamp.device;  // the same photo as first seen, then as the case's mount shows it
        seen.inode = stamp.inode;
        seen.ctimeNs = stamp.ctimeNs;
        c.look(seen);
        EXPECT_EQ(c.found, store.find(photo.string(), seen).has_value()) << c.what;
    }
}

// Once found by its fingerprint under a new mount, an entry takes the new stamp with the next write.
TEST_F(Store, AnEntryFoundByItsFingerprintTakesTheNewStamp) {
    const fs::path photo = WritePhoto(dir_ / "p.jpg", 1);
    PhotoStamp stamp;
    ASSERT_TRUE(ReadPhotoStamp(photo.string(), stamp));
    {
        ThumbnailStore store(folder_);
        store.put(photo.string(), stamp, Thumb(1), ReadPhotoFingerprint(photo.string(), stamp));
        PhotoStamp moved = stamp;
        moved.device += 3;
        moved.inode += 99;
        ASSERT_TRUE(store.find(photo.string(), moved));
        store.put("/elsewhere/q.jpg", Stamp(2), Thumb(2));  // the next write
        EXPECT_EQ(int64_t(moved.inode), RawInt(StoreFile(folder_), "SELECT inode FROM thumbnails WHERE id=1"));
        EXPECT_TRUE(store.find(photo.string(), moved));
    }
}

// A store written before fingerprints were kept opens with every entry, and keeps them from then on.
TEST_F(Store, AStoreWithoutFingerprintsKeepsItsEntries) {
    const fs::path photo = WritePhoto(dir_ / "p.jpg", 1);
    PhotoStamp stamp;
    ASSERT_TRUE(ReadPhotoStamp(photo.string(), stamp));
    {
        ThumbnailStore store(folder_);
        for (int i = 0; i < 20; ++i) store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i));
    }
    ASSERT_EQ(SQLITE_OK, RawExec(StoreFile(folder_), "ALTER TABLE thumbnails DROP COLUMN fingerprint"));
    testing::internal::CaptureStderr();
    ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
    EXPECT_EQ(20u, store.entryCount());
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(store.find("/p/" + std::to_string(i), Stamp(i))) << i;
    store.put(photo.string(), stamp, Thumb(1), ReadPhotoFingerprint(photo.string(), stamp));
    PhotoStamp moved = stamp;
    moved.inode += 5;
    EXPECT_TRUE(store.find(photo.string(), moved));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// --- the folder, the disk -----------------------------------------------------------------------

// A folder the user set up is used as it is: reached through a link, or shared with a group.
TEST_F(Store, AFolderTheUserSetUpKeepsItsMode) {
    struct Case {
        const char* what;
        bool throughLink;
    };
    for (const Case c :
         {Case{"a link to a folder shared with a group", true}, Case{"a folder with the set-group-ID bit", false}}) {
        const fs::path shared = dir_ / (std::string("shared-") + (c.throughLink ? "link" : "bit"));
        fs::create_directories(shared);
        ASSERT_EQ(0, ::chmod(shared.c_str(), 02770)) << c.what;
        fs::path folder = shared;
        if (c.throughLink) {
            folder = dir_ / "cache-link";
            fs::create_directory_symlink(shared, folder);
        }
        ThumbnailStore store(folder);
        ASSERT_TRUE(store.isUsable()) << c.what;
        store.put("/p/a", Stamp(1), Thumb(1));
        EXPECT_TRUE(store.find("/p/a", Stamp(1))) << c.what;
        struct stat st {};
        ASSERT_EQ(0, ::stat(shared.c_str(), &st));
        EXPECT_EQ(02770, int(st.st_mode & 07777)) << c.what;
        if (c.throughLink) EXPECT_TRUE(fs::is_symlink(folder)) << c.what;
        EXPECT_EQ(0600, int(fs::status(StoreFile(folder)).permissions() & fs::perms::all)) << c.what;
    }
}

// The limit counts what the files take on disk, the log included, and space freed by eviction goes back.
TEST_F(Store, TheLimitCountsTheFilesOnDisk) {
    constexpr uint64_t kLimit = 1 << 20;
    auto onDisk = [&] {
        uint64_t total = 0;
        for (const char* suffix : {"", "-wal"}) {
            struct stat st {};
            fs::path p = StoreFile(folder_);
            p += suffix;
            if (::stat(p.c_str(), &st) == 0) total += uint64_t(st.st_blocks) * 512;
        }
        return total;
    };
    {
        ThumbnailStore store(folder_, kLimit);
        std::vector<StoreWrite> batch;
        for (int i = 0; i < 600; ++i) {
            batch.push_back({"/photos/" + std::to_string(i) + ".jpg", Stamp(i), Thumb(i, 9000)});
            if (batch.size() == 32) {
                store.put(batch);
                batch.clear();
                EXPECT_LE(onDisk(), kLimit) << i;
            }
        }
        EXPECT_LE(store.diskBytes(), kLimit + 64 * 1024);  // and the log's shared-memory index
        EXPECT_GT(store.entryCount(), 40u);
    }
    // A smaller limit next time: the file shrinks to it.
    ThumbnailStore store(folder_, kLimit / 4);
    store.put("/photos/new.jpg", Stamp(1000), Thumb(1000, 9000));
    EXPECT_TRUE(store.find("/photos/new.jpg", Stamp(1000)));
    EXPECT_LE(onDisk(), kLimit / 4);
    EXPECT_EQ("ok", RawIntegrity(StoreFile(folder_)));
}

// Below the free-space margin nothing is written, said once; with room again, writes resume.
TEST_F(Store, NothingIsWrittenBelowTheFreeSpaceMargin) {
    ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
    store.put("/p/before", Stamp(0), Thumb(0));
    store.setFreeSpaceMargin(uint64_t(1) << 62);  // more than any disk has
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 3; ++i) store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find("free")) << err;
    EXPECT_FALSE(store.find("/p/1", Stamp(1)));
    EXPECT_TRUE(store.find("/p/before", Stamp(0)));
    struct stat st {};
    fs::path wal = StoreFile(folder_);
    wal += "-wal";
    EXPECT_TRUE(::stat(wal.c_str(), &st) != 0 || st.st_size == 0);  // the log gave its space back
    store.setFreeSpaceMargin(1);
    store.put("/p/1", Stamp(1), Thumb(1));
    EXPECT_TRUE(store.find("/p/1", Stamp(1)));
}

// --- on mounted shares and cards ----------------------------------------------------------------

// On a share or a card, change times and inode numbers tell nothing: a photo changed in place with its
// size and time kept is never served stale, and an unchanged one is found again after a remount.
TEST_F(Store, OnSharesAndCardsThePhotosBytesAreAlwaysChecked) {
    if (const std::string why = FuseMount::WhyNot(); !why.empty()) GTEST_SKIP() << "no FUSE mounts: " << why;
    struct Case {
        const char* what;
        bool card;
    };
    for (const Case c : {Case{"a folder shared over sshfs", false}, Case{"an exFAT card", true}}) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir_ / (c.card ? "card.img" : "shared");
        const fs::path at = dir_ / (c.card ? "card" : "mnt");
        FuseMount mount;
        fs::path photos = c.card ? at : source;  // where the photos are written and changed
        if (!c.card) fs::create_directories(source);
        if (!c.card) {
            WritePhoto(source / "same.jpg", 1);
            WritePhoto(source / "changed.jpg", 2);
        }
        ASSERT_TRUE(c.card ? mount.card(source, at) : mount.share(source, at));
        if (c.card) {
            WritePhoto(at / "same.jpg", 1);
            WritePhoto(at / "changed.jpg", 2);
        }
        ThumbnailStore store(dir_ / (std::string("store-") + (c.card ? "card" : "share")));
        for (const char* name : {"same.jpg", "changed.jpg"}) {
            const std::string path = (at / name).string();
            PhotoStamp stamp;
            ASSERT_TRUE(ReadPhotoStamp(path, stamp));
            EXPECT_TRUE(HasWeakFileStamps(path, stamp));
            store.put(path, stamp, Thumb(1), ReadPhotoFingerprint(path, stamp));
            EXPECT_TRUE(store.find(path, stamp)) << name;
        }
        ChangeInPlaceKeepingTime(photos / "changed.jpg", 300);
        {
            const std::string path = (at / "changed.jpg").string();
            PhotoStamp stamp;
            ASSERT_TRUE(ReadPhotoStamp(path, stamp));
            EXPECT_FALSE(store.find(path, stamp)) << "served stale";
        }
        mount.unmount();
        ASSERT_TRUE(c.card ? mount.card(source, at) : mount.share(source, at));
        const std::string path = (at / "same.jpg").string();
        PhotoStamp stamp;
        ASSERT_TRUE(ReadPhotoStamp(path, stamp));
        EXPECT_TRUE(store.find(path, stamp)) << "lost at the remount";
    }
}

// --- never in the way ---------------------------------------------------------------------------

TEST_F(Store, AStoreRemovedByHandWithoutItsLogStartsEmpty) {
    {
        ThumbnailStore store(folder_);
        for (int i = 0; i < 50; ++i) store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i, 6000));
    }
    ASSERT_TRUE(fs::exists(folder_ / (std::string(ThumbnailStore::kFileName) + "-wal")));
    fs::remove(StoreFile(folder_));
    testing::internal::CaptureStderr();
    ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
    EXPECT_TRUE(store.isUsable());
    EXPECT_EQ(0u, store.entryCount());
    EXPECT_FALSE(store.find("/p/1", Stamp(1)));
    store.put("/p/1", Stamp(1), Thumb(1));
    EXPECT_TRUE(store.find("/p/1", Stamp(1)));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("ok", RawIntegrity(StoreFile(folder_)));
}

TEST_F(Store, AFileThatIsNoDatabaseIsSetAsideWithOneLine) {
    fs::create_directories(folder_);
    WriteFileBytes(StoreFile(folder_), Bytes(10000, 0x5A));
    testing::internal::CaptureStderr();
    {
        ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
        EXPECT_TRUE(store.isUsable());
        store.put("/p/a", Stamp(1), Thumb(1));
        EXPECT_TRUE(store.find("/p/a", Stamp(1)));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_EQ(Bytes(10000, 0x5A), ReadFileBytes(folder_ / (std::string(ThumbnailStore::kFileName) + ".damaged")));
}

// The store prints nothing itself: what it has to say goes to its owner, who prints or shows it.
TEST_F(Store, ItsTroubleIsToldToItsOwnerNotPrinted) {
    fs::create_directories(folder_);
    WriteFileBytes(StoreFile(folder_), Bytes(10000, 0x5A));
    std::vector<std::string> told;
    testing::internal::CaptureStderr();
    {
        ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes,
                             [&](const std::string& line) { told.push_back(line); });
        store.setFreeSpaceMargin(uint64_t(1) << 62);  // more than any disk has
        store.put("/p/a", Stamp(1), Thumb(1));
        store.put("/p/b", Stamp(2), Thumb(2));
    }
    {
        fs::remove(StoreFile(folder_));
        ThumbnailStore silent(folder_);
        silent.setFreeSpaceMargin(uint64_t(1) << 62);
        silent.put("/p/c", Stamp(3), Thumb(3));
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    ASSERT_EQ(2u, told.size());
    EXPECT_NE(std::string::npos, told[0].find("set aside")) << told[0];
    EXPECT_NE(std::string::npos, told[1].find("free")) << told[1];
}

// Damage found when the store opens (its bookkeeping unreadable) or only when a thumbnail is read: either
// way the file is set aside once, the store goes on with a new one, and one line says so.
TEST_F(Store, DamagedPagesAreSetAsideOnceAndTheStoreStartsAnew) {
    for (const double from : {0.0, 0.5}) {
        SCOPED_TRACE(from);
        fs::remove_all(folder_);
        {
            ThumbnailStore store(folder_);
            for (int i = 0; i < 100; ++i) store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i, 6000));
        }
        const fs::path file = StoreFile(folder_);
        CheckpointedSize(file);
        Bytes bytes = ReadFileBytes(file);
        ASSERT_GT(bytes.size(), 100000u);
        const size_t first = std::max<size_t>(4096, size_t(double(bytes.size()) * from) / 4096 * 4096);
        for (size_t i = first; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
        WriteFileBytes(file, bytes);

        testing::internal::CaptureStderr();
        {
            ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
            for (int i = 0; i < 100; ++i) store.find("/p/" + std::to_string(i), Stamp(i));
            store.forget("/p/3");
            store.put("/p/new", Stamp(1), Thumb(1));
            EXPECT_TRUE(store.isUsable());
            EXPECT_TRUE(store.find("/p/new", Stamp(1)));
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
        EXPECT_TRUE(fs::exists(folder_ / (std::string(ThumbnailStore::kFileName) + ".damaged")));
        ThumbnailStore again(folder_);
        EXPECT_TRUE(again.find("/p/new", Stamp(1)));
        EXPECT_EQ("ok", RawIntegrity(file));
    }
}

TEST_F(Store, AnotherProgramsDatabaseIsSetAsideNotUsed) {
    fs::create_directories(folder_);
    ASSERT_EQ(SQLITE_OK, RawExec(StoreFile(folder_),
                                 "CREATE TABLE thumbnails(path TEXT, picture BLOB);"
                                 "INSERT INTO thumbnails VALUES('/p/a', x'00');"));
    testing::internal::CaptureStderr();
    ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
    EXPECT_TRUE(store.isUsable());
    EXPECT_FALSE(store.find("/p/a", Stamp(1)));
    store.put("/p/a", Stamp(1), Thumb(1));
    EXPECT_TRUE(store.find("/p/a", Stamp(1)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_TRUE(fs::exists(folder_ / (std::string(ThumbnailStore::kFileName) + ".damaged")));
}

TEST_F(Store, OurMarkButTablesMissingIsSetAsideAndBegunAnew) {
    {
        ThumbnailStore store(folder_);
        store.put("/p/a", Stamp(1), Thumb(1));
    }
    ASSERT_EQ(SQLITE_OK, RawExec(StoreFile(folder_), "DROP TABLE thumbnails"));
    testing::internal::CaptureStderr();
    ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
    EXPECT_TRUE(store.isUsable());
    store.put("/p/a", Stamp(1), Thumb(1));
    EXPECT_TRUE(store.find("/p/a", Stamp(1)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
}

// Places where no store can be: answered with misses, and nothing found there is touched.
TEST_F(Store, NoStoreWhereTheNameIsTakenByAnotherKindOfFile) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& folder, const fs::path& outside);
        fs::path (*untouched)(const fs::path& folder, const fs::path& outside);
    };
    const Case cases[] = {
        {"a folder under the store's name",
         [](const fs::path& f, const fs::path&) { fs::create_directories(StoreFile(f) / "inside"); },
         [](const fs::path& f, const fs::path&) { return StoreFile(f) / "inside"; }},
        {"a link to a file elsewhere",
         [](const fs::path& f, const fs::path& outside) {
             fs::create_directories(f);
             WriteFileBytes(outside, Bytes(100, 1));
             fs::create_symlink(outside, StoreFile(f));
         },
         [](const fs::path&, const fs::path& outside) { return outside; }},
        {"a file where the folder should be",
         [](const fs::path& f, const fs::path&) {
             fs::create_directories(f.parent_path());
             WriteFileBytes(f, Bytes(100, 1));
         },
         [](const fs::path& f, const fs::path&) { return f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir / "orvex", outside = dir / "elsewhere.db";
        c.make(folder, outside);
        const fs::path kept = c.untouched(folder, outside);
        const bool isFile = fs::is_regular_file(kept);
        const Bytes before = isFile ? ReadFileBytes(kept) : Bytes{};
        {
            ThumbnailStore store(folder);
            EXPECT_FALSE(store.isUsable());
            store.put("/p/a", Stamp(1), Thumb(1));
            EXPECT_FALSE(store.find("/p/a", Stamp(1)));
            store.clear();
        }
        ASSERT_TRUE(fs::exists(kept));
        if (isFile) {
            EXPECT_EQ(before, ReadFileBytes(kept));
        }
    }
}

TEST_F(Store, ANewerLayoutIsLeftAloneAndAnswersMisses) {
    {
        ThumbnailStore store(folder_);
        store.put("/p/a", Stamp(1), Thumb(1));
    }
    ASSERT_EQ(SQLITE_OK, RawExec(StoreFile(folder_), "PRAGMA user_version=99"));
    const auto before = ReadFileBytes(StoreFile(folder_));
    {
        ThumbnailStore store(folder_);
        EXPECT_FALSE(store.isUsable());
        EXPECT_FALSE(store.find("/p/a", Stamp(1)));
        store.put("/p/b", Stamp(2), Thumb(2));
        store.forget("/p/a");
        store.clear();
    }
    EXPECT_EQ(before, ReadFileBytes(StoreFile(folder_)));
}

TEST_F(Store, LockedByAnotherProgramNeitherWaitsLongNorLosesTheStore) {
    {
        ThumbnailStore store(folder_);
        store.put("/p/a", Stamp(1), Thumb(1));
    }
    // Another program holds the file for itself.
    sqlite3* holder = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(StoreFile(folder_).c_str(), &holder));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(holder,
                                      "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                                      "UPDATE totals SET entries=entries;",
                                      nullptr, nullptr, nullptr));
    testing::internal::CaptureStderr();
    {
        ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
        EXPECT_FALSE(store.find("/p/a", Stamp(1)));
        store.put("/p/b", Stamp(2), Thumb(2));
        store.forget("/p/a");
    }
    testing::internal::GetCapturedStderr();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_FALSE(fs::exists(folder_ / (std::string(ThumbnailStore::kFileName) + ".damaged")));
    ThumbnailStore store(folder_);
    EXPECT_TRUE(store.find("/p/a", Stamp(1)));

    // A writer of another process holding its write open: look-ups go on, the write is dropped.
    sqlite3* writer = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(StoreFile(folder_).c_str(), &writer));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    EXPECT_TRUE(store.find("/p/a", Stamp(1)));
    store.put("/p/c", Stamp(3), Thumb(3));
    EXPECT_FALSE(store.find("/p/c", Stamp(3)));
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    store.put("/p/c", Stamp(3), Thumb(3));
    EXPECT_TRUE(store.find("/p/c", Stamp(3)));
}

// The folder cannot be written (a read-only home, a full quota turned off by the administrator): misses,
// no writes, nothing thrown. The checks run as an ordinary user, since the superuser may write anywhere.
TEST_F(Store, ReadOnlyFolder) {
    const fs::path existing = dir_ / "existing";
    {
        ThumbnailStore store(existing);
        store.put("/p/a", Stamp(1), Thumb(1));
    }
    const fs::path fresh = dir_ / "fresh";
    fs::create_directories(fresh);
    ::chmod(dir_.path().c_str(), 0755);
    const uid_t nobody = 65534;
    if (::geteuid() == 0) {
        ::chown(fresh.c_str(), nobody, nobody);
        ::chown(existing.c_str(), nobody, nobody);
        for (const auto& e : fs::directory_iterator(existing)) ::chown(e.path().c_str(), nobody, nobody);
    }
    ::chmod(fresh.c_str(), 0500);
    ::chmod(existing.c_str(), 0500);
    const int status = InChild([&] {
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) return 10;
        {
            ThumbnailStore store(fresh);
            if (store.isUsable()) return 1;
            store.put("/p/a", Stamp(1), Thumb(1));
            if (store.find("/p/a", Stamp(1))) return 2;
            store.clear();
        }
        if (fs::exists(StoreFile(fresh))) return 3;
        {
            ThumbnailStore store(existing);
            store.put("/p/b", Stamp(2), Thumb(2));
            store.forget("/p/a");
            store.find("/p/a", Stamp(1));
        }
        return 0;
    });
    if (status == 10) GTEST_SKIP() << "cannot become an ordinary user here";
    EXPECT_EQ(0, status);
    ::chmod(fresh.c_str(), 0700);
    ::chmod(existing.c_str(), 0700);
}

TEST_F(Store, AFullDiskDropsWritesAndKeepsWhatIsThere) {
    {
        ThumbnailStore store(folder_);
        store.put("/p/a", Stamp(1), Thumb(1));
    }
    const uintmax_t size = fs::file_size(StoreFile(folder_));
    const int status = InChild([&] {
        // Files cannot grow past a little more than they are: as good as a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { size + 64 * 1024, size + 64 * 1024 };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        ThumbnailStore store(folder_);
        for (int i = 0; i < 200; ++i) store.put("/p/" + std::to_string(i + 100), Stamp(i), Thumb(i, 8000));
        return store.find("/p/a", Stamp(1)) ? 0 : 1;
    });
    EXPECT_EQ(0, status);
    ThumbnailStore store(folder_);
    EXPECT_TRUE(store.find("/p/a", Stamp(1)));
    EXPECT_EQ("ok", RawIntegrity(StoreFile(folder_)));
}

TEST_F(Store, TwoStoresOnOneFileWriteAtOnce) {
    ThumbnailStore first(folder_);
    ThumbnailStore second(folder_);
    constexpr int kEach = 100;
    auto writeAll = [](ThumbnailStore& store, int from) {
        for (int i = from; i < from + kEach; ++i) {
            store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i, 3000));
            store.find("/p/" + std::to_string(i - 1), Stamp(i - 1));
        }
    };
    std::thread a([&] { writeAll(first, 0); });
    std::thread b([&] { writeAll(first, kEach); });
    std::thread c([&] { writeAll(second, 2 * kEach); });
    writeAll(second, 3 * kEach);
    a.join();
    b.join();
    c.join();
    ThumbnailStore reader(folder_);
#ifdef ORVEX_UNDER_THREAD_SANITIZER
    // Many times slower under the sanitizer, a writer can wait out the other's
    // hold on the file and skip its entry, as a cache may; the threads must
    // still not race, and what was kept must be whole and findable.
    size_t found = 0;
    for (int i = 0; i < 4 * kEach; ++i) found += reader.find("/p/" + std::to_string(i), Stamp(i)) ? 1 : 0;
    EXPECT_EQ(found, reader.entryCount());
    EXPECT_GE(found, size_t(4 * kEach * 9 / 10));
    EXPECT_EQ("ok", RawIntegrity(StoreFile(folder_)));
#else
    EXPECT_EQ(size_t(4 * kEach), reader.entryCount());
    for (int i = 0; i < 4 * kEach; ++i) EXPECT_TRUE(reader.find("/p/" + std::to_string(i), Stamp(i))) << i;
#endif
}

TEST_F(Store, AnotherProcessWritesAtTheSameTime) {
    { ThumbnailStore create(folder_); }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ThumbnailStore store(folder_);
        for (int i = 0; i < 150; ++i) store.put("/child/" + std::to_string(i), Stamp(i), Thumb(i, 3000));
        ::_exit(0);
    }
    {
        ThumbnailStore store(folder_);
        for (int i = 0; i < 150; ++i) store.put("/parent/" + std::to_string(i), Stamp(i), Thumb(i, 3000));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ThumbnailStore store(folder_);
    EXPECT_EQ(300u, store.entryCount());
    for (int i = 0; i < 150; ++i) {
        EXPECT_TRUE(store.find("/child/" + std::to_string(i), Stamp(i))) << i;
        EXPECT_TRUE(store.find("/parent/" + std::to_string(i), Stamp(i))) << i;
    }
}

TEST_F(Store, AKillInTheMiddleOfWritesLeavesAStoreThatOpens) {
    { ThumbnailStore create(folder_); }
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        ThumbnailStore store(folder_, 256 * 1024);  // evicting too, as it writes
        for (int i = 0;; ++i) {
            store.put("/p/" + std::to_string(i), Stamp(i), Thumb(i, 5000));
            if (i % 10 == 9 && ::write(pipeFds[1], "x", 1) != 1) ::_exit(1);
        }
    }
    ::close(pipeFds[1]);
    char buffer[10];
    int written = 0;
    while (written < 100) {  // a good many writes, the store past its limit
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        written += int(n) * 10;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipeFds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    testing::internal::CaptureStderr();
    ThumbnailStore store(folder_, ThumbnailStore::kDefaultLimitBytes, SayOnStderr);
    EXPECT_TRUE(store.isUsable());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_GT(store.entryCount(), 10u);
    EXPECT_TRUE(store.find("/p/" + std::to_string(written - 1), Stamp(written - 1)));
    EXPECT_EQ("ok", RawIntegrity(StoreFile(folder_)));
    store.put("/p/after", Stamp(1), Thumb(1));
    EXPECT_TRUE(store.find("/p/after", Stamp(1)));
}

TEST(StoreWithoutFolder, AnswersMisses) {
    ThumbnailStore store{fs::path()};
    EXPECT_FALSE(store.isUsable());
    store.put("/p/a", Stamp(1), Thumb(1));
    EXPECT_FALSE(store.find("/p/a", Stamp(1)));
    EXPECT_EQ(0u, store.bytesUsed());
}

// --- every change of a photo forgets its thumbnail ------------------------------------------------

class StoreForgets : public ::testing::Test {
protected:
    void SetUp() override {
        local_.emplace(ThumbnailStore::defaultFolder());
        ASSERT_TRUE(local_->isUsable());
    }
    // The photo's thumbnail as the grid would keep it.
    void Keep(const fs::path& photo) {
        PhotoStamp s;
        ASSERT_TRUE(ReadPhotoStamp(photo.string(), s));
        local_->put(photo.string(), s, Thumb(1));
    }
    // Whether the store still has an entry for the photo, under any stamp: it must be gone, not merely stale.
    static bool Kept(const fs::path& photo) {
        sqlite3* db = nullptr;
        sqlite3_open(StoreFile(ThumbnailStore::defaultFolder()).c_str(), &db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM thumbnails WHERE path=?", -1, &s, nullptr);
        const std::string p = photo.string();
        sqlite3_bind_blob(s, 1, p.data(), int(p.size()), SQLITE_TRANSIENT);
        const bool found = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) > 0;
        sqlite3_finalize(s);
        sqlite3_close(db);
        return found;
    }
    TempDir photos_;
    std::optional<ThumbnailStore> local_;
};

TEST_F(StoreForgets, TurnOrientationResetAndDelete) {
    const fs::path photo = fs::canonical(photos_.path()) / "Summer \xFF.jpg";
    const fs::path other = fs::canonical(photos_.path()) / "other.jpg";
    WriteFileBytes(photo, WithExif(MakeJpeg({64, 48}), ExifBuilder().orientation(6).build()));
    WriteFileBytes(other, MakeJpeg({64, 48}));
    Keep(photo);
    Keep(other);

    // The core reports the photo it changed; the owner of the store forgets it, as the command line does.
    ChangedPhotoForgetter forgetter;
    ScriptedHost env;
    env.host.photoChanged = [&](const fs::path& p) { forgetter.forget(p); };
    Translator lang;
    RotateImageFile(lang, photo, Transform::Rotate90, /*keepTimestamp=*/true, /*makeBackup=*/false, env.host);
    EXPECT_FALSE(Kept(photo));
    EXPECT_TRUE(Kept(other));

    WriteExifOrientation(photo, Orientation(6));  // the turn left it upright: stored turned again, to be reset
    Keep(photo);
    OrientationResetSteps reset;
    reset.photoChanged = [&](const std::string& p) { forgetter.forget(p); };
    EXPECT_EQ(OrientationReset::Outcome::Reset, ResetOrientation(photo, reset).outcome);
    EXPECT_FALSE(Kept(photo));

    Keep(photo);
    fs::remove(photo);
    ForgetCachedThumbnails(photo);  // as a delete or rename does
    EXPECT_FALSE(Kept(photo));
    EXPECT_TRUE(Kept(other));
}

TEST_F(StoreForgets, TheCommandLineToo) {
    const fs::path photo = fs::canonical(photos_.path()) / "cli.jpg";
    WriteFileBytes(photo, MakeJpeg({64, 48}));
    Keep(photo);
    TempDir config;
    const ProcessResult r = RunOrvexHeadless({"-r", "-s", photo.string()}, config.path());
    ASSERT_EQ(0, r.exitStatus) << r.err;
    EXPECT_FALSE(Kept(photo));
}

TEST(StoreForgetsNothing, WhenNoStoreExistsNoneIsMade) {
    TempDir home;
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", home.path().c_str(), 1);
    TempDir photos;
    const fs::path photo = photos / "a.jpg";
    WriteFileBytes(photo, MakeJpeg({16, 16}));
    ForgetCachedThumbnails(photo);
    EXPECT_FALSE(fs::exists(home / "orvex"));
    ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
}

// What the store takes on disk for real camera photos' thumbnails, 256 pixels on the longest side at
// quality 80: 500 photos (the camera photos over and over, each under a name of its own).
TEST(StoreSize, RealPhotosTakeAtMost16KiBEach) {
    ORVEX_REQUIRE_TESTDATA(data);
    std::vector<StoredThumbnail> thumbnails;
    for (const auto& entry : fs::directory_iterator(data / "cameras")) {
        ThumbnailRequest request;
        request.colWidth = 266;  // landscape: the cell width less 10
        request.rowHeight = 286;  // portrait: the cell height less 30
        request.allowExifThumbnail = false;
        const ThumbnailPixels px = DecodeThumbnail(entry.path().string(), request);
        // Only photos of a camera's size: a sample cut down to a hundred pixels would flatter the figure.
        if (px.status != ThumbnailStatus::Ok || px.pixels.empty() || std::max(px.width, px.height) < 1000) continue;
        // Down to the thumbnail's size by averaging, as the grid's smooth scaling does.
        const int w = px.target.width, h = px.target.height;
        std::vector<uint8_t> small(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int x0 = x * px.pixelWidth / w, x1 = std::max(x0 + 1, (x + 1) * px.pixelWidth / w);
                const int y0 = y * px.pixelHeight / h, y1 = std::max(y0 + 1, (y + 1) * px.pixelHeight / h);
                for (int c = 0; c < 4; ++c) {
                    unsigned sum = 0;
                    for (int yy = y0; yy < y1; ++yy)
                        for (int xx = x0; xx < x1; ++xx) sum += px.pixels[(size_t(yy) * px.pixelWidth + xx) * 4 + c];
                    small[(size_t(y) * w + x) * 4 + c] = uint8_t(sum / unsigned((x1 - x0) * (y1 - y0)));
                }
            }
        StoredThumbnail t;
        t.jpeg = EncodeThumbnailJpeg(small.data(), w, h, 80);
        ASSERT_FALSE(t.jpeg.empty());
        ASSERT_EQ(256, std::max(w, h)) << entry.path();
        t.pictureWidth = uint32_t(w);
        t.pictureHeight = uint32_t(h);
        t.photoWidth = px.width;
        t.photoHeight = px.height;
        t.orientation = px.orientation;
        thumbnails.push_back(std::move(t));
    }
    ASSERT_GE(thumbnails.size(), 10u);

    TempDir dir;
    constexpr int kPhotos = 500;
    size_t jpegBytes = 0;
    {
        ThumbnailStore store(dir.path());
        for (int i = 0; i < kPhotos; ++i) {
            const StoredThumbnail& t = thumbnails[size_t(i) % thumbnails.size()];
            jpegBytes += t.jpeg.size();
            store.put((dir.path() / "Photos 2024" / ("IMG_" + std::to_string(1000 + i) + ".JPG")).string(), Stamp(i),
                      t);
        }
        ASSERT_EQ(size_t(kPhotos), store.entryCount());
    }
    const uintmax_t fileBytes = CheckpointedSize(StoreFile(dir.path()));
    std::cout << "thumbnail store: " << fileBytes / kPhotos << " bytes a photo on disk (" << jpegBytes / kPhotos
              << " of them the JPEG), " << thumbnails.size() << " camera photos, " << kPhotos << " entries\n";
    EXPECT_LE(fileBytes / kPhotos, 16u * 1024);
}

}  // namespace
