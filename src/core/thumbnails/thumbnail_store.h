#pragma once
// Thumbnails kept between runs, so a folder seen before opens at once without
// reading a single photo. One SQLite file in $XDG_CACHE_HOME/orvex: each row
// holds a photo's path (its bytes: names need not be UTF-8), what identified
// the photo's bytes when the thumbnail was made, and the thumbnail as a small
// JPEG. Thumbnails are private pictures: a folder the store makes is 0700, the
// files 0600; a folder reached through a symbolic link (one the user shares
// with a group, say) is used as it is.
//
// A stored thumbnail is the photo's while its size and modification time match
// and either its device, inode and change time match too, or a fingerprint of
// its first and last bytes (at most 64 KiB read) does: a share mounted again or
// a card in another reader hands out new device and inode numbers for the same
// photos. Where change times and inode numbers mean nothing (FAT-family cards,
// FUSE and SMB shares) the fingerprint is always checked.
//
// The size limit counts the file's pages, index included, and keeps room for
// the write-ahead log, which is copied back and cut short after each eviction;
// no thumbnail is written while the disk has less than a margin of free space.
//
// The store is a cache and must never stand in the way: a damaged file is set
// aside and rebuilt, a locked, foreign, read-only or full one answers misses and
// drops writes, and a kill at any moment leaves a store that opens (SQLite's
// write-ahead log). Nothing here throws.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// What identifies a photo's bytes on disk: a stored thumbnail is used only while every field matches,
// so a photo changed by any program (even one that kept the modification time) is never shown stale.
struct PhotoStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeNs = 0, ctimeNs = 0;  // nanoseconds since the epoch
    bool operator==(const PhotoStamp&) const = default;
};
bool ReadPhotoStamp(const std::string& path, PhotoStamp& out) noexcept;  // stat; path as bytes
bool ReadPhotoStamp(int fd, PhotoStamp& out) noexcept;  // fstat

struct StoredThumbnail {
    std::vector<uint8_t> jpeg;  // the picture as stored (never turned upright), JPEG
    uint32_t pictureWidth = 0, pictureHeight = 0;  // of the encoded picture
    uint32_t photoWidth = 0, photoHeight = 0;  // the photo's pixel size as stored
    uint16_t orientation = 0;  // EXIF Orientation, 0 without the tag
};

// One thumbnail to keep: the photo's path (its key), its stamp when it was decoded, the picture, and
// the photo's fingerprint taken before it was decoded (0: none; the entry then serves only while the
// device, inode and change time match, on a file system where they mean something).
struct StoreWrite {
    std::string path;
    PhotoStamp stamp;
    StoredThumbnail thumbnail;
    uint64_t fingerprint = 0;
};

// What the photo's bytes look like, cheaply: a hash of its size, modification time, first 60 KiB and
// last 4 KiB (at most 64 KiB read). 0 when it cannot be read or no longer has stamp's size and time.
uint64_t ReadPhotoFingerprint(const std::string& path, const PhotoStamp& stamp) noexcept;
// Whether the file system holding path keeps change times and inode numbers a stored thumbnail cannot
// rely on (FAT family, FUSE, SMB). Asked once in a while per device, not per photo.
bool HasWeakFileStamps(const std::string& path, const PhotoStamp& stamp) noexcept;

class ThumbnailStore {
public:
    // $XDG_CACHE_HOME/orvex when that is absolute, else $HOME/.cache/orvex; empty when neither is known.
    static std::filesystem::path defaultFolder();
    // The database's name inside the folder (with its -wal and -shm beside it while in use).
    static constexpr const char* kFileName = "thumbnails.sqlite";
    static constexpr uint64_t kDefaultLimitBytes = 512ull << 20;

    // What the store has to say about itself (a damaged file set aside, a disk too full to keep
    // thumbnails), one line each, for its owner to print or show: the store prints nothing. Called on
    // the thread that found it; at most one line about the file and one about free space over the
    // store's life.
    using Warn = std::function<void(const std::string& line)>;

    // Opens or creates the store in folder (mode 0700, files 0600). Never throws. A store that cannot be
    // used (locked, foreign, unwritable, full disk) answers misses and drops writes; a damaged one is set
    // aside and rebuilt, and warn is told.
    explicit ThumbnailStore(std::filesystem::path folder = defaultFolder(), uint64_t limitBytes = kDefaultLimitBytes,
                            Warn warn = {});
    ~ThumbnailStore();
    ThumbnailStore(const ThumbnailStore&) = delete;
    ThumbnailStore& operator=(const ThumbnailStore&) = delete;

    bool isUsable() const;
    const std::filesystem::path& folder() const;

    // Every member is safe to call from any thread at once. Paths are the keys exactly as given:
    // the grid looks photos up under the same absolute path it stores them with.
    //
    // The thumbnail of path while stamp is still the photo's; nothing when it is unknown or stale. When
    // the stored device, inode or change time differ from stamp's, or path's file system has weak stamps,
    // the photo's fingerprint is read (at most 64 KiB) and must match; an entry proved that way takes
    // the new stamp with the next write.
    std::optional<StoredThumbnail> find(const std::string& path, const PhotoStamp& stamp);
    // Keeps (or replaces) the photo's thumbnail; past the limit the least recently used ones go.
    void put(const std::string& path, const PhotoStamp& stamp, const StoredThumbnail& t);
    void put(const std::string& path, const PhotoStamp& stamp, const StoredThumbnail& t, uint64_t fingerprint);
    // The same for many photos in one transaction (the thumbnail workers' way: a commit costs far more
    // than a row). A failed write keeps none of the batch.
    void put(const std::vector<StoreWrite>& batch);
    void put(const StoreWrite* batch, size_t count);
    void forget(const std::string& path);
    void clear();  // "Clear Thumbnail Cache"
    // What the entries take: their thumbnails, paths and a row's bookkeeping.
    uint64_t bytesUsed() const;
    size_t entryCount() const;
    // What the store's files take on the disk now: the database, its log and its shared-memory index.
    uint64_t diskBytes() const;
    // Free space on the store's disk below which nothing is written (by default a fiftieth of the disk,
    // at least 64 MiB and at most 1 GiB).
    void setFreeSpaceMargin(uint64_t bytes);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvex
