// Setting tiff:Orientation in an XMP packet: namespace declarations, attribute
// and element forms, quotes and padding all come from the input. A change is
// made at most once: setting the same value on the result changes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "core/jpeg/xmp_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto value = static_cast<orvex::Orientation>(1 + size % 8);
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    const auto result = orvex::SetXmpOrientation(packet, value);
    if (!result) return 0;
    ORVEX_FUZZ_CHECK(*result != packet);
    ORVEX_FUZZ_CHECK(!orvex::SetXmpOrientation(*result, value).has_value());
    return 0;
}
