#pragma once
// The EXIF block of a photo whose pixels were just turned: its embedded
// thumbnail turned the same way and its pixel-size tags set to the new size.
//
// The thumbnail (IFD1's JPEG, found through JPEGInterchangeFormat and its
// length) is turned losslessly with the same transform, its partial edge blocks
// trimmed as the photo's are. A thumbnail that cannot be turned losslessly
// (smaller than one block on an edge that moves) is decoded, turned and
// encoded afresh: it is a preview only. One that cannot be decoded at all is
// dropped rather than left showing the old way round. An uncompressed 8-bit
// RGB thumbnail in one strip, as some older cameras write, is turned where it
// lies; other uncompressed layouts are left alone.
//
// Nothing else in the block moves, so every offset into it (maker notes with
// their own absolute offsets included) stays valid: a turned thumbnail that
// fits where the old one was is written there, one that ends the block may
// shrink or grow the block, any other is put at the block's end. The block
// must stay within the 64 KiB a JPEG segment can hold; a thumbnail that would
// overflow it is dropped (IFD1 unlinked) instead.
//
// Size tags set to the turned photo's frame size where present: PixelXDimension
// and PixelYDimension (Exif IFD), ImageWidth and ImageLength (IFD0); IFD1's
// ImageWidth and ImageLength take the thumbnail's new size. Each is written in
// its own width (SHORT or LONG).
#include <cstdint>
#include <optional>
#include <span>

#include "core/jpeg/byte_splice.h"
#include "core/jpeg/transform.h"

namespace orvex {

enum class ThumbnailFate {
    None,  // no thumbnail, or one that could not be located safely: left alone
    Lossless,  // turned losslessly (a JPEG trimmed where needed; raw pixels moved)
    Reencoded,  // decoded, turned and encoded afresh
    Dropped,  // removed: undecodable, or the block would have outgrown its segment
};

struct ExifTurnEdit {
    std::optional<ByteSplice> segment;  // the new EXIF segment (marker included), when anything changed
    ThumbnailFate thumbnail = ThumbnailFate::None;
};

// What the EXIF block of `turned` (a photo whose pixels were turned by `code`,
// 1 to 5, and whose frame header already tells the new size) needs. Only the
// first EXIF APP1 segment before the frame is looked at. Never throws; any
// structure it does not trust is left as it is. photoWhole: the photo's turn
// dropped no pixels; a JPEG thumbnail whose lossless turn would drop some is
// then made afresh from its pixels instead, so its proportions stay the photo's.
ExifTurnEdit ExifEditAfterTurn(std::span<const uint8_t> turned, Transform code, bool photoWhole = false) noexcept;

}  // namespace orvex
