// The metadata edits made to a photo just turned: the EXIF block with its
// thumbnail (directories, offsets, lengths and the thumbnail's own JPEG all
// come from the input) and the XMP packet. Whatever the input, every edit
// replaces a whole APP1 segment of the input by one APP1 segment of at most
// 64 KiB, the edits do not overlap, and the spliced photo has the size they say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/jpeg/byte_splice.h"
#include "fuzz_support.h"
#include "core/jpeg/metadata_after_turn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The size chooses the transform and the Orientation, so any JPEG is a seed as it stands.
    const auto code = static_cast<orvex::Transform>(1 + size % 5);
    const auto orientation = static_cast<orvex::Orientation>((size / 5) % 9);
    const std::span<const uint8_t> photo(data, size);
    const std::vector<orvex::ByteSplice> edits = orvex::MetadataEditsAfterTurn(photo, code, orientation);
    size_t end = 0;
    for (const orvex::ByteSplice& e : edits) {
        ORVEX_FUZZ_CHECK(e.offset >= end && e.offset <= size && e.length <= size - e.offset);
        end = e.offset + e.length;
        ORVEX_FUZZ_CHECK(e.length >= 4 && data[e.offset] == 0xFF && data[e.offset + 1] == 0xE1);
        ORVEX_FUZZ_CHECK(e.length == 2 + ((size_t(data[e.offset + 2]) << 8) | data[e.offset + 3]));
        ORVEX_FUZZ_CHECK(e.bytes.size() >= 4 && e.bytes.size() <= 2 + 0xFFFF);
        ORVEX_FUZZ_CHECK(e.bytes[0] == 0xFF && e.bytes[1] == 0xE1);
        ORVEX_FUZZ_CHECK(e.bytes.size() == 2 + ((size_t(e.bytes[2]) << 8) | e.bytes[3]));
    }
    std::vector<uint8_t> out(orvex::SplicedSize(size, edits));
    orvex::ApplySplices(photo, edits, out.data());
    // Nothing before the first edit changes.
    if (!edits.empty()) ORVEX_FUZZ_CHECK(std::memcmp(out.data(), data, edits.front().offset) == 0);
    // Edited where the photo lies, the result is the same.
    std::vector<uint8_t> inPlace(std::max(size, out.size()));
    if (size) std::memcpy(inPlace.data(), data, size);
    orvex::ApplySplicesInPlace(inPlace.data(), size, edits);
    inPlace.resize(out.size());
    ORVEX_FUZZ_CHECK(inPlace == out);
    return 0;
}
