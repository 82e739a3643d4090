// The EXIF property reader over bytes in memory: marker chain, TIFF header,
// directories, offsets and counts all come from the input.
#include <cstdint>
#include <cstddef>

#include "core/jpeg/exif_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvex::ImageMetadata meta = orvex::ParseImageMetadata(data, size);
    if (!meta.readable) {
        ORVEX_FUZZ_CHECK(meta.width == 0 && meta.height == 0 && meta.items.empty());
        return 0;
    }
    size_t total = 0;
    for (const auto& item : meta.items) {
        ORVEX_FUZZ_CHECK(item.value.size() == item.length);
        total += item.value.size();
    }
    // In a real block every value has bytes of its own, so together they fit
    // in the input. Entries that all point at the same large value must not
    // make a small file cost gigabytes.
    ORVEX_FUZZ_CHECK(total <= 4 * size + 4096);
    (void)orvex::TagValue(orvex::GetImageOrientation(meta));
    return 0;
}
