// The multi-picture index of a photo: its segment, byte order, IFD and entries
// come from the input, and so do the places its images are said to lie. Every
// read stays inside the input; a layout written back reads back the same; the
// GContainer lengths of an XMP packet change at most once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "core/jpeg/multi_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)orvex::JpegEndsExactly(bytes);
    const orvex::MpIndex index = orvex::ReadMpIndex(bytes);
    if (index.status == orvex::MpIndex::kDamaged) ORVEX_FUZZ_CHECK(!index.problem.empty());
    if (index.status == orvex::MpIndex::kOk) {
        ORVEX_FUZZ_CHECK(!index.entries.empty());
        ORVEX_FUZZ_CHECK(index.segmentAt + index.segmentLength <= size);
        for (const orvex::MpEntry& e : index.entries) ORVEX_FUZZ_CHECK(e.fieldsAt + 16 <= size);
        const uint64_t mainEnd = orvex::JpegImageEnd(bytes).value_or(size);
        std::string problem;
        const auto places = orvex::PlaceListedImages(index, mainEnd, size, problem);
        if (places) {
            for (const orvex::MpPlace& p : *places) ORVEX_FUZZ_CHECK(p.at >= mainEnd && p.at + p.size <= size);
            // Lay the same images out again, one byte longer each, and read the index back.
            std::vector<uint64_t> sizes;
            for (const orvex::MpPlace& p : *places) sizes.push_back(p.size + 1);
            const auto offsets = orvex::LayOutListedImages(*places, mainEnd, mainEnd, index.headerAt, sizes);
            if (offsets) {
                std::vector<uint8_t> copy(data, data + size);
                ORVEX_FUZZ_CHECK(orvex::RewriteMpIndex(copy, 77, *places, *offsets, sizes));
                const orvex::MpIndex again = orvex::ReadMpIndex(copy);
                ORVEX_FUZZ_CHECK(again.status == orvex::MpIndex::kOk);
                ORVEX_FUZZ_CHECK(again.entries[0].size == 77);
                for (size_t i = 0; i < places->size(); ++i) {
                    ORVEX_FUZZ_CHECK(again.entries[(*places)[i].entry].offset == (*offsets)[i]);
                    ORVEX_FUZZ_CHECK(again.entries[(*places)[i].entry].size == sizes[i]);
                }
            }
        }
    }
    const std::string_view packet(reinterpret_cast<const char*>(data), size);
    // The container's items placed in the input itself: never before the main
    // image's end, never past the end of the input.
    const orvex::ContainerDirectory directory = orvex::ParseContainerDirectory(packet);
    std::vector<orvex::MpPlace> listed;
    std::string why;
    const uint64_t end = orvex::JpegImageEnd(bytes).value_or(size);
    if (index.status == orvex::MpIndex::kOk)
        if (const auto places = orvex::PlaceListedImages(index, end, size, why)) listed = *places;
    const auto itemAt = orvex::PlaceContainerItems(directory, listed, end, size, [&](uint64_t at, uint64_t n) {
        return at <= size && n <= size - at && orvex::JpegImageEnd(bytes.subspan(at, n)).has_value();
    });
    ORVEX_FUZZ_CHECK(itemAt.size() == directory.items.size());
    for (size_t k = 0; k < itemAt.size(); ++k)
        if (itemAt[k]) ORVEX_FUZZ_CHECK(*itemAt[k] >= end && *itemAt[k] <= size);
    const std::vector<std::optional<uint64_t>> lengths{size, std::nullopt, 7, 123456789};
    if (const auto changed = orvex::SetContainerLengths(packet, lengths))
        ORVEX_FUZZ_CHECK(!orvex::SetContainerLengths(*changed, lengths).has_value());
    return 0;
}
