#pragma once
// Photos that carry more than one image: an HDR gain map, a camera's large
// preview, the second frame of a stereo pair. An APP2 segment whose payload
// starts "MPF\0" (the Multi-Picture index, CIPA DC-007) lists them; the images
// themselves follow the main image's end marker, each a complete JPEG.
//
// Contract
//   1. ReadMpIndex(main image) finds the index among the main image's
//      segments before its first scan -- wherever it stands, in either byte
//      order, after any number of MPF segments that list no images -- and
//      reads its entries. Every read is bounded by the segment.
//      An index that cannot be read comes back as kDamaged with the reason;
//      no index at all as kAbsent (an ordinary photo).
//   2. PlaceListedImages() says where, in the file, each image after the first
//      lies (MP header + offset), in file order, and refuses entries that
//      overlap, point into the main image or past the end of the file. The
//      caller then checks each image's bytes: a listed image starts with
//      SOI and ends within offset + size; bytes after its end marker and
//      within its size (padding some writers add) stay with it, unchanged.
//      The size the index gives for the main image is never trusted (cameras
//      and phones get it wrong); its real end is where its end marker is.
//   3. After turning, the caller lays the file out as: the turned main image;
//      for each listed image in file order, the bytes that stood before it and
//      the turned image; then whatever followed the last listed image.
//      LayOutListedImages() gives each image's new place, and
//      RewriteMpIndex() writes the main image's size and each image's new
//      offset and size into the turned main image's index, in the index's own
//      byte order. Those fields are fixed-size: the segment keeps its length,
//      and everything else in it (the MP Attribute IFD too) stays as it was.
//   4. GContainer: the main image's XMP lists the items appended to the
//      file (Item:Length, Item:Padding), some of which the index may not list
//      (a depth map). PlaceContainerItems() finds each item's place in the
//      file -- by where it stands, never by counting images -- so that every
//      JPEG item is turned, listed in the index or not, and each length goes
//      to its own item. AddContainerLengthEdit() makes those lengths agree
//      with the turned images, as a replacement of the whole XMP segment that
//      joins (rather than overlaps) an edit already made to that segment.
//   5. FindLargePreview() finds a camera's large preview (for thumbnails):
//      only when the index checks out, so a stale preview is never shown.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/jpeg/byte_splice.h"
#include "core/jpeg/jpeg_segments.h"  // JpegImageEnd

namespace orvex {

// One entry of the index: the image's attribute (flags, format, type), its
// size and its offset from the MP header (0 for the first image).
struct MpEntry {
    uint32_t attribute = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    uint16_t dependent1 = 0, dependent2 = 0;
    size_t fieldsAt = 0;  // where its 16 bytes stand in the main image
};

struct MpIndex {
    enum Status { kAbsent, kOk, kDamaged };
    Status status = kAbsent;
    std::string problem;  // why kDamaged
    size_t segmentAt = 0;  // the APP2 marker's position in the main image
    size_t segmentLength = 0;  // marker included
    size_t headerAt = 0;  // the MP header: the byte after "MPF\0"
    bool littleEndian = false;
    std::vector<MpEntry> entries;  // entries[0] is the main image
};

// The image type in an entry's attribute (its low 24 bits).
constexpr uint32_t kMpTypeLargePreviewVga = 0x010001;
constexpr uint32_t kMpTypeLargePreviewFullHd = 0x010002;
constexpr uint32_t kMpTypePanorama = 0x020001;
constexpr uint32_t kMpTypeDisparity = 0x020002;
constexpr uint32_t kMpTypeMultiAngle = 0x020003;
inline uint32_t MpImageType(uint32_t attribute) { return attribute & 0xFFFFFF; }
// A preview or a frame of a multi-frame file is a picture of its own, turned
// with trimming like the main image; anything else (a gain map, a depth map)
// must keep registering pixel for pixel with the main image.
inline bool MpIsOwnPicture(uint32_t attribute) {
    const uint32_t t = MpImageType(attribute);
    return t == kMpTypeLargePreviewVga || t == kMpTypeLargePreviewFullHd || t == kMpTypePanorama ||
           t == kMpTypeDisparity || t == kMpTypeMultiAngle;
}

// The index among the segments before the first scan of the JPEG in `image`
// (the main image, or as much of the file as is at hand).
MpIndex ReadMpIndex(std::span<const uint8_t> image) noexcept;

// An image after the first, where the file holds it.
struct MpPlace {
    static constexpr size_t kNoEntry = static_cast<size_t>(-1);
    size_t entry = 0;  // its number in MpIndex::entries; kNoEntry: only the XMP container lists it
    uint64_t at = 0;  // in the file
    uint64_t size = 0;
};

// The images after the first, in file order, checked against each other, the
// main image's real end (mainEnd) and the file's size; headerAt is the MP
// header's position in the file. nullopt, with the reason, when one is not
// where a JPEG could be.
std::optional<std::vector<MpPlace>> PlaceListedImages(const MpIndex& index, uint64_t mainEnd, uint64_t fileSize,
                                                      std::string& problem);

// Whether `bytes` is one whole JPEG: SOI first, and its segments and scans
// end with the end marker exactly at the last byte.
bool JpegEndsExactly(std::span<const uint8_t> bytes) noexcept;

// The new layout: each image after the first, in file order, keeps the gap
// that stood before it and takes its new size. Returns, per place, the new
// offset from the MP header; nullopt when one would not fit the index's
// 32-bit fields. mainSize and newHeaderAt describe the turned main image.
std::optional<std::vector<uint32_t>> LayOutListedImages(const std::vector<MpPlace>& places, uint64_t oldMainEnd,
                                                        uint64_t mainSize, uint64_t newHeaderAt,
                                                        const std::vector<uint64_t>& newSizes);

// Writes the main image's size and each listed image's new offset and size
// into the index of the turned main image `jpeg` (places the index does not
// list are passed over). False when it has no readable index with the same
// entries (nothing is written then).
bool RewriteMpIndex(std::span<uint8_t> jpeg, uint32_t mainSize, const std::vector<MpPlace>& places,
                    const std::vector<uint32_t>& newOffsets, const std::vector<uint64_t>& newSizes) noexcept;

// One item of a GContainer directory after the primary image.
struct ContainerItem {
    bool jpeg = false;  // Item:Mime is image/jpeg
    std::optional<uint64_t> length;  // Item:Length
    uint64_t padding = 0;  // Item:Padding: bytes between its end and the next item
};
struct ContainerDirectory {
    uint64_t primaryPadding = 0;  // bytes between the main image's end and the first item
    std::vector<ContainerItem> items;  // in directory order, the primary left out
};
ContainerDirectory ParseContainerDirectory(std::string_view packet);
// The directory of the first XMP segment of `jpeg`; no items when there is none.
ContainerDirectory ReadContainerDirectory(std::span<const uint8_t> jpeg) noexcept;

// Whether the file's bytes [at, at + size) begin with a JPEG that ends within them.
using JpegAt = std::function<bool(uint64_t at, uint64_t size)>;

// Where each item of the directory begins in the file; nullopt for an item
// whose place cannot be told. Items follow one another from the main image's
// end (mainEnd), each after the one before and its padding. An item standing
// where the index lists an image (`listed`, as PlaceListedImages gives them)
// is that image; a JPEG item anywhere else must be a JPEG clear of the
// index's images. Bytes the directory does not declare may stand before an
// image the index lists: a JPEG item that is not where the directory says
// is the next such image of its length.
std::vector<std::optional<uint64_t>> PlaceContainerItems(const ContainerDirectory& directory,
                                                         const std::vector<MpPlace>& listed, uint64_t mainEnd,
                                                         uint64_t fileSize, const JpegAt& jpegAt);

// The XMP packet with the Item:Length of each item of its GContainer
// directory (after the primary, in directory order) set to lengths[k] where
// that has a value; nullopt when nothing changes.
std::optional<std::string> SetContainerLengths(std::string_view packet,
                                               const std::vector<std::optional<uint64_t>>& lengths);

// Adds to `edits` (ascending, not overlapping, as MetadataEditsAfterTurn
// makes them) the change of the first XMP segment of `jpeg` that sets its
// GContainer lengths; an edit already replacing that segment takes the
// change too. False when the segment would outgrow 64 KiB (edits unchanged).
bool AddContainerLengthEdit(std::span<const uint8_t> jpeg, std::vector<ByteSplice>& edits,
                            const std::vector<std::optional<uint64_t>>& lengths) noexcept;

// A camera's large preview (type 0x010001 or 0x010002), as offset and length
// in `file` (the whole file); nullopt when there is none or when the index
// does not check out -- an image not where it says, or not one whole JPEG --
// since a preview the index no longer finds may be one a turn left behind.
struct MpPreview {
    size_t offset = 0;
    size_t length = 0;
};
std::optional<MpPreview> FindLargePreview(std::span<const uint8_t> file) noexcept;

// Whether a pw x ph preview can stand for a W x H photo whose thumbnail is
// needWidth x needHeight pixels: the photo's proportions (within 1 %), and at
// least that size, so it is never enlarged.
bool PreviewCovers(uint32_t pw, uint32_t ph, uint32_t W, uint32_t H, int needWidth, int needHeight);

}  // namespace orvex
