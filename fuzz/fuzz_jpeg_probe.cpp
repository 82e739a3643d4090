// The frame probe and the size reader on a real file: the 2 x 1 sampling test,
// the metadata read from disk, and the orientation query with its fallbacks.
// The reader from disk must see what the reader from memory sees.
#include <cstdint>
#include <cstddef>

#include "exif_reader.h"
#include "fuzz_support.h"
#include "jpeg_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = orvex::fuzz::ScratchDir() / "probe.jpg";
    orvex::fuzz::WriteBytes(file, data, size);

    (void)orvex::IsSampling2x1(file);
    const orvex::ImageMetadata fromDisk = orvex::ReadImageMetadata(file);
    const orvex::ImageMetadata inMemory = orvex::ParseImageMetadata(data, size);
    ORVEX_FUZZ_CHECK(fromDisk.readable == inMemory.readable);
    ORVEX_FUZZ_CHECK(fromDisk.width == inMemory.width && fromDisk.height == inMemory.height);
    ORVEX_FUZZ_CHECK(fromDisk.items.size() == inMemory.items.size());

    const uint16_t orientation = orvex::ReadFileOrientation(file);
    if (!fromDisk.readable) ORVEX_FUZZ_CHECK(orientation == 1);
    else ORVEX_FUZZ_CHECK(orientation == orvex::GetImageOrientation(fromDisk));
    return 0;
}
