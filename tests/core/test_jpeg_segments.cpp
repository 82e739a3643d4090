// The one marker walk of every header reader, and the search for a photo's end.
#include "core/jpeg/jpeg_segments.h"

#include <gtest/gtest.h>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

using Stop = JpegSegments::Stop;

// A segment with a length field and the given payload.
Bytes Seg(uint8_t marker, const Bytes& payload) {
    // The length field counts its own two bytes but not the marker: a 3-byte payload gives 00 05.
    const size_t length = payload.size() + 2;
    Bytes b = {0xFF, marker, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
// A baseline frame header of 33 x 17 pixels, three components 2 x 1, 1 x 1, 1 x 1.
const Bytes kFrame = Seg(0xC0, {8, 0, 17, 0, 33, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1});
// A one-component scan header. In the cases below the walk ends here with Stop::Scan.
const Bytes kScan = Seg(0xDA, {1, 1, 0, 0, 63, 0});

// Each vector holds one entry per segment in walk order, alongside the reason the walk ended.
struct Seen {
    std::vector<uint8_t> markers;
    std::vector<uint64_t> at;
    std::vector<bool> standalone, cut;
    Stop stop = Stop::Running;
};

// Collects every segment next hands back until it returns false, then records the stop reason.
// strays is how many bytes lying outside any marker the walk may skip; FF 00 outside the data
// counts against it.
Seen Walk(const Bytes& b, uint64_t strays = 0) {
    Seen seen;
    JpegSegments walk(b, {.strayBytes = strays});
    JpegSegment s;
    while (walk.next(s)) {
        seen.markers.push_back(s.marker);
        seen.at.push_back(s.at);
        seen.standalone.push_back(s.standalone);
        seen.cut.push_back(s.cut);
    }
    seen.stop = walk.stop();
    return seen;
}

}  // namespace

TEST(JpegSegments, WalkTable) {
    const Bytes app1 = Seg(0xE1, {'E', 'x', 'i', 'f', 0, 0});
    // markers lists the segments expected before the stop, in order. SOI itself is not listed in
    // any case.
    struct Case {
        const char* name;
        Bytes bytes;
        uint64_t strays;
        std::vector<uint8_t> markers;
        Stop stop;
    };
    // A segment whose length runs past the data is still listed, and the walk then stops with Cut.
    // A marker cut before its length is not listed. A length of 1 stops the walk at once with
    // BadLength. Restart and TEM markers are listed although they carry no length.
    const std::vector<Case> cases = {
        {"segments up to the scan", Cat({kSoi, app1, kFrame, kScan, {1, 2, 3}, kEoi}), 0, {0xE1, 0xC0}, Stop::Scan},
        {"fill bytes before a marker", Cat({kSoi, {0xFF, 0xFF}, app1, kScan}), 0, {0xE1}, Stop::Scan},
        {"restart and TEM carry no length",
         Cat({kSoi, {0xFF, 0xD3, 0xFF, 0x01}, kFrame, kScan}),
         0,
         {0xD3, 0x01, 0xC0},
         Stop::Scan},
        {"end of image before any scan", Cat({kSoi, app1, kEoi, kFrame}), 0, {0xE1}, Stop::EndOfImage},
        {"a second start of image", Cat({kSoi, app1, kSoi, kFrame, kScan}), 0, {0xE1}, Stop::SecondStart},
        {"a stray byte, strict", Cat({kSoi, {0x00}, app1, kScan}), 0, {}, Stop::NotAMarker},
        {"a stray byte, allowed", Cat({kSoi, {0x00}, app1, kScan}), 1, {0xE1}, Stop::Scan},
        {"more stray bytes than allowed", Cat({kSoi, {1, 2, 3}, app1, kScan}), 2, {}, Stop::NotAMarker},
        {"FF 00 outside the data, strict", Cat({kSoi, {0xFF, 0x00}, app1, kScan}), 0, {}, Stop::NotAMarker},
        {"FF 00 outside the data, strays allowed", Cat({kSoi, {0xFF, 0x00}, app1, kScan}), 4, {0xE1}, Stop::Scan},
        {"a segment cut by the end", Cat({kSoi, app1, {0xFF, 0xE2, 0x00, 0x40, 1, 2}}), 0, {0xE1, 0xE2}, Stop::Cut},
        {"a marker without its length", Cat({kSoi, app1, {0xFF, 0xE2, 0x00}}), 0, {0xE1}, Stop::Cut},
        {"a length below two", Cat({kSoi, {0xFF, 0xE2, 0x00, 0x01}, app1}), 0, {}, Stop::BadLength},
        {"the data end after a segment", Cat({kSoi, app1}), 0, {0xE1}, Stop::Cut},
        {"not a JPEG", Cat({{0xFF, 0xD9}, app1}), 0, {}, Stop::NotJpeg},
        {"nothing", {}, 0, {}, Stop::NotJpeg},
    };
    // Only the order of markers and the stop are checked here; offsets are checked in
    // WhereSegmentsLie.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = Walk(c.bytes, c.strays);
        EXPECT_EQ(c.markers, seen.markers);
        EXPECT_EQ(c.stop, seen.stop);
    }
}

TEST(JpegSegments, WhereSegmentsLie) {
    const Bytes app1 = Seg(0xE1, {1, 2, 3});
    // SOI is at 0 and the fill bytes at 2 to 4. APP1 runs from 5 to 12 with its payload from 9. A
    // restart marker sits at 12, the frame at 14 and the scan after it, then two data bytes.
    const Bytes bytes = Cat({kSoi, {0xFF, 0xFF, 0xFF}, app1, {0xFF, 0xD0}, kFrame, kScan, {9, 9}});
    JpegSegments walk(bytes);
    JpegSegment s;
    ASSERT_TRUE(walk.next(s));
    EXPECT_EQ(5u, s.at) << "the fill bytes before the marker's own FF are not the segment's";
    EXPECT_EQ(9u, s.payload);
    EXPECT_EQ(12u, s.end);
    EXPECT_EQ(3u, s.payloadSize());
    EXPECT_FALSE(s.standalone);
    ASSERT_TRUE(walk.next(s));
    EXPECT_TRUE(s.standalone);
    EXPECT_EQ(12u, s.at);
    EXPECT_EQ(14u, s.end);
    ASSERT_TRUE(walk.next(s));
    EXPECT_EQ(0xC0, s.marker);
    ASSERT_FALSE(walk.next(s));
    ASSERT_EQ(Stop::Scan, walk.stop());
    // The frame is 19 bytes, so the scan header starts at 33 and ends at 43, leaving the two data
    // bytes.
    EXPECT_EQ(14u + kFrame.size(), walk.scan().at);
    EXPECT_EQ(bytes.size() - 2, walk.scan().end) << "the compressed data start after the scan header";

    // A segment cut short is given with what is there.
    const Bytes cut = Cat({kSoi, {0xFF, 0xE1, 0x00, 0x20, 1, 2, 3}});
    // The length 0x20 claims 30 payload bytes but only 3 follow. payloadSize gives the claimed
    // size, while availablePayload gives what lies within the 9-byte buffer.
    JpegSegments cutWalk(cut);
    ASSERT_TRUE(cutWalk.next(s));
    EXPECT_TRUE(s.cut);
    EXPECT_EQ(30u, s.payloadSize());
    EXPECT_EQ(3u, s.availablePayload(cut.size()));
    // After a cut segment the walk hands back nothing more.
    EXPECT_FALSE(cutWalk.next(s));
}

TEST(JpegSegments, FrameHeader) {
    // The marker and length bytes are stripped off. The payload reads precision 8, height 17,
    // width 33, then three components, each with id, sampling and table.
    const std::optional<JpegFrame> f = DecodeFrameHeader(0xC0, Bytes(kFrame.begin() + 4, kFrame.end()));
    ASSERT_TRUE(f);
    EXPECT_EQ(33u, f->width);
    EXPECT_EQ(17u, f->height);
    EXPECT_EQ(8, f->precision);
    EXPECT_EQ(3, f->components);
    EXPECT_EQ(2, f->samplingH);
    EXPECT_EQ(1, f->samplingV);
    // Here 2 and 1 come from the first component's 0x21, the largest factors of the three.
    EXPECT_EQ(2, f->maxH);
    EXPECT_EQ(1, f->maxV);
    EXPECT_TRUE(f->complete);
    EXPECT_FALSE(f->progressive());
    // 0xC2 marks a progressive frame and 0xC3 a lossless one, both read from the same payload
    // layout.
    EXPECT_TRUE((DecodeFrameHeader(0xC2, Bytes{8, 0, 1, 0, 1, 1, 1, 0x22, 0})->progressive()));
    EXPECT_TRUE((DecodeFrameHeader(0xC3, Bytes{8, 0, 1, 0, 1, 1, 1, 0x11, 0})->lossless()));
    // One component is not interleaved: its block is 8 x 8 whatever its factors say.
    EXPECT_EQ(1, (DecodeFrameHeader(0xC0, Bytes{8, 0, 1, 0, 1, 1, 1, 0x22, 0})->maxH));
    // The component list cut off, and a header too short for the size.
    EXPECT_FALSE((DecodeFrameHeader(0xC0, Bytes{8, 0, 1, 0, 1, 3, 1, 0x22, 0})->complete));
    // Five bytes hold no component count, so no frame comes back at all. The cut component list
    // above still gives a frame, marked incomplete.
    EXPECT_FALSE(DecodeFrameHeader(0xC0, Bytes{8, 0, 1, 0, 1}));
}

// A thumbnail inside the EXIF block has a frame header of its own, earlier in
// the file and often of another sampling: the walk steps over it and the
// photo's own header decides, read from memory or from disk.
TEST(JpegSegments, ThePhotosFrameNotTheThumbnails) {
    struct Case {
        Sampling main, thumb;
        uint8_t h, v;
    };
    const Case cases[] = {
        {Sampling::S420, Sampling::S422, 2, 2},
        {Sampling::S422, Sampling::S420, 2, 1},
        {Sampling::S444, Sampling::S422, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.main));
        const Bytes thumb = MakeJpeg({16, 8, c.thumb});
        const Bytes exif =
            ExifBuilder().orientation(1).add(ExifBuilder::Ifd1, 0x0201, 7, uint32_t(thumb.size()), thumb).build();
        const Bytes photo = WithExif(MakeJpeg({64, 48, c.main}), exif);
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", photo);
        // Each case goes through both the file reader and the in-memory parser, which must agree.
        for (const ImageMetadata& m :
             {ReadImageMetadata(dir / "a.jpg"), ParseImageMetadata(photo.data(), photo.size())}) {
            ASSERT_TRUE(m.readable);
            EXPECT_EQ(64u, m.width);
            EXPECT_EQ(c.h, m.samplingH);
            EXPECT_EQ(c.v, m.samplingV);
            // The block is eight pixels per sampling factor, so 2 x 1 gives 16 x 8.
            EXPECT_EQ(8 * c.h, m.blockWidth);
            EXPECT_EQ(8 * c.v, m.blockHeight);
        }
    }
}

TEST(JpegImageEnd, Table) {
    const Bytes photo = MakeJpeg({40, 24, Sampling::S420, false});
    const Bytes progressive = MakeJpeg({40, 24, Sampling::S422, true});
    // A thumbnail's whole JPEG inside an APP segment: its end marker is not the photo's.
    const Bytes withThumbnail = InsertSegment(photo, 0xE1, Cat({{'E', 'x', 'i', 'f', 0, 0}, MakeJpeg({16, 8})}));
    // The trailer holds an end marker and a start marker of its own, yet the end found is still
    // the photo's.
    const Bytes trailer = {'v', 'i', 'd', 'e', 'o', 0xFF, 0xD9, 0xFF, 0xD8};
    // Compressed data with a stuffed zero and a restart marker, then a second scan.
    const Bytes handMade =
        Cat({kSoi, kFrame, kScan, {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56}, {0xFF, 0xFF}, kScan, {0x78}, kEoi});
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<size_t> end;
    };
    // end is the offset just past the photo's end marker, or nullopt when none is found. An end
    // marker before any scan gives 4. Stray bytes between segments count toward the end: 2 + 2 +
    // frame + scan + 1 + 2.
    const std::vector<Case> cases = {
        {"a photo", photo, photo.size()},
        {"a progressive photo: one scan after another", progressive, progressive.size()},
        {"bytes after the end marker", Cat({photo, trailer}), photo.size()},
        {"a thumbnail in the header", withThumbnail, withThumbnail.size()},
        {"stuffed zero, restart and fill bytes in the data", handMade, handMade.size()},
        {"no end marker", Bytes(photo.begin(), photo.end() - 2), std::nullopt},
        {"a second start before the first scan", Cat({kSoi, kSoi, kFrame, kScan, {1}, kEoi}), std::nullopt},
        {"end of image before any scan", Cat({kSoi, kEoi, {1, 2}}), 4},
        {"stray bytes between segments", Cat({kSoi, {7, 7}, kFrame, kScan, {1}, kEoi}),
         4 + kFrame.size() + kScan.size() + 3},
        {"not a JPEG", Cat({{0x00, 0xD8}, kEoi}), std::nullopt},
        {"a scan header cut off", Cat({kSoi, kFrame, Bytes(kScan.begin(), kScan.end() - 2)}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.end, JpegImageEnd(c.bytes));
    }
}
