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
#include "core/jpeg/tiff.h"
#include "core/files/long_path.h"
#include "core/files/posix_io.h"
#include "core/files/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace orvex {
namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagExifIfd = 0x8769;

// Directories one walk enters at most: real blocks have a handful, a
// hostile 64 KiB block could chain thousands.
constexpr size_t kMaxDirectories = 1024;

// The EXIF block of a photo and where its bytes go when a field is rewritten:
// a copy read from the file (each write lands in the copy and on disk), or
// the photo still in memory, patched before it is ever written.
class PatchBlock {
public:
    PatchBlock(int fd, uint64_t tiffStart, std::vector<uint8_t> copy)
        : fd_(fd), start_(tiffStart), copy_(std::move(copy)), bytes_(copy_) {}
    explicit PatchBlock(std::span<uint8_t> memory) : bytes_(memory) {}
    PatchBlock(const PatchBlock&) = delete;
    PatchBlock& operator=(const PatchBlock&) = delete;

    std::span<const uint8_t> bytes() const { return bytes_; }

    // 4 bytes at `at` within the block; the walk reads the block as it now is.
    bool write(size_t at, const uint8_t (&field)[4]) {
        if (at > bytes_.size() || bytes_.size() - at < 4) return false;
        if (fd_ >= 0) {
            int err = 0;
            if (!PwriteFull(fd_, field, 4, start_ + at, err)) return false;
        }
        std::memcpy(bytes_.data() + at, field, 4);
        return true;
    }

private:
    int fd_ = -1;
    uint64_t start_ = 0;
    std::vector<uint8_t> copy_;
    std::span<uint8_t> bytes_;
};

struct Walk {
    PatchBlock& block;
    TiffBlock tiff;
    uint16_t value = 0;
    TiffVisits visits{kMaxDirectories};
    bool failed = false;  // a read or write error ends the whole walk
};

// The Orientation value in the width and byte order of the entry's own type,
// the rest of the 4-byte field zero; false for an entry whose value does not
// live in the field (a RATIONAL, a text), which is left as it is.
bool OrientationField(uint16_t type, uint16_t value, bool bigEndian, uint8_t (&bytes)[4]) {
    switch (type) {
        case 1:
        case 6:
        case 7:  // BYTE, SBYTE, UNDEFINED
            bytes[0] = static_cast<uint8_t>(value);
            return true;
        case 3:
        case 8:  // SHORT, SSHORT
            StoreTiff16(bytes, value, bigEndian);
            return true;
        case 4:
        case 9:  // LONG, SLONG
            StoreTiff32(bytes, value, bigEndian);
            return true;
        default: return false;
    }
}

// A directory, the Exif directory its entry points at, and every directory
// chained after it. A directory cut off by the end of the block ends the
// walk; one entered before (a loop) ends its chain.
void PatchChain(Walk& w, uint32_t ifdOffset) {
    for (uint32_t offset = ifdOffset; !w.failed && w.visits.enter(offset);) {
        const std::optional<TiffDirectory> dir = w.tiff.directory(offset);
        if (!dir) {
            w.failed = true;
            return;
        }
        for (const TiffEntry& e : dir->entries) {
            if (e.tag == kTagOrientation) {
                uint8_t bytes[4] = {0, 0, 0, 0};
                if (!OrientationField(e.type, w.value, w.tiff.bigEndian(), bytes)) continue;
                if (!w.block.write(e.pos + 8, bytes)) {
                    w.failed = true;
                    return;
                }
            } else if (e.tag == kTagExifIfd) {
                PatchChain(w, e.field);
                if (w.failed) return;
            }
        }
        if (!dir->complete || !dir->next) {
            w.failed = true;
            return;
        }
        // Only small positive offsets continue the chain; 0, a huge offset or one
        // with the top bit set ends it.
        const int32_t signedNext = static_cast<int32_t>(*dir->next);
        if (signedNext < 1 || signedNext > 0xFFFE) return;
        offset = *dir->next;
    }
}

void Patch(PatchBlock& block, uint16_t value) {
    const std::optional<TiffBlock> tiff = TiffBlock::open(block.bytes());
    if (!tiff) return;
    Walk w{block, *tiff, value};
    PatchChain(w, tiff->firstDirectory());
}

}  // namespace

void WriteExifOrientation(const std::filesystem::path& fileName, Orientation value) noexcept {
    if (value == Orientation::None) return;  // nothing to write: the file is not even opened
    try {
        // Existing file only, never created or truncated. O_NONBLOCK keeps a
        // fifo under a photo's name from blocking us; only regular files go on.
        const UniqueFd h(OpenAnyPath(fileName.string(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!h) return;
        struct stat st {};
        // A photo whose owner has no write permission is read-only to us, even
        // when the system would let a privileged user write it.
        if (::fstat(h.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR)) {
            const uint64_t size = static_cast<uint64_t>(st.st_size);
            const ExifBlockPlace place = FindExifBlockInFile(h.get(), size);
            // The block lies within one segment: a read of at most 64 KiB.
            if (!place.found || place.end > size || place.end < place.tiffStart) return;
            std::vector<uint8_t> copy(static_cast<size_t>(place.end - place.tiffStart));
            if (PreadFull(h.get(), copy.data(), copy.size(), place.tiffStart) != copy.size()) return;
            PatchBlock block(h.get(), place.tiffStart, std::move(copy));
            Patch(block, TagValue(value));
        }
    } catch (...) {
        // Best effort: a photo we cannot patch stays as it is.
    }
}

void WriteExifOrientation(uint8_t* jpeg, size_t size, Orientation value) noexcept {
    if (value == Orientation::None || jpeg == nullptr) return;
    try {
        const ExifBlockPlace place = FindExifBlock(jpeg, size);
        if (!place.found || place.end > size || place.end < place.tiffStart) return;
        PatchBlock block(std::span<uint8_t>(jpeg + place.tiffStart, static_cast<size_t>(place.end - place.tiffStart)));
        Patch(block, TagValue(value));
    } catch (...) {
        // Best effort, as on disk.
    }
}

}  // namespace orvex
