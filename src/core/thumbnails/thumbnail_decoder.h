#pragma once
// Thumbnails of JPEG photos: their size in a grid cell, and the pixels decoded
// by libjpeg-turbo at the smallest DCT scale that still covers that size.
// The picture is kept as stored (never turned upright); the Orientation value
// travels beside it so the grid can mark photos that are stored turned.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// The thumbnail of a W x H photo in a cell colWidth x rowHeight: landscape
// photos take the cell width less 10 (the height follows with a 16-pixel
// margin), portrait and square ones the cell height less 30. scale is false
// when the photo is kept at its own size (it fits with 10 pixels to spare and
// small photos are not enlarged); width and height are then W and H.
// Both sides are at least 1, whatever the cell or the proportions.
struct ThumbnailTarget {
    int width = 0;
    int height = 0;
    bool scale = false;
};
ThumbnailTarget ThumbnailSize(uint32_t W, uint32_t H, int colWidth, int rowHeight, bool enlargeSmall);

// The DCT scale (numerator over 8, 1..8) to decode a W x H photo at so that
// the result is at least needWidth x needHeight pixels; 8 (full size) when even
// that is smaller. libjpeg-turbo rounds scaled sizes up.
int ChooseDctScale(uint32_t W, uint32_t H, int needWidth, int needHeight);

// Photos larger than this many pixels count as unreadable: the size comes from
// the file's own header, and a hostile header must not make us allocate
// gigabytes. Progressive photos keep every coefficient of the whole frame in
// memory while they decode, so their budget is smaller.
constexpr uint64_t kThumbnailPixelBudget = 300'000'000;
constexpr uint64_t kThumbnailProgressiveBudget = 100'000'000;
// Files larger than this are not read at all.
constexpr uint64_t kThumbnailMaxFileBytes = 512ull * 1024 * 1024;

struct ThumbnailRequest {
    int colWidth = 155;
    int rowHeight = 175;
    bool enlargeSmall = false;
    bool highQuality = true;
    // Low quality may take the picture embedded in the EXIF block when it has
    // the photo's proportions and is big enough. Off after a transform: the
    // embedded picture is not turned with the photo.
    bool allowExifThumbnail = true;
    // Only the embedded picture, as a quick stand-in shown until the real
    // thumbnail is made; nothing (Unreadable) when it does not fit.
    bool embeddedOnly = false;
    double devicePixelRatio = 1.0;
    uint64_t pixelBudget = kThumbnailPixelBudget;
    uint64_t progressiveBudget = kThumbnailProgressiveBudget;
};

enum class ThumbnailStatus {
    Ok,
    Missing,  // no such file
    Unreadable,  // not a JPEG we can decode
    TooLarge,  // the header's pixel size is beyond the budget
};

// Pixels of one thumbnail before the final resize: 32-bit B, G, R, X rows
// (the byte order of a 0xffRRGGBB word on a little-endian machine).
struct ThumbnailPixels {
    ThumbnailStatus status = ThumbnailStatus::Unreadable;
    uint32_t width = 0;  // the photo as stored
    uint32_t height = 0;
    uint16_t orientation = 0;  // 0 without the tag
    bool progressive = false;
    bool fromExifThumbnail = false;
    int dctScale = 8;  // decoded at dctScale / 8
    ThumbnailTarget target;  // logical size of the finished thumbnail
    int pixelWidth = 0;  // of pixels
    int pixelHeight = 0;
    std::vector<uint8_t> pixels;  // pixelWidth * 4 bytes a row
};

// Called with the path before a photo file is opened for its thumbnail, on
// the thread that opens it: tests count the photos opened (a visit served from
// the thumbnail store opens none) or hold one back. Null: nothing is called.
using ThumbnailOpenHook = void (*)(const std::string& path);
void SetThumbnailOpenHook(ThumbnailOpenHook hook);

// Gives the pixels of a finished thumbnail back to the calling thread's decoder,
// which decodes the next photo into the same memory (one buffer a thread, at most
// 16 MiB). pixels is empty afterwards.
void RecycleThumbnailPixels(std::vector<uint8_t>&& pixels) noexcept;
// Lets go of the whole-frame coefficients of a progressive photo (up to
// 48 MiB) the calling thread keeps for its next one: for a thread with
// nothing more to decode.
void ReleaseThumbnailDecodeMemory() noexcept;

// Reads the file once; frame size, Orientation and pixels all come from
// those bytes. Never throws, except what the open hook throws.
ThumbnailPixels DecodeThumbnail(const std::string& path, const ThumbnailRequest& request);
ThumbnailPixels DecodeThumbnail(const uint8_t* data, size_t size, const ThumbnailRequest& request);

// Where the JPEG picture embedded in the EXIF block (IFD1) lies in data:
// offset and length inside data; length 0 when there is none or it does not
// lie wholly inside data.
struct ByteRange {
    size_t offset = 0;
    size_t length = 0;
};
ByteRange FindExifThumbnail(const uint8_t* data, size_t size);

// Whether an embedded picture of tw x th can stand for a W x H photo whose
// thumbnail is needWidth x needHeight device pixels: the same proportions
// (within 2 %), and no more than twice enlarged.
bool ExifThumbnailFits(uint32_t tw, uint32_t th, uint32_t W, uint32_t H, int needWidth, int needHeight);

}  // namespace orvex
