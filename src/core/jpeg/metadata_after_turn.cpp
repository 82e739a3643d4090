#include "metadata_after_turn.h"

#include <algorithm>

#include "exif_thumbnail.h"
#include "xmp_orientation.h"

namespace orvex {

std::vector<ByteSplice> MetadataEditsAfterTurn(std::span<const uint8_t> turned, uint16_t code,
                                               uint16_t orientation, bool photoWhole) noexcept {
    std::vector<ByteSplice> edits;
    try {
        if (auto exif = ExifEditAfterTurn(turned, code, photoWhole).segment) edits.push_back(std::move(*exif));
        if (auto xmp = XmpOrientationEdit(turned, orientation)) edits.push_back(std::move(*xmp));
    } catch (...) {
        return {};  // out of memory: the metadata stays as it was
    }
    std::sort(edits.begin(), edits.end(), [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
    return edits;
}

}  // namespace orvex
