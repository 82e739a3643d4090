// Turning the EXIF thumbnail with its photo and keeping the size tags true.
//
// Every offset and count read from the block is checked against the block
// before it is used; the edits are made on a copy of the block, and the
// copy only replaces the old segment when it is complete and fits.
#include "core/jpeg/exif_thumbnail.h"
#include "core/jpeg/lossless_transform.h"

#include "core/jpeg/exif_reader.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/tiff.h"
#include "core/jpeg/turbo_handle.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kTagImageWidth = 0x0100;
constexpr uint16_t kTagImageLength = 0x0101;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagThumbnailOffset = 0x0201;
constexpr uint16_t kTagThumbnailLength = 0x0202;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;

// A segment's payload holds at most 65533 bytes: "Exif\0\0" and the TIFF block.
constexpr size_t kMaxTiffBlock = 0xFFFF - 2 - 6;

// ---- The JPEG around the block ----------------------------------------------

struct Located {
    size_t segment = 0;  // offset of the APP1 marker
    size_t segmentEnd = 0;  // one past the segment
    size_t tiff = 0;  // offset of the TIFF header
    int width = 0, height = 0;  // the frame header's size; 0 when there is none
};

// The EXIF block by the one rule the reader and the Orientation patcher use, and
// the frame header's size from the walk up to it.
std::optional<Located> Locate(std::span<const uint8_t> d) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    const ExifBlockPlace place = FindExifBlock(d.data(), d.size());
    if (!place.found || place.tiffStart < 10) return std::nullopt;
    Located at;
    at.segment = static_cast<size_t>(place.tiffStart - 10);
    if (d[at.segment] != 0xFF || d[at.segment + 1] != 0xE1) return std::nullopt;
    const size_t segmentLength = (static_cast<size_t>(d[at.segment + 2]) << 8) | d[at.segment + 3];
    // A segment cut short by the end of the data is not edited.
    if (segmentLength < 2 + 6 + 8 || at.segment + 2 + segmentLength > d.size()) return std::nullopt;
    at.segmentEnd = at.segment + 2 + segmentLength;
    at.tiff = static_cast<size_t>(place.tiffStart);
    JpegSegments walk(d);
    JpegSegment s;
    while (walk.next(s) && !s.cut) {
        if (!IsFrameMarker(s.marker) || s.payloadSize() < 6) continue;
        const std::optional<JpegFrame> frame = DecodeFrameHeader(s.marker, d.subspan(s.payload, s.payloadSize()));
        at.width = static_cast<int>(frame->width);
        at.height = static_cast<int>(frame->height);
        break;
    }
    return at;
}

// ---- Turning the thumbnail's picture ----------------------------------------

struct Picture {
    Bytes jpeg;
    int width = 0, height = 0;
    bool reencoded = false;
};

bool Header(tjhandle h, std::span<const uint8_t> jpeg, int& w, int& ht, int& subsamp, int& colorspace) {
    return tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &ht, &subsamp,
                               &colorspace) == 0 &&
           w > 0 && ht > 0;
}

std::optional<Picture> TurnLosslessly(std::span<const uint8_t> jpeg, Transform code, bool mustStayWhole) {
    TurboHandle tj(TurboKind::Transform);
    int w = 0, h = 0, subsamp = -1, colorspace = -1;
    if (!tj || !Header(tj.get(), jpeg, w, h, subsamp, colorspace) || subsamp < 0 || subsamp >= TJ_NUMSAMP)
        return std::nullopt;
    // With nothing left after trimming the library would hand the picture back unturned.
    const bool rightMoves = MovesRightEdge(code);
    const bool bottomMoves = MovesBottomEdge(code);
    if ((rightMoves && w < tjMCUWidth[subsamp]) || (bottomMoves && h < tjMCUHeight[subsamp])) return std::nullopt;
    // Trimmed where the photo lost nothing, it would no longer match the photo's proportions.
    if (mustStayWhole && ((rightMoves && w % tjMCUWidth[subsamp]) || (bottomMoves && h % tjMCUHeight[subsamp])))
        return std::nullopt;
    tjtransform xf;
    std::memset(&xf, 0, sizeof xf);
    xf.op = TurboJpegOperation(code);
    xf.options = TJXOPT_TRIM | (ParseImageMetadata(jpeg.data(), jpeg.size()).progressive ? TJXOPT_PROGRESSIVE : 0);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjTransform(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &out, &outSize, &xf,
                               TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    TurboBuffer owned(out);
    if (rc != 0 || !out || outSize == 0) return std::nullopt;
    Picture p;
    p.jpeg.assign(out, out + outSize);
    TurboHandle check(TurboKind::Decompress);
    if (!check || !Header(check.get(), p.jpeg, p.width, p.height, subsamp, colorspace)) return std::nullopt;
    return p;
}

// The sampling of a picture turned a quarter: 4:2:2 becomes 4:4:0 and back.
int TurnedSampling(int subsamp, bool quarter) {
    switch (subsamp) {
        case TJSAMP_444:
        case TJSAMP_GRAY:
        case TJSAMP_420: return subsamp;
        case TJSAMP_422: return quarter ? TJSAMP_440 : TJSAMP_422;
        case TJSAMP_440: return quarter ? TJSAMP_422 : TJSAMP_440;
        default: return TJSAMP_420;
    }
}

std::optional<Picture> Reencode(std::span<const uint8_t> jpeg, Transform code) {
    TurboHandle dec(TurboKind::Decompress);
    int w = 0, h = 0, subsamp = -1, colorspace = -1;
    if (!dec || !Header(dec.get(), jpeg, w, h, subsamp, colorspace)) return std::nullopt;
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return std::nullopt;
    if (static_cast<uint64_t>(w) * h > (uint64_t(1) << 24)) return std::nullopt;  // no thumbnail is that large
    const bool gray = colorspace == TJCS_GRAY;
    const int channels = gray ? 1 : 3;
    const int format = gray ? TJPF_GRAY : TJPF_RGB;
    std::vector<unsigned char> in(static_cast<size_t>(w) * h * channels);
    if (tjDecompress2(dec.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), in.data(), w, 0, h, format,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        return std::nullopt;

    const bool quarter = SwapsSides(code);
    const int ow = quarter ? h : w, oh = quarter ? w : h;
    std::vector<unsigned char> out(in.size());
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            int sx = x, sy = y;
            SourceOf(code, x, y, w, h, sx, sy);
            std::memcpy(&out[(static_cast<size_t>(y) * ow + x) * channels],
                        &in[(static_cast<size_t>(sy) * w + sx) * channels], channels);
        }

    TurboHandle enc(TurboKind::Compress);
    if (!enc) return std::nullopt;
    unsigned char* encoded = nullptr;
    unsigned long encodedSize = 0;
    const int rc = tjCompress2(enc.get(), out.data(), ow, 0, oh, format, &encoded, &encodedSize,
                               gray ? TJSAMP_GRAY : TurnedSampling(subsamp, quarter), 90, 0);
    TurboBuffer owned(encoded);
    if (rc != 0 || !encoded) return std::nullopt;
    Picture p;
    p.jpeg.assign(encoded, encoded + encodedSize);
    p.width = ow;
    p.height = oh;
    p.reencoded = true;
    return p;
}

// Whether a JPEG begins with a JFIF header; returns its length (marker included).
size_t JfifHeaderLength(std::span<const uint8_t> d) {
    if (d.size() < 11 || d[2] != 0xFF || d[3] != 0xE0 || std::memcmp(&d[6], "JFIF\0", 5) != 0) return 0;
    const size_t len = 2 + ((static_cast<size_t>(d[4]) << 8) | d[5]);
    return 2 + len <= d.size() ? len : 0;
}

std::optional<Picture> TurnPicture(std::span<const uint8_t> jpeg, Transform code, bool mustStayWhole) {
    std::optional<Picture> p = TurnLosslessly(jpeg, code, mustStayWhole);
    if (!p) p = Reencode(jpeg, code);
    // The encoder writes a JFIF header of its own; a thumbnail that had none gets none.
    if (p && JfifHeaderLength(jpeg) == 0) {
        if (const size_t n = JfifHeaderLength(p->jpeg))
            p->jpeg.erase(p->jpeg.begin() + 2, p->jpeg.begin() + 2 + static_cast<long>(n));
    }
    return p;
}

// ---- The TIFF block -----------------------------------------------------------

using Entry = TiffEntry;
using Ifd = TiffDirectory;

class Block {
public:
    Block(Bytes bytes, bool bigEndian) : d(std::move(bytes)), be(bigEndian) {}
    Bytes d;
    bool be;

    // Reads through the one TIFF reader over the block as it now is.
    TiffBlock tiff() const { return TiffBlock(d, be); }
    bool get16(size_t at, uint16_t& v) const {
        const std::optional<uint16_t> n = tiff().u16(at);
        if (n) v = *n;
        return n.has_value();
    }
    bool get32(size_t at, uint32_t& v) const {
        const std::optional<uint32_t> n = tiff().u32(at);
        if (n) v = *n;
        return n.has_value();
    }
    void put16(size_t at, uint16_t v) { StoreTiff16(&d[at], v, be); }
    void put32(size_t at, uint32_t v) { StoreTiff32(&d[at], v, be); }

    // A directory whose table and link lie wholly in the block.
    std::optional<Ifd> readIfd(uint32_t offset) const {
        if (offset < 8) return std::nullopt;
        std::optional<Ifd> ifd = tiff().directory(offset);
        if (!ifd || !ifd->complete || !ifd->next) return std::nullopt;
        return ifd;
    }

    // A SHORT or LONG entry holding one number.
    std::optional<uint32_t> number(const Entry* e) const { return tiff().number(e); }
    // Sets a SHORT or LONG entry of one number, in its own width.
    void setNumber(const Entry* e, uint32_t v) {
        if (!e || e->count != 1) return;
        if (e->type == kTypeShort && v <= 0xFFFF) put16(e->pos + 8, static_cast<uint16_t>(v));
        if (e->type == kTypeLong) put32(e->pos + 8, v);
    }
};

bool Overlaps(size_t a, size_t aEnd, size_t b, size_t bEnd) { return a < bEnd && b < aEnd; }

constexpr uint16_t kTagBitsPerSample = 0x0102;
constexpr uint16_t kTagCompression = 0x0103;
constexpr uint16_t kTagPhotometric = 0x0106;
constexpr uint16_t kTagStripOffsets = 0x0111;
constexpr uint16_t kTagSamplesPerPixel = 0x0115;
constexpr uint16_t kTagRowsPerStrip = 0x0116;
constexpr uint16_t kTagStripByteCounts = 0x0117;
constexpr uint16_t kTagPlanarConfiguration = 0x011C;

// An uncompressed thumbnail, as some older cameras store it: 8-bit RGB in one
// strip. Its pixels are turned where they lie (same number of bytes) and its
// size swapped for a quarter turn. Any other layout is left alone.
bool TurnStripThumbnail(Block& block, const Ifd& ifd1, Transform code,
                        const std::vector<std::pair<size_t, size_t>>& tables) {
    if (block.number(ifd1.find(kTagCompression)) != 1u || block.number(ifd1.find(kTagPhotometric)) != 2u) return false;
    const auto samples = block.number(ifd1.find(kTagSamplesPerPixel));
    const auto planar = block.number(ifd1.find(kTagPlanarConfiguration));
    if (samples != 3u || (planar && *planar != 1)) return false;
    // BitsPerSample: three SHORTs of 8, stored behind an offset.
    const Entry* bits = ifd1.find(kTagBitsPerSample);
    uint32_t bitsAt = 0;
    uint16_t b0 = 0, b1 = 0, b2 = 0;
    if (!bits || bits->type != kTypeShort || bits->count != 3 || !block.get32(bits->pos + 8, bitsAt) ||
        !block.get16(bitsAt, b0) || !block.get16(bitsAt + 2, b1) || !block.get16(bitsAt + 4, b2) || b0 != 8 ||
        b1 != 8 || b2 != 8)
        return false;
    const Entry* widthTag = ifd1.find(kTagImageWidth);
    const Entry* heightTag = ifd1.find(kTagImageLength);
    const auto w = block.number(widthTag), h = block.number(heightTag);
    const auto off = block.number(ifd1.find(kTagStripOffsets)), len = block.number(ifd1.find(kTagStripByteCounts));
    const auto rows = block.number(ifd1.find(kTagRowsPerStrip));
    if (!w || !h || !off || !len || *w == 0 || *h == 0 || *w > 1024 || *h > 1024) return false;
    const size_t size = size_t(*w) * *h * 3;
    if (*len < size || *off > block.d.size() || size > block.d.size() - *off || (rows && *rows < *h)) return false;
    for (const auto& [a, b] : tables)
        if (Overlaps(*off, *off + size, a, b)) return false;

    const bool quarter = SwapsSides(code);
    const uint32_t ow = quarter ? *h : *w, oh = quarter ? *w : *h;
    if (widthTag->type == kTypeShort && ow > 0xFFFF) return false;
    const Bytes old(block.d.begin() + *off, block.d.begin() + static_cast<long>(*off + size));
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            uint32_t sx = x, sy = y;
            SourceOf(code, x, y, *w, *h, sx, sy);
            std::memcpy(&block.d[*off + (size_t(y) * ow + x) * 3], &old[(size_t(sy) * *w + sx) * 3], 3);
        }
    block.setNumber(widthTag, ow);
    block.setNumber(heightTag, oh);
    if (rows) block.setNumber(ifd1.find(kTagRowsPerStrip), oh);
    return true;
}

// Puts the JPEG thumbnail at block offset off, len bytes long, turned in its
// place, or at the block's end when it grew and something follows it. A
// thumbnail that cannot be turned or placed is dropped, with IFD1 unlinked:
// better none than one showing the old way round.
ThumbnailFate ReplaceJpegThumbnail(Block& block, std::span<const uint8_t> original, const Ifd& ifd0, const Ifd& ifd1,
                                   const Entry* offsetTag, const Entry* lengthTag, size_t off, size_t len,
                                   Transform code, bool photoWhole) {
    const size_t oldEnd = off + len;
    const auto clearOld = [&] {
        std::fill(block.d.begin() + static_cast<long>(off), block.d.begin() + static_cast<long>(oldEnd), 0);
    };
    // Zero bytes from the thumbnail's end to the block's end are padding it may grow into.
    const bool zeroTail =
        std::all_of(block.d.begin() + static_cast<long>(oldEnd), block.d.end(), [](uint8_t b) { return b == 0; });
    const bool endsBlock = oldEnd == block.d.size();
    const std::optional<Picture> turned = TurnPicture(original.subspan(off, len), code, photoWhole);
    bool placed = false;
    if (turned) {
        const size_t n = turned->jpeg.size();
        size_t newOffset = off;
        if (endsBlock) {
            // Nothing follows: the block ends with the new thumbnail, shorter or longer.
            if (off + n <= kMaxTiffBlock) {
                block.d.resize(off + n);
                placed = true;
            }
        } else if (n <= len || (zeroTail && off + n <= block.d.size())) {
            clearOld();
            placed = true;
        } else {
            // Something follows that offsets may point into: the thumbnail moves to the end.
            newOffset = (block.d.size() + 1) & ~size_t(1);
            if (newOffset + n <= kMaxTiffBlock) {
                clearOld();
                block.d.resize(newOffset + n, 0);
                placed = true;
            }
        }
        if (placed) {
            std::copy(turned->jpeg.begin(), turned->jpeg.end(), block.d.begin() + static_cast<long>(newOffset));
            block.setNumber(offsetTag, static_cast<uint32_t>(newOffset));
            block.setNumber(lengthTag, static_cast<uint32_t>(n));
            block.setNumber(ifd1.find(kTagImageWidth), static_cast<uint32_t>(turned->width));
            block.setNumber(ifd1.find(kTagImageLength), static_cast<uint32_t>(turned->height));
            // A SHORT field cannot take every offset or length.
            placed = block.number(offsetTag) == newOffset && block.number(lengthTag) == n;
        }
    }
    if (placed) return turned->reencoded ? ThumbnailFate::Reencoded : ThumbnailFate::Lossless;
    // A thumbnail showing the old way round, or one too large to keep: better none.
    block.d.assign(original.begin(), original.end());
    block.put32(ifd0.end() - 4, 0);  // IFD1 unlinked
    if (endsBlock) {
        block.d.resize(off);
    } else {
        clearOld();
    }
    return ThumbnailFate::Dropped;
}

ExifTurnEdit Edit(std::span<const uint8_t> photo, Transform code, bool photoWhole) {
    ExifTurnEdit result;
    if (!IsTurn(code)) return result;
    const std::optional<Located> at = Locate(photo);
    if (!at) return result;
    const std::span<const uint8_t> original = photo.subspan(at->tiff, at->segmentEnd - at->tiff);
    if (original[0] != original[1] || (original[0] != 'I' && original[0] != 'M')) return result;
    Block block(Bytes(original.begin(), original.end()), original[0] == 'M');
    uint16_t magic = 0;
    uint32_t ifd0Offset = 0;
    if (!block.get16(2, magic) || magic != 42 || !block.get32(4, ifd0Offset)) return result;
    const std::optional<Ifd> ifd0 = block.readIfd(ifd0Offset);
    if (!ifd0) return result;
    std::optional<Ifd> exif, ifd1;
    if (const auto exifOffset = block.number(ifd0->find(kTagExifIfd)); exifOffset && *exifOffset != ifd0Offset)
        exif = block.readIfd(*exifOffset);
    if (*ifd0->next != 0 && *ifd0->next != ifd0Offset) ifd1 = block.readIfd(*ifd0->next);

    // The thumbnail: where the block says it is, a JPEG, and clear of the directories.
    const Entry* offsetTag = ifd1 ? ifd1->find(kTagThumbnailOffset) : nullptr;
    const Entry* lengthTag = ifd1 ? ifd1->find(kTagThumbnailLength) : nullptr;
    const std::optional<uint32_t> thumbOffset = block.number(offsetTag);
    const std::optional<uint32_t> thumbLength = block.number(lengthTag);
    bool usable = thumbOffset && thumbLength && *thumbLength >= 4 && *thumbOffset >= 8 &&
                  *thumbOffset <= block.d.size() && *thumbLength <= block.d.size() - *thumbOffset;
    for (const std::optional<Ifd>& table : {std::optional<Ifd>(ifd0), exif, ifd1})
        if (usable && table && Overlaps(*thumbOffset, *thumbOffset + *thumbLength, table->pos, table->end()))
            usable = false;
    if (usable) usable = block.d[*thumbOffset] == 0xFF && block.d[*thumbOffset + 1] == 0xD8;
    if (!usable && ifd1 && !offsetTag) {
        std::vector<std::pair<size_t, size_t>> tables = {{ifd0->pos, ifd0->end()}, {ifd1->pos, ifd1->end()}};
        if (exif) tables.push_back({exif->pos, exif->end()});
        if (TurnStripThumbnail(block, *ifd1, code, tables)) result.thumbnail = ThumbnailFate::Lossless;
    }

    if (usable)
        result.thumbnail = ReplaceJpegThumbnail(block, original, *ifd0, *ifd1, offsetTag, lengthTag, *thumbOffset,
                                                *thumbLength, code, photoWhole);

    // The photo's size tags follow its frame. The directories have not moved.
    if (at->width > 0 && at->height > 0) {
        block.setNumber(ifd0->find(kTagImageWidth), static_cast<uint32_t>(at->width));
        block.setNumber(ifd0->find(kTagImageLength), static_cast<uint32_t>(at->height));
        if (exif) {
            block.setNumber(exif->find(kTagPixelXDimension), static_cast<uint32_t>(at->width));
            block.setNumber(exif->find(kTagPixelYDimension), static_cast<uint32_t>(at->height));
        }
    }

    if (block.d.size() == original.size() && std::equal(block.d.begin(), block.d.end(), original.begin()))
        return result;
    ByteSplice splice;
    splice.offset = at->segment;
    splice.length = at->segmentEnd - at->segment;
    const size_t segmentLength = 2 + 6 + block.d.size();
    splice.bytes = {0xFF,
                    0xE1,
                    static_cast<uint8_t>(segmentLength >> 8),
                    static_cast<uint8_t>(segmentLength & 0xFF),
                    'E',
                    'x',
                    'i',
                    'f',
                    0,
                    0};
    splice.bytes.insert(splice.bytes.end(), block.d.begin(), block.d.end());
    result.segment = std::move(splice);
    return result;
}

}  // namespace

ExifTurnEdit ExifEditAfterTurn(std::span<const uint8_t> turned, Transform code, bool photoWhole) noexcept {
    ExifTurnEdit edit;
    try {
        edit = Edit(turned, code, photoWhole);
    } catch (...) {
        edit = ExifTurnEdit{};  // out of memory: the block stays as it was
    }
    return edit;
}

}  // namespace orvex
