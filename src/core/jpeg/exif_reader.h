#pragma once
// Our own reader of a JPEG's header: the stored pixel size from the frame
// header and the EXIF property items. Reads only the metadata at the start of
// the file, never the compressed pixels.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/jpeg/transform.h"

namespace orvex {

// One EXIF field. value holds the bytes in the machine's byte order: numbers
// swapped when the file is big-endian; a RATIONAL is numerator then denominator.
struct ExifField {
    uint32_t id = 0;
    uint16_t type = 0;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 9 SLONG, 10 SRATIONAL
    uint32_t length = 0;  // bytes in value
    std::vector<uint8_t> value;
    bool inIfd0 = false;  // an entry of the photo's own first directory (not Exif, GPS, ...)
};

// An image opened for its metadata. readable is false when the file cannot be
// opened or is not a JPEG a decoder could open (then width, height and items are empty).
struct ImageMetadata {
    bool readable = false;
    uint32_t width = 0;  // as stored, before any orientation is applied; 0 without a frame header
    uint32_t height = 0;
    bool progressive = false;
    uint8_t marker = 0;  // the frame header's marker code (0xC0 baseline, 0xC2 progressive, ...)
    uint8_t components = 0;  // colour components of the frame
    uint8_t samplingH = 0;  // the first component's horizontal and vertical sampling factors
    uint8_t samplingV = 0;
    uint8_t blockWidth = 0;  // pixels of one compression block (iMCU): 8 x the largest
    uint8_t blockHeight = 0;  // sampling factor of any component; 8 x 8 for one component
    std::vector<ExifField> items;  // IFD0, Exif, GPS, Interoperability, in file order
};

ImageMetadata ReadImageMetadata(const std::filesystem::path& file);
// The same, from bytes already in memory (the start of a file is enough).
ImageMetadata ParseImageMetadata(const uint8_t* data, size_t size);

// Where a photo's EXIF block lies: the first APP1 segment whose data begin with
// "Exif" and a zero byte, met on the marker walk of ReadImageMetadata (stray and
// fill bytes passed over, the walk ends at the first scan). tiffStart is the
// offset of the TIFF header, end that of the segment's end (cut at the end of
// the data). The reader and the Orientation patcher both go by this one rule,
// so the tag that is read is always the tag that is written.
struct ExifBlockPlace {
    bool found = false;
    uint64_t tiffStart = 0;
    uint64_t end = 0;
};
ExifBlockPlace FindExifBlock(const uint8_t* data, size_t size);
// The same for an open file (fd) of the given size.
ExifBlockPlace FindExifBlockInFile(int fd, uint64_t size);

// The Orientation value of an opened image: None when it has none. The last
// Orientation item wins; its first 16-bit value is taken.
Orientation GetImageOrientation(const ImageMetadata& image);

// The Orientation value of a file; Normal when the file cannot be opened or
// read, None when it is readable but has no Orientation tag.
Orientation ReadFileOrientation(const std::filesystem::path& file);

}  // namespace orvex
