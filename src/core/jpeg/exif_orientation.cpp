// In-place rewrite of the EXIF Orientation tag.
//
// The EXIF block is the one the reader finds (FindExifBlock): the first APP1
// segment whose data begin with "Exif" and a zero byte. Its directories are walked (IFD0, the Exif
// sub-IFD and every directory chained after them) and each Orientation value
// field overwritten. The file is never truncated, extended or rewritten as a
// whole: at most a few 4-byte writes land in the EXIF block.
//
// Every read is bounded by the APP1 segment that holds the EXIF block (and by
// the file's length): a corrupt offset that points into the compressed pixels
// must never let us write there. Directories already walked are remembered so
// that a chain or an Exif pointer leading back cannot make the walk run forever.
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "core/files/long_path.h"
#include "core/files/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace orvex {
namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagExifIfd = 0x8769;

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// A file opened for reading and writing in place, read through a small window
// so that the marker chain and the directories usually cost one read; or a
// photo still in memory, patched before it is ever written.
class PatchFile {
public:
    explicit PatchFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    PatchFile(uint8_t* memory, uint64_t size) : fd_(-1), size_(size), memory_(memory) {}

    uint64_t size() const { return size_; }

    bool read(uint64_t offset, void* out, size_t n) {
        if (offset > size_ || n > size_ - offset) return false;
        if (memory_) {
            std::memcpy(out, memory_ + offset, n);
            return true;
        }
        if (offset < winStart_ || offset + n > winStart_ + winLen_) {
            if (!fill(offset, n)) return false;
        }
        std::memcpy(out, window_ + (offset - winStart_), n);
        return true;
    }

    bool write(uint64_t offset, const void* data, size_t n) {
        if (offset > size_ || n > size_ - offset) return false;  // never extend the file
        if (memory_) {
            std::memcpy(memory_ + offset, data, n);
            return true;
        }
        int err = 0;
        if (!PwriteFull(fd_, data, n, offset, err)) return false;
        // Keep the window in step with what is now on disk.
        for (size_t i = 0; i < n; ++i) {
            uint64_t at = offset + i;
            if (at >= winStart_ && at < winStart_ + winLen_)
                window_[at - winStart_] = static_cast<const uint8_t*>(data)[i];
        }
        return true;
    }

private:
    bool fill(uint64_t offset, size_t n) {
        if (n > sizeof(window_)) return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(window_), size_ - offset));
        winStart_ = offset;
        winLen_ = PreadFull(fd_, window_, want, offset);
        return winLen_ >= n;
    }

    int fd_;
    uint64_t size_;
    uint8_t* memory_ = nullptr;
    uint64_t winStart_ = 0;
    size_t winLen_ = 0;
    uint8_t window_[16384];
};

struct Walk {
    explicit Walk(PatchFile& f) : file(f) {}
    PatchFile& file;
    uint64_t tiffStart = 0;
    uint64_t tiffEnd = 0;  // end of the APP1 segment: nothing beyond it is read or written
    bool bigEndian = false;
    uint16_t value = 0;
    std::set<uint32_t> visited;
    bool failed = false;  // a read or write error ends the whole walk

    bool readBlock(uint64_t at, void* out, size_t n) {
        if (at < tiffStart || at > tiffEnd || n > tiffEnd - at || !file.read(at, out, n)) {
            failed = true;
            return false;
        }
        return true;
    }
    bool read16(uint64_t at, uint16_t& v) {
        if (!readBlock(at, &v, 2)) return false;
        if (bigEndian) v = Swap16(v);
        return true;
    }
    bool read32(uint64_t at, uint32_t& v) {
        if (!readBlock(at, &v, 4)) return false;
        if (bigEndian) v = Swap32(v);
        return true;
    }
};

void PatchIfd(Walk& w, uint32_t ifdOffset) {
    if (w.failed || !w.visited.insert(ifdOffset).second) return;  // a loop: this directory is done
    uint64_t pos = w.tiffStart + ifdOffset;
    uint16_t count = 0;
    if (!w.read16(pos, count)) return;
    pos += 2;
    for (uint32_t i = 0; i < count; ++i, pos += 12) {
        uint8_t entry[12];
        if (!w.readBlock(pos, entry, sizeof entry)) return;
        uint16_t tag;
        uint32_t field;
        std::memcpy(&tag, entry, 2);
        std::memcpy(&field, entry + 8, 4);
        if (w.bigEndian) {
            tag = Swap16(tag);
            field = Swap32(field);
        }
        if (tag == kTagOrientation) {
            // The value in the width and byte order of the entry's own type, the
            // rest of the 4-byte field zero. An entry whose value does not live in
            // the field (a RATIONAL, a text) is left as it is.
            uint16_t type;
            std::memcpy(&type, entry + 2, 2);
            if (w.bigEndian) type = Swap16(type);
            uint8_t bytes[4] = {0, 0, 0, 0};
            const uint32_t v = w.value;
            switch (type) {
                case 1: case 6: case 7:  // BYTE, SBYTE, UNDEFINED
                    bytes[0] = static_cast<uint8_t>(v);
                    break;
                case 3: case 8:  // SHORT, SSHORT
                    bytes[w.bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
                    bytes[w.bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
                    break;
                case 4: case 9:  // LONG, SLONG
                    for (int k = 0; k < 4; ++k) bytes[w.bigEndian ? 3 - k : k] = static_cast<uint8_t>(v >> (8 * k));
                    break;
                default:
                    continue;
            }
            if (!w.file.write(pos + 8, bytes, 4)) {
                w.failed = true;
                return;
            }
        } else if (tag == kTagExifIfd) {
            PatchIfd(w, field);
            if (w.failed) return;
        }
    }
    uint32_t next = 0;
    if (!w.read32(pos, next)) return;
    // Only small positive offsets continue the chain; 0, a huge offset or one
    // with the top bit set ends it.
    int32_t signedNext = static_cast<int32_t>(next);
    if (signedNext >= 1 && signedNext <= 0xFFFE) PatchIfd(w, next);
}

// place: where the EXIF block lies, by the rule the reader goes by.
void Patch(PatchFile& f, const ExifBlockPlace& place, uint16_t value) {
    if (!place.found || place.end > f.size()) return;
    uint8_t b[8];
    Walk w(f);
    w.tiffStart = place.tiffStart;
    w.tiffEnd = std::max(place.end, w.tiffStart);
    w.value = value;
    if (!w.readBlock(w.tiffStart, b, 2)) return;
    if (b[0] == 'I' && b[1] == 'I') w.bigEndian = false;
    else if (b[0] == 'M' && b[1] == 'M') w.bigEndian = true;
    else return;
    uint16_t magic = 0;
    uint32_t ifd0 = 0;
    if (!w.read16(w.tiffStart + 2, magic) || magic != 42) return;
    if (!w.read32(w.tiffStart + 4, ifd0)) return;
    PatchIfd(w, ifd0);
}

}  // namespace

void WriteExifOrientation(const std::filesystem::path& fileName, Orientation value) noexcept {
    if (value == Orientation::None) return;  // nothing to write: the file is not even opened
    try {
        // Existing file only, never created or truncated. O_NONBLOCK keeps a
        // fifo under a photo's name from blocking us; only regular files go on.
        struct Handle {
            int fd;
            ~Handle() { if (fd >= 0) ::close(fd); }
        } h{OpenAnyPath(fileName.string(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
        if (h.fd < 0) return;
        struct stat st {};
        // A photo whose owner has no write permission is read-only to us, even
        // when the system would let a privileged user write it.
        if (::fstat(h.fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR)) {
            PatchFile file(h.fd, static_cast<uint64_t>(st.st_size));
            Patch(file, FindExifBlockInFile(h.fd, static_cast<uint64_t>(st.st_size)), TagValue(value));
        }
    } catch (...) {
        // Best effort: a photo we cannot patch stays as it is.
    }
}

void WriteExifOrientation(uint8_t* jpeg, size_t size, Orientation value) noexcept {
    if (value == Orientation::None || jpeg == nullptr) return;
    try {
        PatchFile photo(jpeg, size);
        Patch(photo, FindExifBlock(jpeg, size), TagValue(value));
    } catch (...) {
        // Best effort, as on disk.
    }
}

}  // namespace orvex
