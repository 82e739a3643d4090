// Our own reader of a JPEG's header: the frame header's pixel size and the
// EXIF property items, read from the start of the file up to the first scan.
//
// The marker chain is followed the way a decoder follows it (stray bytes
// before a marker and fill bytes are skipped); the walk stops at the first
// start-of-scan or end-of-image, so the compressed pixels are never read.
// Every read is bounded by the data that is really there, and every offset
// and count in the EXIF block is checked before it is used: corrupt metadata
// gives the items that could be read safely and nothing else.
#include "core/jpeg/exif_reader.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/tiff.h"
#include "core/files/long_path.h"
#include "core/files/posix_io.h"
#include "core/files/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace orvex {
namespace {

// Reads through one window of 64 KiB: the header of a camera photo (EXIF
// block, tables and frame header) usually lies in the first window.
class FileSource : public JpegBytes {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size), window_(new uint8_t[kWindow]) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, size_t n) override {
        if (offset > size_ || n > size_ - offset) return false;
        if (offset >= winStart_ && offset + n <= winStart_ + winLen_) {
            std::memcpy(out, window_.get() + (offset - winStart_), n);
            return true;
        }
        if (n > kWindow) return readAll(offset, static_cast<uint8_t*>(out), n) == n;
        size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - offset));
        winStart_ = offset;
        winLen_ = readAll(offset, window_.get(), want);
        if (winLen_ < n) return false;
        std::memcpy(out, window_.get(), n);
        return true;
    }
private:
    static constexpr size_t kWindow = 65536;
    size_t readAll(uint64_t offset, uint8_t* out, size_t n) { return PreadFull(fd_, out, n, offset); }
    int fd_;
    uint64_t size_;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t winStart_ = 0;
    size_t winLen_ = 0;
};

// ---------------------------------------------------------------- EXIF block

constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagInteropIfd = 0xA005;
constexpr int kMaxDirectories = 32;  // real blocks have at most a handful
constexpr int kMaxDepth = 8;

// The unit that is byte-swapped: a rational is two 4-byte numbers.
unsigned SwapUnit(uint16_t type) {
    switch (type) {
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11:
        case 13:
        case 5:
        case 10: return 4;
        case 12: return 8;
        default: return 1;
    }
}

class ExifItemWalk {
public:
    ExifItemWalk(const uint8_t* data, size_t size, std::vector<ExifField>& items)
        : d_(data), n_(size), items_(items), budget_(2 * uint64_t(size) + 4096) {}

    void run() {
        const std::optional<TiffBlock> block = TiffBlock::open({d_, n_});
        if (!block) return;
        swap_ = block->bigEndian() != (std::endian::native == std::endian::big);
        directory(*block, block->firstDirectory(), 0);
    }

private:
    // Items come in directory order: IFD0's entries as they are stored, then
    // each sub-directory whose pointer IFD0 holds, in the order of those
    // pointers, each followed by its own sub-directories (so the usual order
    // is IFD0, Exif, Interoperability, GPS). The pointer entries themselves are
    // items too, as they are in the file. A directory cut off by the end of the
    // block gives the entries that are there.
    void directory(const TiffBlock& block, uint32_t offset, int depth) {
        if (depth > kMaxDepth || !visits_.enter(offset)) return;
        const std::optional<TiffDirectory> dir = block.directory(offset);
        if (!dir) return;
        std::vector<uint32_t> subDirectories;
        for (const TiffEntry& e : dir->entries) {
            const std::optional<std::span<const uint8_t>> value = block.value(e);
            if (!value) continue;  // unknown type, or a value outside the block
            const uint64_t bytes = value->size();
            // Many entries may point at one large value; copying it for each would
            // let a 64 KiB block claim gigabytes. Real blocks stay far below this.
            if (bytes > budget_) continue;
            budget_ -= bytes;
            ExifField item;
            item.id = e.tag;
            item.type = e.type;
            item.length = static_cast<uint32_t>(bytes);
            item.value.assign(value->begin(), value->end());
            item.inIfd0 = depth == 0;
            const unsigned swapUnit = SwapUnit(e.type);
            if (swap_ && swapUnit > 1)
                for (size_t k = 0; k + swapUnit <= item.value.size(); k += swapUnit)
                    std::reverse(item.value.begin() + k, item.value.begin() + k + swapUnit);
            items_.push_back(std::move(item));
            const bool pointerType = (e.type == 4 || e.type == 9 || e.type == 13) && e.count >= 1;
            if (pointerType && (e.tag == kTagExifIfd || e.tag == kTagGpsIfd || e.tag == kTagInteropIfd))
                subDirectories.push_back(e.field);
        }
        for (uint32_t sub : subDirectories) directory(block, sub, depth + 1);
    }

    const uint8_t* d_;
    size_t n_;
    std::vector<ExifField>& items_;
    bool swap_ = false;
    uint64_t budget_;  // value bytes still allowed to be copied
    TiffVisits visits_{kMaxDirectories};
};

// ---------------------------------------------------------------- marker chain

ImageMetadata Parse(JpegBytes& src, ExifBlockPlace* place = nullptr) {
    ImageMetadata meta;
    // The walk a decoder makes: up to 64 KiB of stray bytes before a marker are passed over.
    JpegSegments walk(src, {.strayBytes = 65536});
    bool haveFrame = false, haveExif = false;
    std::vector<uint8_t> payload;
    JpegSegment s;
    while (walk.next(s)) {
        if (s.standalone) continue;
        const uint64_t start = s.payload;
        // A header cut short by the end of the file gives what is there.
        const size_t avail = static_cast<size_t>(s.availablePayload(src.size()));
        if (s.marker == 0xE1 && !haveExif && avail >= 6) {
            payload.resize(avail);
            if (src.read(start, payload.data(), avail) && std::memcmp(payload.data(), "Exif\0", 5) == 0) {
                haveExif = true;
                if (place) *place = {true, start + 6, start + avail};
                ExifItemWalk(payload.data() + 6, avail - 6, meta.items).run();
            }
        } else if (IsFrameMarker(s.marker) && !haveFrame) {
            haveFrame = true;  // the first frame header decides, sound or not
            payload.resize(avail);
            if (avail >= 6 && src.read(start, payload.data(), avail)) {
                const std::optional<JpegFrame> f = DecodeFrameHeader(s.marker, payload);
                // A decoder refuses a frame without size or components, or with
                // its component list cut off.
                if (f && f->width && f->height && f->components && f->complete) {
                    meta.readable = true;
                    meta.width = f->width;
                    meta.height = f->height;
                    meta.marker = s.marker;
                    meta.progressive = f->progressive();
                    meta.components = f->components;
                    meta.samplingH = f->samplingH;
                    meta.samplingV = f->samplingV;
                    meta.blockWidth = static_cast<uint8_t>(8 * std::min(f->maxH, 4));
                    meta.blockHeight = static_cast<uint8_t>(8 * std::min(f->maxV, 4));
                }
            }
        }
    }
    if (!meta.readable) return ImageMetadata{};
    return meta;
}

}  // namespace

ImageMetadata ReadImageMetadata(const std::filesystem::path& file) {
    ImageMetadata meta;
    try {
        const UniqueFd fd(OpenAnyPath(file.string(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd) return meta;
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            FileSource src(fd.get(), static_cast<uint64_t>(st.st_size));
            meta = Parse(src);
        }
    } catch (...) {
        return ImageMetadata{};
    }
    return meta;
}

ExifBlockPlace FindExifBlock(const uint8_t* data, size_t size) {
    ExifBlockPlace place;
    try {
        JpegMemory src({data, data ? size : 0});
        Parse(src, &place);
    } catch (...) {
        return {};
    }
    return place;
}

ExifBlockPlace FindExifBlockInFile(int fd, uint64_t size) {
    ExifBlockPlace place;
    try {
        FileSource src(fd, size);
        Parse(src, &place);
    } catch (...) {
        return {};
    }
    return place;
}

ImageMetadata ParseImageMetadata(const uint8_t* data, size_t size) {
    try {
        JpegMemory src({data, data ? size : 0});
        return Parse(src);
    } catch (...) {
        return ImageMetadata{};
    }
}

Orientation GetImageOrientation(const ImageMetadata& image) {
    // The photo's Orientation is IFD0's: every viewer reads it there. A stray
    // one in the Exif directory is not the photo's, and IFD1's (never read
    // here) belongs to the EXIF thumbnail. Read in the entry's own width, as
    // the patcher writes it (values are in machine order).
    for (const auto& item : image.items) {
        if (item.id != 0x0112 || !item.inIfd0 || item.value.empty()) continue;
        switch (item.type) {
            case 1:
            case 6:
            case 7:  // BYTE, SBYTE, UNDEFINED
                return OrientationFromTag(item.value[0]);
            case 4:
            case 9:  // LONG, SLONG
                if (item.value.size() >= 4) {
                    uint32_t v;
                    std::memcpy(&v, item.value.data(), 4);
                    return OrientationFromTag(static_cast<uint16_t>(v));  // its low 16 bits, as before
                }
                return Orientation::None;
            default:
                if (item.value.size() < 2) return Orientation::None;
                uint16_t v;
                std::memcpy(&v, item.value.data(), 2);
                return OrientationFromTag(v);
        }
    }
    return Orientation::None;
}

Orientation ReadFileOrientation(const std::filesystem::path& file) {
    ImageMetadata meta = ReadImageMetadata(file);
    if (!meta.readable) return Orientation::Normal;
    return GetImageOrientation(meta);
}

}  // namespace orvex
