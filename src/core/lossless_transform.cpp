#include "lossless_transform.h"

#include "exif_orientation.h"
#include "metadata_after_turn.h"
#include "posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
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

thread_local std::string t_lastError;

// Status values; callers only test for non-zero.
constexpr uint16_t kOk = 0;
constexpr uint16_t kBadCode = 1;
constexpr uint16_t kReadFailed = 2;
constexpr uint16_t kNotTransformable = 3;
constexpr uint16_t kWriteFailed = 4;

uint16_t Fail(uint16_t status, std::string reason) {
    t_lastError = std::move(reason);
    return status;
}

std::string ErrnoText(int err) {
    switch (err) {
        case ENOSPC: return "disk full";
        case EDQUOT: return "disk quota exceeded";
        case EFBIG: return "file too large for this disk or the user's file size limit";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the disk is read-only";
        case ENOENT: return "file not found";
        case ENOTDIR: return "a folder in the path is not a folder";
        case EISDIR: return "is a folder, not a file";
        case ENAMETOOLONG: return "the file name is too long";
        case EIO: return "input/output error";
        case ENOMEM: return "out of memory";
        default: return std::strerror(err);
    }
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    bool ok() const { return fd_ >= 0; }
private:
    int fd_;
};

// Memory for a whole photo, taken straight from the kernel and marked for huge
// pages where the system allows them: a 24-megapixel photo otherwise costs
// thousands of page faults on first touch, each zero-filling 4 KiB.
class PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(size_t capacity) { allocate(capacity); }
    ~PageBuffer() { release(); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    bool allocate(size_t capacity) {
        release();
        constexpr size_t kHuge = size_t(2) << 20;
        capacity_ = std::max<size_t>((capacity + kHuge - 1) / kHuge * kHuge, kHuge);
        void* p = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            capacity_ = 0;
            return false;
        }
        ::madvise(p, capacity_, MADV_HUGEPAGE);  // a hint; refused quietly where unsupported
        data_ = static_cast<unsigned char*>(p);
        return true;
    }
    // Moves the first `keep` bytes into a larger block.
    bool grow(size_t capacity, size_t keep) {
        PageBuffer bigger;
        if (!bigger.allocate(capacity)) return false;
        std::memcpy(bigger.data_, data_, keep);
        std::swap(data_, bigger.data_);
        std::swap(capacity_, bigger.capacity_);
        return true;
    }
    unsigned char* data() const { return data_; }
    size_t capacity() const { return capacity_; }
    size_t size() const { return size_; }
    void setSize(size_t n) { size_ = n; }
    std::span<const unsigned char> bytes() const { return {data_, size_}; }
    void release() {
        if (data_) ::munmap(data_, capacity_);
        data_ = nullptr;
        capacity_ = size_ = 0;
    }

private:
    unsigned char* data_ = nullptr;
    size_t capacity_ = 0, size_ = 0;
};

// Reads straight into the buffer (no second copy of a large photo); a file
// that grows while being read is read to its new end.
bool ReadAll(int fd, PageBuffer& out, int& err) {
    struct stat st {};
    if (fstat(fd, &st) != 0) { err = errno; return false; }
    if (!out.allocate(static_cast<size_t>(st.st_size) + 1)) { err = ENOMEM; return false; }
    size_t have = 0;
    for (;;) {
        if (have == out.capacity() && !out.grow(out.capacity() * 2, have)) { err = ENOMEM; return false; }
        ssize_t n = ::read(fd, out.data() + have, out.capacity() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    out.setSize(have);
    return true;
}

// What the frame header tells about coding and block size.
struct FrameInfo {
    bool found = false;
    bool progressive = false;
    bool dct = true;         // false for lossless JPEG
    int precision = 8;
    int width = 0, height = 0;
    int components = 0;
    int imcuWidth = 8, imcuHeight = 8;
};

// Walks the markers up to the first frame header. Every read is bounded.
FrameInfo ProbeFrame(std::span<const unsigned char> d) {
    FrameInfo info;
    size_t pos = 2;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF) return info;
        while (pos < d.size() && d[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= d.size()) return info;
        const unsigned char m = d[pos++];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
        if (m == 0xD9 || m == 0xDA) return info;               // no frame before the scan
        if (pos + 2 > d.size()) return info;
        const size_t len = (static_cast<size_t>(d[pos]) << 8) | d[pos + 1];
        if (len < 2 || pos + len > d.size()) return info;
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof && len >= 8) {
            const unsigned char* p = &d[pos + 2];
            info.found = true;
            info.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            info.dct = !(m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF);
            info.precision = p[0];
            info.height = (p[1] << 8) | p[2];
            info.width = (p[3] << 8) | p[4];
            info.components = p[5];
            int maxH = 1, maxV = 1;
            for (int c = 0; c < info.components && 6 + 3 * c + 2 < static_cast<int>(len) - 2; ++c) {
                const unsigned char hv = p[6 + 3 * c + 1];
                maxH = std::max(maxH, hv >> 4);
                maxV = std::max(maxV, hv & 0x0F);
            }
            // A single-component scan is not interleaved: its block is 8x8 whatever the factors say.
            if (info.components == 1) maxH = maxV = 1;
            info.imcuWidth = 8 * maxH;
            info.imcuHeight = 8 * maxV;
            return info;
        }
        pos += len;
    }
    return info;
}

// Names of temporary files of one photo: ".<name>.orvex-XXXXXX", the name cut
// short when the whole would be longer than a file name may be.
std::string TempPrefix(const std::string& name) {
    constexpr size_t kSuffix = sizeof(".orvex-XXXXXX") - 1;
    std::string base = name.substr(0, std::min<size_t>(name.size(), NAME_MAX - 1 - kSuffix));
    return "." + base + ".orvex-";
}

// Where the photo's own end-of-image marker ends. Phones append data behind it
// (a motion photo's video, depth maps, maker trailers) that readers find by
// counting from the end of the file. Segments are skipped by their length, so
// a thumbnail's markers inside the EXIF block never count; entropy-coded data
// is stepped through up to the next real marker. Returns the size when no end
// marker is found.
size_t MainImageEnd(std::span<const unsigned char> d) {
    size_t pos = 2;
    while (pos + 2 <= d.size()) {
        if (d[pos] != 0xFF) {
            // Entropy-coded data: a marker is FF followed by neither 00 nor a restart code.
            const void* ff = std::memchr(d.data() + pos, 0xFF, d.size() - pos);
            if (!ff) break;
            pos = static_cast<size_t>(static_cast<const unsigned char*>(ff) - d.data());
            continue;
        }
        const unsigned char m = d[pos + 1];
        if (m == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            pos += 2;
            continue;
        }
        if (m == 0xD9) return pos + 2;
        if (pos + 4 > d.size()) break;
        const size_t len = (static_cast<size_t>(d[pos + 2]) << 8) | d[pos + 3];
        if (len < 2) break;
        pos += 2 + len;  // the segment; after SOS the scan's data follows
    }
    return d.size();
}

// Whether a name is one of our temporary files: "." + photo name + ".orvex-" + 6 characters.
bool IsTemporaryName(const std::string& n) {
    constexpr std::string_view kMark = ".orvex-";
    return n.size() > 1 + kMark.size() + 6 && n[0] == '.' &&
           n.compare(n.size() - 6 - kMark.size(), kMark.size(), kMark) == 0;
}

// Deletes the temporary files in a folder that no running transform holds
// locked: what killed runs left behind. Each folder is swept once per process
// (a fork sweeps afresh): a run over thousands of photos in one folder would
// otherwise read the whole folder again for every photo.
void RemoveStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static pid_t sweptBy = 0;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (sweptBy != ::getpid()) {
            swept.clear();
            sweptBy = ::getpid();
        }
        if (!swept.insert(folder).second) return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (!IsTemporaryName(n)) continue;
        Fd f(::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!f.ok()) continue;
        struct stat st {};
        if (fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) continue;
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a live transform owns it
        ::unlinkat(dfd, n.c_str(), 0);
    }
    ::closedir(dir);
}

void SyncFolder(const std::string& folder) {
    Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.ok()) ::fsync(d.get());  // best effort: some file systems refuse it
}

struct TjDeleter {
    void operator()(void* h) const { if (h) tjDestroy(h); }
};
struct TjFree {
    void operator()(unsigned char* p) const { if (p) tjFree(p); }
};

int TjOperation(uint16_t code) {
    switch (code) {
        case kRotate90: return TJXOP_ROT90;
        case kRotate180: return TJXOP_ROT180;
        case kRotate270: return TJXOP_ROT270;
        case kFlipVertical: return TJXOP_VFLIP;
        case kFlipHorizontal: return TJXOP_HFLIP;
        default: return -1;
    }
}

// Writes the result over the original's own inode: used where a rename would
// change what others see. Bytes past the old end go first, so that a full disk
// or a size limit fails before a single old byte is overwritten.
uint16_t WriteInPlace(const std::string& target, const unsigned char* data, size_t size) {
    Fd f(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!f.ok()) return Fail(kWriteFailed, ErrnoText(errno));
    struct stat st {};
    if (fstat(f.get(), &st) != 0) return Fail(kWriteFailed, ErrnoText(errno));
    const size_t oldSize = static_cast<size_t>(st.st_size);
    int err = 0;
    if (size > oldSize) {
        if (!PwriteFull(f.get(), data + oldSize, size - oldSize, oldSize, err) ||
            ::fsync(f.get()) != 0) {
            if (err == 0) err = errno;
            if (::ftruncate(f.get(), static_cast<off_t>(oldSize)) == 0) ::fsync(f.get());
            return Fail(kWriteFailed, ErrnoText(err));
        }
    }
    if (!PwriteFull(f.get(), data, std::min(size, oldSize), 0, err))
        return Fail(kWriteFailed, ErrnoText(err) + " (the photo was partly overwritten)");
    if (size < oldSize && ::ftruncate(f.get(), static_cast<off_t>(size)) != 0)
        return Fail(kWriteFailed, ErrnoText(errno) + " (the photo was partly overwritten)");
    if (::fsync(f.get()) != 0) return Fail(kWriteFailed, ErrnoText(errno));
    return kOk;
}

}  // namespace

std::string LastTransformError() { return t_lastError; }

uint16_t gflJpegLosslessTransform(const std::filesystem::path& path, uint16_t code) {
    return LosslessTransformFile(path, code, 0);
}

uint16_t LosslessTransformFile(const std::filesystem::path& path, uint16_t code, uint16_t orientationAfter) {
    t_lastError.clear();
    const int op = TjOperation(code);
    if (op < 0) return Fail(kBadCode, "unknown transform code " + std::to_string(code));

    // A link is followed: the file it leads to is the photo, the link stays a link.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return Fail(kReadFailed, ErrnoText(errno));
    const std::string target = resolved;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);

    // 1. Read the whole original.
    Fd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!in.ok()) return Fail(kReadFailed, ErrnoText(errno));
    struct stat orig {};
    if (fstat(in.get(), &orig) != 0) return Fail(kReadFailed, ErrnoText(errno));
    if (S_ISDIR(orig.st_mode)) return Fail(kReadFailed, "is a folder, not a file");
    if (!S_ISREG(orig.st_mode)) return Fail(kReadFailed, "not a regular file");
    PageBuffer input;
    int err = 0;
    if (!ReadAll(in.get(), input, err)) return Fail(kReadFailed, ErrnoText(err));
    const std::span<const unsigned char> src = input.bytes();
    in.reset();
    if (::access(target.c_str(), W_OK) != 0) return Fail(kWriteFailed, ErrnoText(errno));

    // 2. Check what the library cannot turn losslessly, in words a user understands.
    if (src.size() < 4 || src[0] != 0xFF || src[1] != 0xD8) return Fail(kNotTransformable, "not a JPEG file");
    const FrameInfo frame = ProbeFrame(src);
    // Without a frame header found by the strict walk, the decoder gives the reason.
    if (frame.found) {
        if (!frame.dct) return Fail(kNotTransformable, "lossless JPEG files cannot be rotated by this program");
        if (frame.precision != 8)
            return Fail(kNotTransformable,
                        std::to_string(frame.precision) + "-bit JPEG files cannot be rotated by this program");
        if (frame.width <= 0 || frame.height <= 0)
            return Fail(kNotTransformable, "damaged JPEG file: the image size is zero");
        // Nothing would be left after trimming; the library would hand such a
        // picture back unchanged and call it done.
        const bool rightMoves = code == kRotate180 || code == kRotate270 || code == kFlipHorizontal;
        const bool bottomMoves = code == kRotate180 || code == kRotate90 || code == kFlipVertical;
        if ((rightMoves && frame.width < frame.imcuWidth) || (bottomMoves && frame.height < frame.imcuHeight))
            return Fail(kNotTransformable,
                        "the image is smaller than one compression block and cannot be turned losslessly");
    }

    // 3. Transform in memory. Warnings count as errors: a photo whose data had
    // to be guessed at is left alone rather than rewritten from the guess.
    std::unique_ptr<void, TjDeleter> tj(tjInitTransform());
    if (!tj) return Fail(kNotTransformable, tjGetErrorStr2(nullptr));
    tjtransform xf;
    std::memset(&xf, 0, sizeof xf);
    xf.op = op;
    xf.options = TJXOPT_TRIM | (frame.progressive ? TJXOPT_PROGRESSIVE : 0);
    const int baseFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // Hand the library a buffer of its worst-case size up front: left to grow by
    // itself it doubles and copies a large photo's output several times. Only the
    // pages it writes are ever touched. The worst case counts pixels, not
    // markers, so a small picture with a large EXIF block lets the library size
    // its own buffer.
    PageBuffer ownOutput;
    unsigned char* outRaw = nullptr;
    unsigned long outSize = 0;
    int flags = baseFlags;
    int hdrWidth = 0, hdrHeight = 0, hdrSubsamp = -1, hdrColorspace = -1;
    if (tjDecompressHeader3(tj.get(), src.data(), static_cast<unsigned long>(src.size()), &hdrWidth, &hdrHeight,
                            &hdrSubsamp, &hdrColorspace) == 0 &&
        hdrSubsamp >= 0) {
        const unsigned long worst = tjBufSize(hdrWidth, hdrHeight, hdrSubsamp);
        if (worst != static_cast<unsigned long>(-1) && worst <= INT_MAX && worst / 2 >= src.size() &&
            ownOutput.allocate(worst)) {
            outRaw = ownOutput.data();
            outSize = worst;
            flags |= TJFLAG_NOREALLOC;
        }
    }
    int rc = tjTransform(tj.get(), src.data(), static_cast<unsigned long>(src.size()), 1, &outRaw, &outSize,
                         &xf, flags);
    if (rc != 0 && (flags & TJFLAG_NOREALLOC) && tjGetErrorCode(tj.get()) != TJERR_WARNING) {
        // Should the estimate ever fall short, let the library size the output itself.
        outRaw = nullptr;
        outSize = 0;
        flags = baseFlags;
        rc = tjTransform(tj.get(), src.data(), static_cast<unsigned long>(src.size()), 1, &outRaw, &outSize, &xf,
                         flags);
    }
    // A buffer the library made for itself is the library's to free.
    std::unique_ptr<unsigned char, TjFree> libraryOutput((flags & TJFLAG_NOREALLOC) ? nullptr : outRaw);
    if (rc != 0 || !outRaw || outSize == 0) {
        const bool warning = tjGetErrorCode(tj.get()) == TJERR_WARNING;
        std::string msg = tjGetErrorStr2(tj.get());
        return Fail(kNotTransformable, (warning ? "damaged JPEG data: " : "cannot transform: ") + msg);
    }
    // Whatever followed the original's end marker follows the result's.
    const std::span<const unsigned char> trailer = src.subspan(MainImageEnd(src));
    PageBuffer withTrailer;
    if (!trailer.empty()) {
        if (outRaw != ownOutput.data() || ownOutput.capacity() - outSize < trailer.size()) {
            if (!withTrailer.allocate(outSize + trailer.size())) return Fail(kNotTransformable, ErrnoText(ENOMEM));
            std::memcpy(withTrailer.data(), outRaw, outSize);
            outRaw = withTrailer.data();
        }
        std::memcpy(outRaw + outSize, trailer.data(), trailer.size());
        outSize += trailer.size();
    }
    input.release();

    // The new Orientation goes into the result before it reaches the disk, so
    // no moment exists in which turned pixels carry the old value.
    WriteExifOrientation(outRaw, outSize, orientationAfter);
    // So do the EXIF thumbnail, the size tags and the XMP Orientation: edited
    // where the result lies when its buffer has room, else copied once.
    const std::vector<ByteSplice> edits = MetadataEditsAfterTurn({outRaw, outSize}, code, orientationAfter);
    const size_t editedSize = SplicedSize(outSize, edits);
    size_t room = outSize;
    if (outRaw == ownOutput.data()) room = ownOutput.capacity();
    if (outRaw == withTrailer.data()) room = withTrailer.capacity();
    PageBuffer edited;
    if (editedSize <= room) {
        ApplySplicesInPlace(outRaw, outSize, edits);
    } else {
        if (!edited.allocate(editedSize)) return Fail(kNotTransformable, ErrnoText(ENOMEM));
        ApplySplices({outRaw, outSize}, edits, edited.data());
        outRaw = edited.data();
    }
    outSize = editedSize;

    // 4. Write safely.
    const std::string prefix = TempPrefix(name);
    RemoveStaleTemporaries(folder);

    bool inPlace = orig.st_nlink > 1 || ::access(folder.c_str(), W_OK) != 0;
    if (!inPlace) {
        std::string tmp = folder + "/" + prefix + "XXXXXX";
        Fd t(::mkostemp(tmp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
        if (!t.ok()) {
            if (errno == EACCES || errno == EPERM) {
                inPlace = true;
            } else {
                return Fail(kWriteFailed, ErrnoText(errno));
            }
        } else {
            ::flock(t.get(), LOCK_EX | LOCK_NB);  // marks it as live for other runs' cleanup
            auto discard = [&](int e) {
                ::unlink(tmp.c_str());
                return Fail(kWriteFailed, ErrnoText(e));
            };
            struct stat ts {};
            if (fstat(t.get(), &ts) != 0) return discard(errno);
            if ((ts.st_uid != orig.st_uid || ts.st_gid != orig.st_gid) &&
                ::fchown(t.get(), orig.st_uid, orig.st_gid) != 0) {
                // We cannot hand a new file to the photo's owner: write over the old one instead.
                ::unlink(tmp.c_str());
                inPlace = true;
            } else {
                if (::fchmod(t.get(), orig.st_mode & 07777) != 0) return discard(errno);
                if (!PwriteFull(t.get(), outRaw, outSize, 0, err)) return discard(err);
                if (::fsync(t.get()) != 0) return discard(errno);
                if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(errno);
                SyncFolder(folder);
                return kOk;
            }
        }
    }
    return WriteInPlace(target, outRaw, outSize);
}

}  // namespace orvex
