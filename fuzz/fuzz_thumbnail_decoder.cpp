// The thumbnail decoder on any bytes: the EXIF picture locator must stay
// inside the input, and whatever the header claims, a decoded thumbnail has
// exactly the pixels it says and never more than the budget allows.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "core/thumbnails/thumbnail_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const orvex::ByteRange r = orvex::FindExifThumbnail(data, size);
    if (r.length > 0) ORVEX_FUZZ_CHECK(r.offset <= size && r.length <= size - r.offset);

    for (int mode = 0; mode < 2; ++mode) {
        orvex::ThumbnailRequest req;
        req.highQuality = mode == 0;
        req.pixelBudget = 4'000'000;  // keeps each run small; the rule is the same
        req.progressiveBudget = 1'000'000;
        const orvex::ThumbnailPixels t = orvex::DecodeThumbnail(data, size, req);
        if (t.status == orvex::ThumbnailStatus::Ok) {
            ORVEX_FUZZ_CHECK(t.pixelWidth > 0 && t.pixelHeight > 0);
            ORVEX_FUZZ_CHECK(t.pixels.size() == size_t(t.pixelWidth) * size_t(t.pixelHeight) * 4);
            ORVEX_FUZZ_CHECK(uint64_t(t.pixelWidth) * uint64_t(t.pixelHeight) <= req.pixelBudget);
            ORVEX_FUZZ_CHECK(t.target.width >= 1 && t.target.height >= 1);
        } else {
            ORVEX_FUZZ_CHECK(t.pixels.empty());
        }
    }
    return 0;
}
