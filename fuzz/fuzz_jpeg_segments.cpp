// The marker walk every header reader shares, and the search for a photo's
// end: whatever the bytes, every segment lies where its marker says, the walk
// only moves forward and ends, and an end found is an end marker that the
// same walk finds again in the photo cut there. Read from disk (through the
// reader's file window) a file gives what the same bytes in memory give.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/jpeg/exif_reader.h"
#include "fuzz_support.h"
#include "core/jpeg/jpeg_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> d(data, size);
    for (const uint64_t strays : {uint64_t(0), uint64_t(64)}) {
        orvex::JpegSegments walk(d, {.strayBytes = strays});
        orvex::JpegSegment s;
        uint64_t last = 2;
        bool cutSeen = false;
        while (walk.next(s)) {
            ORVEX_FUZZ_CHECK(!cutSeen);  // a cut segment is the last one given
            ORVEX_FUZZ_CHECK(s.at >= last && s.at + 1 < size);
            ORVEX_FUZZ_CHECK(data[s.at] == 0xFF && data[s.at + 1] == s.marker);
            ORVEX_FUZZ_CHECK(s.marker != 0xDA && s.marker != 0xD8 && s.marker != 0xD9);
            ORVEX_FUZZ_CHECK(s.payload <= s.end && s.end > s.at);
            if (s.standalone) ORVEX_FUZZ_CHECK(s.payload == s.at + 2 && s.end == s.payload);
            else ORVEX_FUZZ_CHECK(s.payload == s.at + 4);
            ORVEX_FUZZ_CHECK(s.cut == (s.end > size));
            ORVEX_FUZZ_CHECK(s.availablePayload(size) <= s.payloadSize());
            cutSeen = s.cut;
            last = s.end;
        }
        ORVEX_FUZZ_CHECK(walk.stop() != orvex::JpegSegments::Stop::Running);
        if (walk.stop() == orvex::JpegSegments::Stop::Scan) {
            ORVEX_FUZZ_CHECK(walk.scan().marker == 0xDA && walk.scan().at == walk.stoppedAt());
            const uint64_t dataEnd = orvex::EntropyCodedDataEnd(d, walk.scan().end);
            ORVEX_FUZZ_CHECK(dataEnd <= size);
            if (dataEnd < size) ORVEX_FUZZ_CHECK(data[dataEnd] == 0xFF);
        }
        if (size < 2 || data[0] != 0xFF || data[1] != 0xD8)
            ORVEX_FUZZ_CHECK(walk.stop() == orvex::JpegSegments::Stop::NotJpeg);
    }

    if (const std::optional<size_t> end = orvex::JpegImageEnd(d)) {
        ORVEX_FUZZ_CHECK(*end >= 4 && *end <= size);
        ORVEX_FUZZ_CHECK(data[*end - 2] == 0xFF && data[*end - 1] == 0xD9);
        ORVEX_FUZZ_CHECK(orvex::JpegImageEnd(d.first(*end)) == end);
    }

    const auto file = orvex::fuzz::ScratchDir() / "segments.jpg";
    orvex::fuzz::WriteBytes(file, data, size);
    const orvex::ImageMetadata fromDisk = orvex::ReadImageMetadata(file);
    const orvex::ImageMetadata inMemory = orvex::ParseImageMetadata(data, size);
    ORVEX_FUZZ_CHECK(fromDisk.readable == inMemory.readable);
    ORVEX_FUZZ_CHECK(fromDisk.width == inMemory.width && fromDisk.height == inMemory.height);
    ORVEX_FUZZ_CHECK(fromDisk.blockWidth == inMemory.blockWidth && fromDisk.blockHeight == inMemory.blockHeight);
    ORVEX_FUZZ_CHECK(fromDisk.items.size() == inMemory.items.size());
    const uint16_t orientation = orvex::TagValue(orvex::ReadFileOrientation(file));
    if (!fromDisk.readable) ORVEX_FUZZ_CHECK(orientation == 1);
    else ORVEX_FUZZ_CHECK(orientation == orvex::TagValue(orvex::GetImageOrientation(fromDisk)));
    return 0;
}
