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
#include "core/files/long_path.h"
#include "core/files/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <set>

namespace orvex {
namespace {

struct FileHandle {
    int fd;
    explicit FileHandle(int f) : fd(f) {}
    ~FileHandle() { if (fd >= 0) ::close(fd); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
};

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
constexpr int kMaxDirectories = 32;    // real blocks have at most a handful
constexpr int kMaxDepth = 8;

// Bytes of one element of a field type; 0 for a type we do not know.
unsigned ElementSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// The unit that is byte-swapped: a rational is two 4-byte numbers.
unsigned SwapUnit(uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: case 5: case 10: return 4;
        case 12: return 8;
        default: return 1;
    }
}

class TiffReader {
public:
    TiffReader(const uint8_t* data, size_t size, std::vector<PropertyItem>& items)
        : d_(data), n_(size), items_(items), budget_(2 * uint64_t(size) + 4096) {}

    void run() {
        if (n_ < 8) return;
        if (d_[0] == 'I' && d_[1] == 'I') big_ = false;
        else if (d_[0] == 'M' && d_[1] == 'M') big_ = true;
        else return;
        if (u16(2) != 42) return;
        swap_ = big_ != (std::endian::native == std::endian::big);
        directory(u32(4), 0);
    }

private:
    uint16_t u16(size_t at) const {
        return big_ ? static_cast<uint16_t>(d_[at] << 8 | d_[at + 1]) : static_cast<uint16_t>(d_[at + 1] << 8 | d_[at]);
    }
    uint32_t u32(size_t at) const {
        return big_ ? (uint32_t(d_[at]) << 24 | uint32_t(d_[at + 1]) << 16 | uint32_t(d_[at + 2]) << 8 | d_[at + 3])
                    : (uint32_t(d_[at + 3]) << 24 | uint32_t(d_[at + 2]) << 16 | uint32_t(d_[at + 1]) << 8 | d_[at]);
    }

    // Items come in directory order: IFD0's entries as they are stored, then
    // each sub-directory whose pointer IFD0 holds, in the order of those
    // pointers, each followed by its own sub-directories (so the usual order
    // is IFD0, Exif, Interoperability, GPS). The pointer entries themselves are
    // items too, as they are in the file.
    void directory(uint32_t offset, int depth) {
        if (depth > kMaxDepth || walked_ >= kMaxDirectories) return;
        if (!visited_.insert(offset).second) return;  // a loop
        ++walked_;
        if (offset > n_ || n_ - offset < 2) return;
        const size_t count = u16(offset);
        const size_t fit = (n_ - offset - 2) / 12;  // entries that are really there
        std::vector<uint32_t> subDirectories;
        for (size_t i = 0; i < std::min(count, fit); ++i) {
            const size_t e = offset + 2 + 12 * i;
            const uint16_t tag = u16(e), type = u16(e + 2);
            const uint32_t elements = u32(e + 4);
            const unsigned unit = ElementSize(type);
            if (unit == 0) continue;  // unknown type: its size cannot be known
            const uint64_t bytes = uint64_t(elements) * unit;
            size_t at = e + 8;
            if (bytes > 4) {
                const uint32_t valueOffset = u32(e + 8);
                if (valueOffset > n_ || bytes > n_ - valueOffset) continue;  // points outside the block
                at = valueOffset;
            }
            // Many entries may point at one large value; copying it for each would
            // let a 64 KiB block claim gigabytes. Real blocks stay far below this.
            if (bytes > budget_) continue;
            budget_ -= bytes;
            PropertyItem item;
            item.id = tag;
            item.type = type;
            item.length = static_cast<uint32_t>(bytes);
            item.value.assign(d_ + at, d_ + at + bytes);
            item.inIfd0 = depth == 0;
            const unsigned swapUnit = SwapUnit(type);
            if (swap_ && swapUnit > 1)
                for (size_t k = 0; k + swapUnit <= item.value.size(); k += swapUnit)
                    std::reverse(item.value.begin() + k, item.value.begin() + k + swapUnit);
            items_.push_back(std::move(item));
            const bool pointerType = (type == 4 || type == 9 || type == 13) && elements >= 1;
            if (pointerType && (tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd))
                subDirectories.push_back(u32(e + 8));
        }
        for (uint32_t sub : subDirectories) directory(sub, depth + 1);
    }

    const uint8_t* d_;
    size_t n_;
    std::vector<PropertyItem>& items_;
    bool big_ = false;
    bool swap_ = false;
    uint64_t budget_;  // value bytes still allowed to be copied
    std::set<uint32_t> visited_;
    int walked_ = 0;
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
                TiffReader(payload.data() + 6, avail - 6, meta.items).run();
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
        FileHandle fd(OpenAnyPath(file.string(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.fd < 0) return meta;
        struct stat st {};
        if (::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode)) {
            FileSource src(fd.fd, static_cast<uint64_t>(st.st_size));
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
            case 1: case 6: case 7:  // BYTE, SBYTE, UNDEFINED
                return OrientationFromTag(item.value[0]);
            case 4: case 9:  // LONG, SLONG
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
