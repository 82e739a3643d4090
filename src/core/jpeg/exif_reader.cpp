// Our own reader of a JPEG's header: the frame header's pixel size and the
// EXIF property items, read from the start of the file up to the first scan.
//
// The marker chain is followed the way a decoder follows it (stray bytes
// before a marker and fill bytes are skipped); the walk stops at the first
// start-of-scan or end-of-image, so the compressed pixels are never read.
// Every read is bounded by the data that is really there, and every offset
// and count in the EXIF block is checked before it is used: corrupt metadata
// gives the items that could be read safely and nothing else.
#include "exif_reader.h"
#include "long_path.h"
#include "posix_io.h"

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

// Bytes at an offset, from memory or from a file.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // All n bytes at offset, or false.
    virtual bool read(uint64_t offset, void* out, size_t n) = 0;
};

class MemorySource : public Source {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, size_t n) override {
        if (offset > size_ || n > size_ - offset) return false;
        if (n) std::memcpy(out, data_ + offset, n);
        return true;
    }
private:
    const uint8_t* data_;
    size_t size_;
};

// Reads through one window of 64 KiB: the header of a camera photo (EXIF
// block, tables and frame header) usually lies in the first window.
class FileSource : public Source {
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

bool IsFrameHeader(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

ImageMetadata Parse(Source& src, ExifBlockPlace* place = nullptr) {
    ImageMetadata meta;
    uint8_t b[4];
    if (!src.read(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return meta;
    uint64_t pos = 2;
    bool haveFrame = false, haveExif = false;
    std::vector<uint8_t> payload;
    constexpr uint64_t kMaxStray = 65536;  // stray bytes skipped before giving up
    for (;;) {
        // The next marker: stray bytes before it and fill bytes are passed over.
        uint64_t stray = 0;
        uint8_t c = 0;
        for (;;) {
            if (!src.read(pos, &c, 1)) goto done;
            ++pos;
            if (c == 0xFF) break;
            if (++stray > kMaxStray) goto done;
        }
        do {
            if (!src.read(pos, &c, 1)) goto done;
            ++pos;
        } while (c == 0xFF);
        if (c == 0xD9 || c == 0xDA || c == 0xD8) break;  // end of image, first scan, or a second SOI
        if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // no length
        if (!src.read(pos, b, 2)) break;
        const uint32_t length = uint32_t(b[0]) << 8 | b[1];
        if (length < 2) break;
        const uint64_t start = pos + 2;
        // A header cut short by the end of the file gives what is there.
        const size_t avail = static_cast<size_t>(std::min<uint64_t>(length - 2, src.size() - std::min(start, src.size())));
        if (c == 0xE1 && !haveExif && avail >= 6) {
            payload.resize(avail);
            if (src.read(start, payload.data(), avail) && std::memcmp(payload.data(), "Exif\0", 5) == 0) {
                haveExif = true;
                if (place) *place = {true, start + 6, start + avail};
                TiffReader(payload.data() + 6, avail - 6, meta.items).run();
            }
        } else if (IsFrameHeader(c) && !haveFrame) {
            haveFrame = true;  // the first frame header decides, sound or not
            payload.resize(avail);
            if (avail >= 6 && src.read(start, payload.data(), avail)) {
                const uint32_t height = uint32_t(payload[1]) << 8 | payload[2];
                const uint32_t width = uint32_t(payload[3]) << 8 | payload[4];
                const uint8_t comps = payload[5];
                // A decoder refuses a frame without size or components, or with
                // its component list cut off.
                if (width && height && comps && avail >= 6u + 3u * comps) {
                    meta.readable = true;
                    meta.width = width;
                    meta.height = height;
                    meta.marker = c;
                    meta.progressive = c == 0xC2 || c == 0xC6 || c == 0xCA || c == 0xCE;
                    meta.components = comps;
                    meta.samplingH = payload[7] >> 4;
                    meta.samplingV = payload[7] & 0x0F;
                    int maxH = 1, maxV = 1;
                    for (size_t k = 0; k < comps; ++k) {
                        maxH = std::max(maxH, payload[7 + 3 * k] >> 4);
                        maxV = std::max(maxV, payload[7 + 3 * k] & 0x0F);
                    }
                    // A single component is not interleaved: its block is 8 x 8 whatever the factors say.
                    if (comps == 1) maxH = maxV = 1;
                    meta.blockWidth = static_cast<uint8_t>(8 * std::min(maxH, 4));
                    meta.blockHeight = static_cast<uint8_t>(8 * std::min(maxV, 4));
                }
            }
        }
        pos = start + (length - 2);
    }
done:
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
        MemorySource src(data, size);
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
        MemorySource src(data, size);
        return Parse(src);
    } catch (...) {
        return ImageMetadata{};
    }
}

uint16_t GetImageOrientation(const ImageMetadata& image) {
    // The photo's Orientation is IFD0's: every viewer reads it there. A stray
    // one in the Exif directory is not the photo's, and IFD1's (never read
    // here) belongs to the EXIF thumbnail. Read in the entry's own width, as
    // the patcher writes it (values are in machine order).
    for (const auto& item : image.items) {
        if (item.id != 0x0112 || !item.inIfd0 || item.value.empty()) continue;
        switch (item.type) {
            case 1: case 6: case 7:  // BYTE, SBYTE, UNDEFINED
                return item.value[0];
            case 4: case 9:  // LONG, SLONG
                if (item.value.size() >= 4) {
                    uint32_t v;
                    std::memcpy(&v, item.value.data(), 4);
                    return static_cast<uint16_t>(v);  // its low 16 bits, as before
                }
                return 0;
            default:
                if (item.value.size() < 2) return 0;
                uint16_t v;
                std::memcpy(&v, item.value.data(), 2);
                return v;
        }
    }
    return 0;
}

uint16_t ReadFileOrientation(const std::filesystem::path& file) {
    ImageMetadata meta = ReadImageMetadata(file);
    if (!meta.readable) return 1;
    return GetImageOrientation(meta);
}

}  // namespace orvex
