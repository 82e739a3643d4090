// The in-place Orientation patcher on a temporary file. Whatever the input, the
// file keeps its length, and every byte that changes lies inside an APP1
// segment that holds an EXIF block: the patcher must never write into the
// compressed pixels or anywhere else.
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "core/jpeg/exif_orientation.h"
#include "fuzz_support.h"

namespace {

// Whether offset lies inside some segment FF E1 <len> "Exif\0\0" of the input,
// found by a plain search (not a marker walk), so any segment the patcher's
// own walk could have reached counts.
bool InsideSomeExifSegment(const uint8_t* d, size_t n, size_t offset) {
    for (size_t p = 0; p + 10 <= n && p < offset; ++p) {
        if (d[p] != 0xFF || d[p + 1] != 0xE1 || std::memcmp(d + p + 4, "Exif\0\0", 6) != 0) continue;
        const size_t len = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
        if (offset < p + 2 + len) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the value to write; the rest is the file.
    const uint16_t value = static_cast<uint16_t>(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    const auto file = orvex::fuzz::ScratchDir() / "patch.jpg";
    orvex::fuzz::WriteBytes(file, data, size);

    orvex::WriteExifOrientation(file, orvex::OrientationFromTag(value));

    const orvex::fuzz::Bytes after = orvex::fuzz::ReadBytes(file);
    ORVEX_FUZZ_CHECK(after.size() == size);
    for (size_t i = 0; i < size; ++i)
        if (after[i] != data[i]) ORVEX_FUZZ_CHECK(InsideSomeExifSegment(data, size, i));
    return 0;
}
