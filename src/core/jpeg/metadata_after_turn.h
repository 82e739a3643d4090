#pragma once
// Everything in a turned photo's metadata that describes its pixels, brought
// in step with them in memory, before the photo is written: the EXIF thumbnail
// and size tags, and the XMP copy of the Orientation.
#include <cstdint>
#include <span>
#include <vector>

#include "core/jpeg/byte_splice.h"
#include "core/jpeg/exif_thumbnail.h"
#include "core/jpeg/transform.h"

namespace orvex {

// The splices (ascending, not overlapping) that make the metadata of `turned`
// (pixels just turned by `code`) agree with it; `orientation` is the EXIF
// Orientation the photo now carries (None: the tag was left alone, and so is XMP's);
// photoWhole: the turn dropped none of the photo's pixels (ExifEditAfterTurn).
// *thumbnailFate (when given) tells what became of the EXIF thumbnail.
std::vector<ByteSplice> MetadataEditsAfterTurn(std::span<const uint8_t> turned, Transform code, Orientation orientation,
                                               bool photoWhole = false,
                                               ThumbnailFate* thumbnailFate = nullptr) noexcept;

}  // namespace orvex
