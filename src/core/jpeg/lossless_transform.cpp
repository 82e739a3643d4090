#include "core/jpeg/lossless_transform.h"

#include "core/jpeg/coefficient_turn.h"
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/listed_image_turn.h"
#include "core/files/long_path.h"
#include "core/jpeg/metadata_after_turn.h"
#include "core/jpeg/multi_picture.h"
#include "core/jpeg/turbo_handle.h"
#include "core/files/overwrite_journal.h"
#include "core/files/page_buffer.h"
#include "core/files/posix_io.h"
#include "core/files/temporary_file.h"
#include "core/files/file_lock.h"
#include "core/files/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <set>
#include <mutex>
#include <span>
#include <vector>

namespace orvex {

namespace {

constexpr const char* kChangedMeanwhile = "changed by another program while being turned";
// Another turn (this program's or another's) may have set the tag: no blame.
constexpr const char* kTagChangedMeanwhile = "its Orientation changed before its turn came; it was left as it is";
constexpr const char* kWouldNowCrop =
    "it was turned meanwhile and would now lose up to 15 pixels without being asked; it was left as it is";

std::mutex turnHookMutex;
TurnHook turnHook;

// A failure with the system's error number, in the words the failures use.
std::string ErrnoText(int err);
Unexpected FailErrno(int err) { return Fail(ErrnoText(err), err); }

// 0, or the errno a test makes the turn fail with at this moment.
int AtMoment(TurnMoment moment, const std::string& photo) {
    TurnHook hook;
    {
        std::lock_guard<std::mutex> lock(turnHookMutex);
        hook = turnHook;
    }
    return hook ? hook(moment, photo) : 0;
}

std::string ErrnoText(int err) {
    switch (err) {
        case ENOSPC: return "disk full";
        case EDQUOT: return "disk quota exceeded";
        case EFBIG: return "file too large for this disk or the user's file size limit";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the disk or memory card is write-protected, a read-only file system";
        case ENOENT: return "file not found";
        case ENOTDIR: return "a folder in the path is not a folder";
        case EISDIR: return "is a folder, not a file";
        case ENAMETOOLONG: return "the file name is too long";
        case EIO:
        case ENODEV:
        case ENXIO:  // a card pulled out: what the system answers depends on its driver
            return "the disk or memory card could not be read or written, an input/output error: was it removed?";
        case ENOMEM: return "out of memory";
        default: return std::strerror(err);
    }
}

bool ReadPhoto(int fd, uint64_t fileSize, PageBuffer& out, size_t& imageEnd, int& err) {
    constexpr size_t kFirstRead = size_t(64) << 20;
    if (!out.allocate(static_cast<size_t>(std::min<uint64_t>(fileSize + 1, kFirstRead)))) {
        err = ENOMEM;
        return false;
    }
    size_t have = 0;
    for (;;) {
        if (have == out.capacity()) {
            if (std::optional<size_t> end = JpegImageEnd({out.data(), have})) {
                out.setSize(have);
                imageEnd = *end;
                return true;
            }
            if (!out.grow(out.capacity() * 2, have)) {
                err = ENOMEM;
                return false;
            }
        }
        const ssize_t n = ::pread(fd, out.data() + have, out.capacity() - have, static_cast<off_t>(have));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    out.setSize(have);
    imageEnd = JpegImageEnd({out.data(), have}).value_or(have);
    return true;
}

// The photo's frame header, found by a strict walk (every segment whole) up to
// the first scan; the first header of at least six bytes decides. Stray bytes
// between two segments are passed over, as the decoder passes over them.
std::optional<JpegFrame> ProbeFrame(std::span<const unsigned char> d) {
    JpegSegments walk(d, JpegSegments::Options{.strayBytes = uint64_t(1) << 20});
    JpegSegment s;
    while (walk.next(s)) {
        if (s.cut) break;
        if (IsFrameMarker(s.marker) && s.payloadSize() >= 6)
            return DecodeFrameHeader(s.marker, d.subspan(s.payload, s.payloadSize()));
    }
    return std::nullopt;
}

// One stretch of the result: bytes in memory, or (data == nullptr) bytes of
// the original file from `fileAt`, copied file to file.
struct Piece {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    uint64_t fileAt = 0;
};

uint64_t PiecesSize(const std::vector<Piece>& pieces) {
    uint64_t n = 0;
    for (const Piece& p : pieces) n += p.size;
    return n;
}

// Writes the pieces one after the other from the start of `to`; the file's
// own stretches are read from `from` at fromBase + fileAt.
bool WritePieces(int to, const std::vector<Piece>& pieces, int from, uint64_t fromBase, int& err) {
    uint64_t at = 0;
    for (const Piece& p : pieces) {
        if (p.data ? !PwriteFull(to, p.data, p.size, at, err)
                   : !CopyRange(from, fromBase + p.fileAt, p.size, to, at, err))
            return false;
        at += p.size;
    }
    return true;
}

// Waits for the photo's advisory lock; a file system without locks is no
// reason to refuse (the checks before writing still hold there).
bool LockPhoto(int fd) {
    const auto locked = LockFile(fd, LOCK_EX);
    return locked || locked.error().code == ENOLCK || locked.error().code == EOPNOTSUPP ||
           locked.error().code == EINVAL;
}

// The ordinal a user counts images by: the main image is the first.
std::string ImageOrdinal(size_t entry) {
    static const char* const names[] = {"first", "second", "third", "fourth", "fifth"};
    return entry < 5 ? names[entry] : "image number " + std::to_string(entry + 1);
}

// Writes the result over the original's own inode: used where a rename would
// change what others see. The original is first kept whole in the user's state
// folder, so neither a failure nor a kill at any moment can leave a mixed photo
// behind: a failure puts the original back at once, a kill leaves it to the
// next run.
// Whether the file now at a name is still the one that was read: same inode,
// size and change time. A sync client, an editor that saves by rename or a
// plain copy over it in the meantime makes it another photo, which stays.
bool StillTheFileRead(const struct stat& now, const struct stat& read) {
    return now.st_dev == read.st_dev && now.st_ino == read.st_ino && now.st_size == read.st_size &&
           now.st_ctim.tv_sec == read.st_ctim.tv_sec && now.st_ctim.tv_nsec == read.st_ctim.tv_nsec;
}

// The same, for a file that was just renamed (which sets its change time):
// same inode, size and modification time.
bool StillTheFileReadAfterRename(const struct stat& now, const struct stat& read) {
    return now.st_dev == read.st_dev && now.st_ino == read.st_ino && now.st_size == read.st_size &&
           now.st_mtim.tv_sec == read.st_mtim.tv_sec && now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

// A photo its owner marked read-only: we may turn it (the user agreed) without
// ever changing its mode for more than the write in place itself.
bool OwnReadOnlyPhoto(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0; }

Result<> WriteInPlace(const std::string& target, int original, const struct stat& orig,
                      const std::vector<Piece>& pieces, const PhotoAttributes& asked, bool mayTurnReadOnly) {
    PhotoAttributes after = asked;
    UniqueFd f(OpenAnyPath(target, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // The owner's read-only photo opens for writing only once its mode allows
    // it; its safe copy records the mode first, so a kill at any moment
    // leaves it read-only again once the next run has started.
    const bool makeWritable = !f.ok() && errno == EACCES && mayTurnReadOnly && OwnReadOnlyPhoto(orig);
    if (!f.ok() && !makeWritable) return FailErrno(errno);
    struct stat now {};
    if ((makeWritable ? StatAnyPath(target, now) : ::fstat(f.get(), &now)) != 0) return FailErrno(errno);
    if (!StillTheFileRead(now, orig)) return Fail(kChangedMeanwhile, kPhotoChangedByAnother);
    if (makeWritable && !after.setMode) {
        after.setMode = true;
        after.mode = orig.st_mode & 07777;
    }
    // The safe copy also keeps what is about to be written: the bytes made
    // here, then the original's own last stretch. The stretches of the original
    // that stand between the images of a multi-image photo are gathered into the
    // made bytes; they are small beside the photo.
    std::vector<Piece> body = pieces;
    Piece tail{};
    if (!body.empty() && !body.back().data) {
        tail = body.back();
        body.pop_back();
    }
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    std::vector<unsigned char> gathered;
    if (body.size() == 1 && body[0].data) {
        data = body[0].data;
        size = body[0].size;
    } else {
        try {
            gathered.resize(PiecesSize(body));
        } catch (const std::bad_alloc&) {
            return FailErrno(ENOMEM);
        }
        uint64_t at = 0;
        for (const Piece& p : body) {
            if (p.data) {
                std::memcpy(gathered.data() + at, p.data, p.size);
            } else if (PreadFull(original, gathered.data() + at, p.size, p.fileAt) != p.size) {
                return FailErrno(errno ? errno : EIO);
            }
            at += p.size;
        }
        data = gathered.data();
        size = gathered.size();
    }
    // The next run finds the photo again by the path the copy keeps.
    if (!OverwriteJournal::canKeepPath(target))
        return Fail(
            "its path is too long to keep a safe copy of the original while it is written "
            "in place; the photo was left as it was");
    int err = 0;
    OverwriteJournal journal;
    if (!journal.begin(original, target, orig, after, data, size, tail.fileAt, tail.size, err))
        return Fail(ErrnoText(err) + " (while keeping a safe copy of the original)", err);
    if (makeWritable) {
        struct stat opened {};
        bool another = false;
        if (::fchmod(original, (orig.st_mode & 07777) | S_IWUSR) != 0) {
            err = errno;
        } else {
            f.reset(OpenAnyPath(target, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            err = f.ok() ? 0 : errno;
            // Another file took the name meanwhile: it is never written.
            another = f.ok() &&
                      (::fstat(f.get(), &opened) != 0 || opened.st_dev != orig.st_dev || opened.st_ino != orig.st_ino);
        }
        if (!f.ok() || another) {
            ::fchmod(original, orig.st_mode & 07777);
            journal.finish();
            return another ? Fail(kChangedMeanwhile, kPhotoChangedByAnother) : FailErrno(err);
        }
    }
    const uint64_t total = PiecesSize(pieces);
    if (WritePieces(f.get(), pieces, journal.fd(), OverwriteJournal::kDataOffset, err) &&
        ((err = AtMoment(TurnMoment::NewFileWritten, target)) == 0) &&
        (::ftruncate(f.get(), static_cast<off_t>(total)) == 0 || (err = errno, false)) &&
        (::fsync(f.get()) == 0 || (err = errno, false))) {
        // Mode and times before the copy goes: a kill in between leaves them to recovery.
        if (after.setTimes) {
            const struct timespec times[2] = {after.atime, after.mtime};
            ::futimens(f.get(), times);  // another user's photo: reported by the caller
        }
        if (after.setMode) ::fchmod(f.get(), after.mode & 07777);
        journal.finish();
        return {};
    }
    int restoreErr = 0;
    if (journal.restore(f.get(), restoreErr)) {
        if (makeWritable) ::fchmod(f.get(), orig.st_mode & 07777);
        journal.finish();
        return FailErrno(err);
    }
    return Fail(ErrnoText(err) + " (the original is kept in " + journal.path() + " and is put back by the next run)",
                err);
}

// The photo a path leads to, as folder + "/" + name, its links followed. The
// absolute form is used where the system can give one; a path too deep for
// that (longer than PATH_MAX from the root) is made absolute by hand, its
// last name's links followed, and is then reached folder by folder.
bool ResolvePhotoPath(const std::string& path, std::string& target, std::string& folder, std::string& name) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) {
        target = resolved;
    } else {
        if (errno != ENAMETOOLONG) return false;
        target = path;
        if (target[0] != '/') {
            // Where we are, for the copy an in-place write keeps; a working
            // folder too deep to be named leaves the path relative.
            char here[PATH_MAX];
            if (::getcwd(here, sizeof here)) target = std::string(here) + (here[1] ? "/" : "") + target;
        }
        for (int hops = 0;; ++hops) {
            struct stat st {};
            if (StatAnyPath(target, st, false) != 0) return false;
            if (!S_ISLNK(st.st_mode)) break;
            if (hops >= 40) {
                errno = ELOOP;
                return false;
            }
            std::string link;
            if (ReadlinkAnyPath(target, link) < 0) return false;
            const size_t cut = target.rfind('/');
            target = link[0] == '/' || cut == std::string::npos ? link : target.substr(0, cut + 1) + link;
        }
    }
    const size_t slash = target.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    name = slash == std::string::npos ? target : target.substr(slash + 1);
    return true;
}

// What a killed run left half-written is put back once per process, before anything is read.
void RecoverOncePerProcess() {
    static std::atomic<pid_t> recoveredBy{0};
    if (recoveredBy == ::getpid()) return;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    if (recoveredBy != ::getpid()) {
        RecoverInterruptedWrites();
        recoveredBy = ::getpid();
    }
}

// The original as read under its lock.
struct Original {
    UniqueFd in;
    struct stat st {};  // as it was once read
    PageBuffer input;  // its bytes, up to the main image's end marker at least
    size_t imageEnd = 0;  // the byte after the main image's end marker
    uint64_t fileSize = 0;  // whatever lies between imageEnd and here is copied file to file
};

// 1. Opens, locks and reads the original up to its end marker; its first
// bytes are looked at before anything else, so a large file that is no JPEG costs nothing.
Result<> ReadLockedOriginal(const std::string& target, bool mayTurnReadOnly, Original& o) {
    // One turn of a photo at a time, whichever process or thread: a second run
    // waits for the first. Nothing is read before the lock, so a photo the
    // first run replaced meanwhile is simply opened again; one whose tag it
    // changed is then left alone (request.orientationBefore).
    for (int attempt = 0;; ++attempt) {
        o.in.reset(OpenAnyPath(target, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!o.in.ok()) return FailErrno(errno);
        if (fstat(o.in.get(), &o.st) != 0) return FailErrno(errno);
        if (S_ISDIR(o.st.st_mode)) return Fail("is a folder, not a file");
        if (!S_ISREG(o.st.st_mode)) return Fail("not a regular file");
        if (!LockPhoto(o.in.get())) return FailErrno(errno);
        // The photo as the lock finds it: a run we waited for may have
        // written it in place meanwhile.
        if (fstat(o.in.get(), &o.st) != 0) return FailErrno(errno);
        struct stat named {};
        if (StatAnyPath(target, named) == 0 && named.st_dev == o.st.st_dev && named.st_ino == o.st.st_ino) break;
        if (attempt >= 100) return Fail(kChangedMeanwhile, kPhotoChangedByAnother);
    }
    unsigned char head[4] = {};
    if (PreadFull(o.in.get(), head, sizeof head, 0) < sizeof head || head[0] != 0xFF || head[1] != 0xD8)
        return Fail("not a JPEG file");
    // The owner's read-only photo, when the user agreed, is turned with its
    // mode as it is: the new file gets the mode, and a write in place keeps it
    // in its safe copy.
    if (AccessAnyPath(target, W_OK) != 0 && !(errno == EACCES && mayTurnReadOnly && OwnReadOnlyPhoto(o.st)))
        return FailErrno(errno);
    // o.st, taken before the read, is what every later check compares with:
    // an edit that lands while the bytes are read makes them another photo's.
    int err = 0;
    if (!ReadPhoto(o.in.get(), static_cast<uint64_t>(o.st.st_size), o.input, o.imageEnd, err)) return FailErrno(err);
    if (const int injected = AtMoment(TurnMoment::PhotoRead, target)) return FailErrno(injected);
    struct stat after {};
    if (fstat(o.in.get(), &after) != 0) return FailErrno(errno);
    if (!StillTheFileRead(after, o.st)) return Fail(kChangedMeanwhile, kPhotoChangedByAnother);
    o.fileSize = std::max<uint64_t>(static_cast<uint64_t>(o.st.st_size), o.input.size());
    return {};
}

// The main image's frame as the turn sees it.
struct FrameCheck {
    bool found = false;  // a frame header found by the strict walk
    JpegFrame frame;
    uint32_t blockWidth = 0, blockHeight = 0;  // one MCU, in pixels
    EdgeTrim trim;  // the partial edge blocks the library drops
    Orientation orientationBefore = Orientation::None;
};

// 2. Refuses, in words a user understands, what the library cannot turn
// losslessly, and a photo whose tag is no longer the one the turn was decided on.
Result<> CheckTurnable(std::span<const unsigned char> src, Transform code, const TurnRequest& request, FrameCheck& c) {
    if (src.size() < 4 || src[0] != 0xFF || src[1] != 0xD8) return Fail("not a JPEG file");
    const std::optional<JpegFrame> probed = ProbeFrame(src);
    c.found = probed.has_value();
    c.frame = probed.value_or(JpegFrame{});
    const JpegFrame& frame = c.frame;
    c.blockWidth = 8 * static_cast<uint32_t>(frame.maxH);
    c.blockHeight = 8 * static_cast<uint32_t>(frame.maxV);
    // Which edges move to where the library trims a partial block, and whether
    // this photo has one there: the photo loses those rows or columns.
    if (c.found && frame.width > 0 && frame.height > 0)
        c.trim = TrimOfTransform(uint32_t(frame.width), uint32_t(frame.height), c.blockWidth, c.blockHeight, code);
    // Without a frame header found by the strict walk, the decoder gives the reason.
    if (c.found) {
        if (frame.lossless()) return Fail("lossless JPEG files cannot be rotated by this program");
        if (frame.precision != 8)
            return Fail(std::to_string(frame.precision) + "-bit JPEG files cannot be rotated by this program");
        if (frame.width == 0 || frame.height == 0) return Fail("damaged JPEG file: the image size is zero");
        // Nothing would be left after trimming; the library would hand such a
        // picture back unchanged and call it done.
        if (c.trim.nothingLeft) return Fail(kTooSmallToTurn);
    }
    // The tag the turn was decided on must be the one in the bytes read: another
    // run may have turned the photo since. Checked before any pixel is moved.
    c.orientationBefore = GetImageOrientation(ParseImageMetadata(src.data(), src.size()));
    if (request.orientationBefore && c.orientationBefore != *request.orientationBefore)
        return Fail(kTagChangedMeanwhile, kPhotoChangedByAnother);
    if (c.trim.dropsPixels() && !request.mayDropPixels) return Fail(kWouldNowCrop);
    return {};
}

// The images the photo lists besides itself, where they stand and turned.
struct ListedImages {
    MpIndex index;
    std::vector<MpPlace> places;  // in file order: the index's images and the container's
    std::vector<std::vector<uint8_t>> turned;  // each with the padding that followed it
    std::vector<uint64_t> sizes;  // of the turned ones
    // The GContainer lengths the turn gives each directory item (none: unchanged).
    std::vector<std::optional<uint64_t>> containerLengths;
};

// 2b. The images the photo lists besides itself (a gain map, a preview, a
// stereo frame, a depth map only the XMP container names) turn with it, or
// nothing is turned: each must stand where the index or the container says,
// be a JPEG that ends within its size, and turn cleanly. Bytes after its end
// marker and within its size stay after it.
Result<> TurnListedImages(const Original& o, std::span<const unsigned char> src, Transform code, const FrameCheck& c,
                          Orientation orientationAfter, ListedImages& listed) {
    listed.index = ReadMpIndex(src);
    const MpIndex& index = listed.index;
    if (index.status == MpIndex::kDamaged) return Fail(index.problem);
    std::string problem;
    std::optional<std::vector<MpPlace>> found = PlaceListedImages(index, o.imageEnd, o.fileSize, problem);
    if (!found) return Fail(problem);
    listed.places = std::move(*found);
    // The images and lengths the XMP container lists, matched to the index's by their place.
    const ContainerDirectory directory = ReadContainerDirectory(src);
    const auto jpegAt = [&](uint64_t at, uint64_t size) {
        unsigned char head[2] = {};
        if (size < 4 || PreadFull(o.in.get(), head, 2, at) != 2 || head[0] != 0xFF || head[1] != 0xD8) return false;
        std::vector<uint8_t> bytes(size);
        if (PreadFull(o.in.get(), bytes.data(), bytes.size(), at) != bytes.size()) return false;
        return JpegImageEnd(bytes).has_value();
    };
    const std::vector<std::optional<uint64_t>> itemAt =
        PlaceContainerItems(directory, listed.places, o.imageEnd, o.fileSize, jpegAt);
    for (size_t k = 0; k < itemAt.size(); ++k) {
        if (!itemAt[k] || !directory.items[k].jpeg) continue;
        const bool inIndex = std::any_of(listed.places.begin(), listed.places.end(),
                                         [&](const MpPlace& p) { return p.at == *itemAt[k]; });
        if (!inIndex) listed.places.push_back({MpPlace::kNoEntry, *itemAt[k], *directory.items[k].length});
    }
    std::sort(listed.places.begin(), listed.places.end(),
              [](const MpPlace& a, const MpPlace& b) { return a.at < b.at; });
    // The share of the picture the main image keeps when its partial edge blocks go.
    const JpegFrame& frame = c.frame;
    ListedImageTurn keepInRegister;
    if (c.trim.right) keepInRegister.keepWidth = double(frame.width - frame.width % c.blockWidth) / frame.width;
    if (c.trim.bottom) keepInRegister.keepHeight = double(frame.height - frame.height % c.blockHeight) / frame.height;
    keepInRegister.orientationFollows = orientationAfter != Orientation::None;
    std::vector<uint64_t> jpegSizes, turnedJpegSizes;  // padding left out
    for (size_t i = 0; i < listed.places.size(); ++i) {
        const MpPlace& place = listed.places[i];
        const std::string which = "its " + ImageOrdinal(i + 1) + " image ";
        const bool inIndex = place.entry != MpPlace::kNoEntry;
        if (i > 0 && place.at < listed.places[i - 1].at + listed.places[i - 1].size)
            return Fail("its XMP container lists images that overlap");
        std::vector<uint8_t> bytes(place.size);
        const bool read = PreadFull(o.in.get(), bytes.data(), bytes.size(), place.at) == bytes.size();
        if (!read || bytes[0] != 0xFF || bytes[1] != 0xD8)
            return Fail(which +
                        (inIndex ? "is not where the image index says" : "is not where its XMP container says"));
        const std::optional<size_t> end = JpegImageEnd(bytes);
        if (!end)
            return Fail(which + (inIndex ? "does not end within the size the image index gives it"
                                         : "does not end within the length its XMP container gives it"));
        ListedImageTurn how = keepInRegister;
        how.ownPicture = inIndex && MpIsOwnPicture(index.entries[place.entry].attribute);
        std::optional<std::vector<uint8_t>> turned =
            TurnListedImage(std::span<const uint8_t>(bytes).first(*end), code, how, problem);
        if (!turned) return Fail(which + "cannot be turned: " + problem);
        jpegSizes.push_back(*end);
        turnedJpegSizes.push_back(turned->size());
        turned->insert(turned->end(), bytes.begin() + long(*end), bytes.end());
        listed.sizes.push_back(turned->size());
        listed.turned.push_back(std::move(*turned));
    }
    // Each item's length changes as much as its image did; what else it counted stays.
    listed.containerLengths.resize(itemAt.size());
    for (size_t k = 0; k < itemAt.size(); ++k)
        for (size_t i = 0; itemAt[k] && i < listed.places.size(); ++i) {
            if (listed.places[i].at != *itemAt[k]) continue;
            const uint64_t length = *directory.items[k].length;
            listed.containerLengths[k] =
                length >= jpegSizes[i] ? length - jpegSizes[i] + turnedJpegSizes[i] : turnedJpegSizes[i];
        }
    return {};
}

// The turned main image, in one of three buffers: our own, sized for the
// worst case; one the library made for itself; or a copy with its metadata
// edits when neither had room for them.
struct TurnedImage {
    PageBuffer own;
    TurboBuffer library;
    PageBuffer edited;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    std::span<unsigned char> bytes() const { return {data, size}; }
};

// The colour sampling refusal, in words a user understands.
std::string SamplingRefusal(const FrameCheck& c) {
    return "its colour sampling (" + std::to_string(c.frame.samplingH) + "x" + std::to_string(c.frame.samplingV) +
           ") is one this program cannot turn losslessly; the photo was left as it was";
}

// 3b. The turn of a photo TurboJPEG refuses although the library reads it whole:
// a sampling TurboJPEG has no name for, or a header the library only warns
// about (coefficient_turn.h). Warnings about the compressed data still refuse it.
Result<> TurnThroughLibrary(std::span<const unsigned char> src, Transform code, const FrameCheck& c, TurnedImage& out) {
    std::vector<uint8_t> bytes;
    CoefficientTurnFault fault = CoefficientTurnFault::None;
    std::string reason;
    if (!TurnThroughCoefficients(src, code, bytes, fault, reason)) {
        switch (fault) {
            case CoefficientTurnFault::Sampling: return Fail(SamplingRefusal(c));
            case CoefficientTurnFault::Damaged: return Fail("damaged JPEG data: " + reason);
            default: return Fail("cannot transform: " + reason);
        }
    }
    if (bytes.empty() || !out.own.allocate(bytes.size())) return FailErrno(ENOMEM);
    std::memcpy(out.own.data(), bytes.data(), bytes.size());
    out.data = out.own.data();
    out.size = static_cast<unsigned long>(bytes.size());
    return {};
}

// 3. Turns the main image in memory. Warnings about the compressed data count as
// errors: a photo whose data had to be guessed at is left alone rather than
// rewritten from the guess.
Result<> TurnMainImage(std::span<const unsigned char> src, Transform code, int op, const FrameCheck& c,
                       TurnedImage& out) {
    TurboHandle tj(TurboKind::Transform);
    if (!tj) return Fail(tjGetErrorStr2(nullptr));
    tjtransform xf;
    std::memset(&xf, 0, sizeof xf);
    xf.op = op;
    xf.options = TJXOPT_TRIM | (c.frame.progressive() ? TJXOPT_PROGRESSIVE : 0);
    const int baseFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // Hand the library a buffer of its worst-case size up front: left to grow by
    // itself it doubles and copies a large photo's output several times. Only the
    // pages it writes are ever touched. The worst case counts pixels, not
    // markers, so a small picture with a large EXIF block lets the library size
    // its own buffer.
    unsigned char* outRaw = nullptr;
    unsigned long outSize = 0;
    int flags = baseFlags;
    int hdrWidth = 0, hdrHeight = 0, hdrSubsamp = -1, hdrColorspace = -1;
    const bool headerRead = tjDecompressHeader3(tj.get(), src.data(), static_cast<unsigned long>(src.size()), &hdrWidth,
                                                &hdrHeight, &hdrSubsamp, &hdrColorspace) == 0;
    // A header the library refused leaves the handle half-way through the photo;
    // a fresh one lets the transform report the photo's real fault (a size over
    // the JPEG limit, ...) rather than a second start-of-image it thinks it met.
    if (!headerRead) tj.renew();
    if (!tj) return Fail(tjGetErrorStr2(nullptr));
    if (headerRead && hdrSubsamp >= 0) {
        const unsigned long worst = tjBufSize(hdrWidth, hdrHeight, hdrSubsamp);
        if (worst != static_cast<unsigned long>(-1) && worst <= INT_MAX && worst / 2 >= src.size() &&
            out.own.allocate(worst)) {
            outRaw = out.own.data();
            outSize = worst;
            flags |= TJFLAG_NOREALLOC;
        }
    }
    int rc =
        tjTransform(tj.get(), src.data(), static_cast<unsigned long>(src.size()), 1, &outRaw, &outSize, &xf, flags);
    if (rc != 0 && (flags & TJFLAG_NOREALLOC) && tjGetErrorCode(tj.get()) != TJERR_WARNING) {
        // Should the estimate ever fall short, let the library size the output itself.
        outRaw = nullptr;
        outSize = 0;
        flags = baseFlags;
        rc =
            tjTransform(tj.get(), src.data(), static_cast<unsigned long>(src.size()), 1, &outRaw, &outSize, &xf, flags);
    }
    // A buffer the library made for itself is the library's to free.
    out.library.reset((flags & TJFLAG_NOREALLOC) ? nullptr : outRaw);
    if (rc != 0) {
        // A warning may be about the header alone; a sampling TurboJPEG has no
        // name for (1x4, 3x1, ...) is refused before a block is read. The
        // library itself turns both, as jpegtran does.
        const bool warning = tjGetErrorCode(tj.get()) == TJERR_WARNING;
        const bool unnamedSampling =
            hdrSubsamp < 0 && c.found &&
            std::string_view(tjGetErrorStr2(tj.get())).find("subsampling") != std::string_view::npos;
        if (warning || unnamedSampling) {
            out.library.reset();
            return TurnThroughLibrary(src, code, c, out);
        }
    }
    if (rc != 0 || !outRaw || outSize == 0) {
        const bool warning = tjGetErrorCode(tj.get()) == TJERR_WARNING;
        std::string msg = tjGetErrorStr2(tj.get());
        return Fail((warning ? "damaged JPEG data: " : "cannot transform: ") + msg);
    }
    out.data = outRaw;
    out.size = outSize;
    return {};
}

// The new Orientation goes into the result before it reaches the disk, so
// no moment exists in which turned pixels carry the old value; so do the EXIF
// thumbnail, the size tags, the XMP Orientation and the listed images' lengths.
Result<> EditMetadataAfterTurn(TurnedImage& t, Transform code, Orientation orientationAfter, const FrameCheck& c,
                               const ListedImages& listed, TurnOutcome& outcome) {
    // Read back the way every later run reads it: a photo whose tag did not
    // take the new value would be turned again by each automatic run, so it
    // stays as it is.
    if (orientationAfter != Orientation::None) {
        WriteExifOrientation(t.data, t.size, orientationAfter);
        if (c.orientationBefore != Orientation::None &&
            GetImageOrientation(ParseImageMetadata(t.data, t.size)) != orientationAfter)
            return Fail("its Orientation tag cannot be updated");
    }
    // Edited where the result lies when its buffer has room, else copied once.
    const bool photoWhole = c.found && !c.trim.right && !c.trim.bottom;
    std::vector<ByteSplice> edits =
        MetadataEditsAfterTurn(t.bytes(), code, orientationAfter, photoWhole, &outcome.thumbnail);
    // The XMP's GContainer names each appended image's length: it takes the turned ones'.
    if (!listed.sizes.empty() && !AddContainerLengthEdit(t.bytes(), edits, listed.containerLengths))
        return Fail("its XMP block cannot take the new image lengths");
    const size_t editedSize = SplicedSize(t.size, edits);
    const size_t room = t.data == t.own.data() ? t.own.capacity() : t.size;
    if (editedSize <= room) {
        ApplySplicesInPlace(t.data, t.size, edits);
    } else {
        if (!t.edited.allocate(editedSize)) return FailErrno(ENOMEM);
        ApplySplices(t.bytes(), edits, t.edited.data());
        t.data = t.edited.data();
    }
    t.size = editedSize;
    return {};
}

// The result: the turned main image; each listed image, in file order,
// after the bytes that stood before it; then whatever followed the last.
// The index, found again where the turn put it, is rewritten last, after
// every other edit of the main image.
Result<> LayOutResult(const Original& o, TurnedImage& t, const ListedImages& listed, std::vector<Piece>& pieces) {
    pieces = {{t.data, t.size, 0}};
    if (listed.index.status == MpIndex::kOk) {
        const MpIndex turnedIndex = ReadMpIndex(t.bytes());
        if (turnedIndex.status != MpIndex::kOk || turnedIndex.entries.size() != listed.index.entries.size())
            return Fail("its image index did not survive the turn");
        const std::optional<std::vector<uint32_t>> offsets =
            LayOutListedImages(listed.places, o.imageEnd, t.size, turnedIndex.headerAt, listed.sizes);
        if (!offsets || t.size > UINT32_MAX ||
            !RewriteMpIndex(t.bytes(), static_cast<uint32_t>(t.size), listed.places, *offsets, listed.sizes))
            return Fail("its image index cannot hold the new layout");
    }
    uint64_t oldEnd = o.imageEnd;
    for (size_t i = 0; i < listed.places.size(); ++i) {
        const MpPlace& place = listed.places[i];
        if (place.at > oldEnd) pieces.push_back({nullptr, place.at - oldEnd, oldEnd});
        pieces.push_back({listed.turned[i].data(), listed.turned[i].size(), 0});
        oldEnd = place.at + place.size;
    }
    if (o.fileSize > oldEnd) pieces.push_back({nullptr, o.fileSize - oldEnd, oldEnd});
    return {};
}

// 4a. Writes the result to a new file beside the photo that replaces it in one
// rename. None when the new file could not be handed to the photo's owner or
// made at all for want of rights: then only a write in place keeps what others see.
std::optional<Result<>> ReplaceByNewFile(const std::string& target, const std::string& folder, const std::string& name,
                                         const Original& o, const std::vector<Piece>& pieces,
                                         const TurnRequest& request) {
    int err = 0;
    TemporaryFile t;
    if (!t.create(folder, name, err)) {
        if (err != EACCES && err != EPERM) return FailErrno(err);
        return std::nullopt;
    }
    struct stat ts {};
    if (fstat(t.fd(), &ts) != 0) return FailErrno(errno);
    if ((ts.st_uid != o.st.st_uid || ts.st_gid != o.st.st_gid) && ::fchown(t.fd(), o.st.st_uid, o.st.st_gid) != 0)
        return std::nullopt;
    // Attributes and the access list first: the mode then sets the
    // list's mask to the group bits the photo had, not the other way round.
    CopyExtendedAttributes(o.in.get(), t.fd());
    const mode_t mode = request.after.setMode ? request.after.mode : o.st.st_mode;
    if (::fchmod(t.fd(), mode & 07777) != 0) return FailErrno(errno);
    if (!WritePieces(t.fd(), pieces, o.in.get(), 0, err)) return FailErrno(err);
    if ((err = AtMoment(TurnMoment::NewFileWritten, target)) != 0) return FailErrno(err);
    if (::ftruncate(t.fd(), static_cast<off_t>(PiecesSize(pieces))) != 0) return FailErrno(errno);
    if (request.after.setTimes) {  // after the last change of its bytes
        const struct timespec times[2] = {request.after.atime, request.after.mtime};
        ::futimens(t.fd(), times);  // as on the photo itself: only its owner may
    }
    if (::fsync(t.fd()) != 0) return FailErrno(errno);
    struct stat named {};
    if (StatAnyPath(target, named) != 0 || !StillTheFileRead(named, o.st))
        return Fail(kChangedMeanwhile, kPhotoChangedByAnother);
    if ((err = AtMoment(TurnMoment::BeforeReplace, target)) != 0) return FailErrno(err);
    // The check above leaves an instant before the rename. Where the file
    // system can, the new file and the photo swap names in one step instead,
    // and what came out is checked: another program's file gets its name back.
    const int swapFault = AtMoment(TurnMoment::SwapNames, target);
    switch (swapFault ? (err = swapFault,
                         swapFault == EINVAL ? TemporaryFile::Exchange::Unsupported : TemporaryFile::Exchange::Failed)
                      : t.exchange(err)) {
        case TemporaryFile::Exchange::Done: {
            struct stat out {};
            if (t.swappedOut(out) && StillTheFileReadAfterRename(out, o.st)) {
                t.dropSwappedOut();
                return Result<>{};
            }
            if (!t.swapBack(err))
                return Fail(std::string(kChangedMeanwhile) + "; its file is kept as " + t.swappedOutName(),
                            kPhotoChangedByAnother);
            return Fail(kChangedMeanwhile, kPhotoChangedByAnother);
        }
        case TemporaryFile::Exchange::Unsupported: break;
        case TemporaryFile::Exchange::Failed:
            // No file under the photo's name any more: it was moved or deleted.
            return err == ENOENT ? Fail(kChangedMeanwhile, kPhotoChangedByAnother) : FailErrno(err);
    }
    if (!t.replace(err)) return FailErrno(err);
    return Result<>{};
}

}  // namespace

std::string FileErrorText(int err) { return ErrnoText(err); }

void SetTurnHook(TurnHook hook) {
    std::lock_guard<std::mutex> lock(turnHookMutex);
    turnHook = std::move(hook);
}

Result<> TransformJpegFile(const std::filesystem::path& path, Transform t) {
    return LosslessTransformFile(path, t, Orientation::None);
}

Result<> LosslessTransformFile(const std::filesystem::path& path, Transform t, Orientation orientationAfter) {
    TurnRequest request;
    request.orientationAfter = orientationAfter;
    if (Result<TurnOutcome> done = LosslessTransformFile(path, t, request); !done) return Unexpected(done.error());
    return {};
}

Result<TurnOutcome> LosslessTransformFile(const std::filesystem::path& path, Transform code,
                                          const TurnRequest& request) {
    RecoverOncePerProcess();
    const int op = TurboJpegOperation(code);
    if (op < 0) return Fail("unknown transform code " + std::to_string(CodeOf(code)));

    // A link is followed: the file it leads to is the photo, the link stays a link.
    std::string target, folder, name;
    if (!ResolvePhotoPath(path.string(), target, folder, name)) return FailErrno(errno);

    Original original;
    if (Result<> rc = ReadLockedOriginal(target, request.mayTurnReadOnly, original); !rc) return Unexpected(rc.error());
    const std::span<const unsigned char> src = original.input.bytes().first(original.imageEnd);
    FrameCheck frame;
    if (Result<> rc = CheckTurnable(src, code, request, frame); !rc) return Unexpected(rc.error());
    // The tag to write follows the one found under the lock when the caller
    // asked so: another turn may have changed it while this one waited.
    const Orientation orientationAfter = request.orientationAfterOf
                                             ? request.orientationAfterOf(frame.orientationBefore, code)
                                             : request.orientationAfter;
    ListedImages listed;
    if (Result<> rc = TurnListedImages(original, src, code, frame, orientationAfter, listed); !rc)
        return Unexpected(rc.error());
    TurnedImage turned;
    if (Result<> rc = TurnMainImage(src, code, op, frame, turned); !rc) return Unexpected(rc.error());
    TurnOutcome outcome;
    if (Result<> rc = EditMetadataAfterTurn(turned, code, orientationAfter, frame, listed, outcome); !rc)
        return Unexpected(rc.error());
    original.input.release();
    std::vector<Piece> pieces;
    if (Result<> rc = LayOutResult(original, turned, listed, pieces); !rc) return Unexpected(rc.error());

    // 4. Write safely: a new file replaces the original in one rename, unless a
    // rename would change what others see -- the photo has other hard links, its
    // folder is not writable, or it belongs to someone we cannot hand a new file to.
    RemoveStaleTemporaries(folder);
    std::optional<Result<>> written;
    if (original.st.st_nlink <= 1 && AccessAnyPath(folder, W_OK) == 0)
        written = ReplaceByNewFile(target, folder, name, original, pieces, request);
    if (!written)
        written = WriteInPlace(target, original.in.get(), original.st, pieces, request.after, request.mayTurnReadOnly);
    if (!*written) return Unexpected(written->error());
    return outcome;
}

int TurboJpegOperation(Transform t) {
    switch (t) {
        case Transform::Rotate90: return TJXOP_ROT90;
        case Transform::Rotate180: return TJXOP_ROT180;
        case Transform::Rotate270: return TJXOP_ROT270;
        case Transform::FlipVertical: return TJXOP_VFLIP;
        case Transform::FlipHorizontal: return TJXOP_HFLIP;
        case Transform::None: break;
    }
    return -1;
}

}  // namespace orvex
