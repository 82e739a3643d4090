/*
 * Builds the byte splices that bring a turned photo's EXIF and XMP Orientation in line with its
 * pixels, sorted by offset; if anything throws, no edits are returned and the metadata keeps its
 * old bytes.
 */
#include "core/jpeg/metadata_after_turn.h"

#include <algorithm>

#include "core/jpeg/exif_thumbnail.h"
#include "core/jpeg/xmp_orientation.h"

namespace orvex {

std::vector<ByteSplice> MetadataEditsAfterTurn(std::span<const uint8_t> turned, Transform code, Orientation orientation,
                                               bool photoWhole, ThumbnailFate* thumbnailFate) noexcept {
    std::vector<ByteSplice> edits;
    if (thumbnailFate) *thumbnailFate = ThumbnailFate::None;
    try {
        ExifTurnEdit exif = ExifEditAfterTurn(turned, code, photoWhole);
        if (thumbnailFate) *thumbnailFate = exif.thumbnail;
        if (exif.segment) edits.push_back(std::move(*exif.segment));
        if (auto xmp = XmpOrientationEdit(turned, orientation)) edits.push_back(std::move(*xmp));
    } catch (...) {
        return {};  // out of memory: the metadata stays as it was
    }
    // Sorted by offset because the EXIF segment need not come before the XMP packet in the file.
    std::sort(edits.begin(), edits.end(), [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
    return edits;
}

}  // namespace orvex
