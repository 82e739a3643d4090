// The EXIF value formatter: the rows of the EXIF window made from whatever
// property items the reader finds in the input, and the formatter fed raw
// values of any type, tag and length, and the number helpers fed any numbers.
// A value is handed over in a buffer of exactly its length, so a read past it
// is caught by the address checker.
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/jpeg/exif_format.h"
#include "core/jpeg/exif_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string seps[] = {".", ",", "", "%s%n"};

    const orvex::ImageMetadata meta = orvex::ParseImageMetadata(data, size);
    const auto rows = orvex::ExifRowsFromItems(meta.items, seps[size % 4], nullptr);
    ORVEX_FUZZ_CHECK(!rows.empty() || !meta.items.empty());
    for (const auto& item : meta.items) {
        if (!orvex::ExifTagLabel(item.id)) continue;
        (void)orvex::ExifValueText(item, ",");
    }

    if (size < 6) return 0;
    // Raw formatter: type, tag, separator choice, then the value bytes.
    const uint16_t type = static_cast<uint16_t>(data[0] % 13);
    const uint32_t id = static_cast<uint32_t>(data[1] | (data[2] << 8));
    const std::string& sep = seps[data[3] % 4];
    const std::vector<uint8_t> value(data + 4, data + size);
    (void)orvex::FormatPropertyValue(value.data(), type, id, static_cast<uint32_t>(value.size()), sep);
    orvex::ExifField item;
    item.id = id;
    item.type = type;
    item.length = static_cast<uint32_t>(value.size());
    item.value = value;
    (void)orvex::ExifValueText(item, sep);

    if (value.size() >= 8) {
        int32_t n, d;
        std::memcpy(&n, value.data(), 4);
        std::memcpy(&d, value.data() + 4, 4);
        (void)orvex::RationalToFraction(n, d);
        (void)orvex::GreatestCommonDivisor(n, d);
        double v;
        std::memcpy(&v, value.data(), 8);
        (void)orvex::FormatFixed(v, data[3] % 5, sep);
        (void)orvex::FormatGeneral(v, sep);
    }
    return 0;
}
