// The EXIF property reader over bytes in memory: marker chain, TIFF header,
// directories, offsets and counts all come from the input.
#include <cstdint>
#include <cstddef>

#include "exif_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvex::ImageMetadata meta = orvex::ParseImageMetadata(data, size);
    if (!meta.readable) {
        ORVEX_FUZZ_CHECK(meta.width == 0 && meta.height == 0 && meta.items.empty());
        return 0;
    }
    for (const auto& item : meta.items) ORVEX_FUZZ_CHECK(item.value.size() == item.length);
    (void)orvex::GetImageOrientation(meta);
    return 0;
}
