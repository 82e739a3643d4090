// The frame sampling probe: the first baseline three-component frame header in
// the first 32768 bytes decides.
#include "jpeg_probe.h"
#include "fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// A file of the given length, zero-filled, with a frame header pattern at offset.
Bytes WithPattern(size_t length, size_t at, uint8_t sampling) {
    // Bytes that would fall past the file's length are dropped, so a short length leaves the
    // header cut off. The eleven bytes are a baseline frame marker with length 17, precision 8,
    // height 3000, width 4000, three components and the first component's id. The byte at offset
    // at + 11 is that component's sampling.
    Bytes b(length, 0);
    const uint8_t head[] = {0xFF, 0xC0, 0x00, 0x11, 8, 0x0B, 0xB8, 0x0F, 0xA0, 3, 1};
    for (size_t i = 0; i < sizeof head && at + i < length; ++i) b[at + i] = head[i];
    if (at + 11 < length) b[at + 11] = sampling;
    return b;
}

// Writes the bytes to a fresh temporary file, since the probe reads from a path.
bool Probe(const Bytes& bytes) {
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", bytes);
    return IsSampling2x1(dir / "a.jpg");
}

}  // namespace

TEST(IsSampling2x1, RealFramesFromTheEncoder) {
    struct Case { Sampling s; bool progressive; bool expected; };
    const Case cases[] = {
        {Sampling::S422, false, true},  {Sampling::S420, false, false}, {Sampling::S444, false, false},
        {Sampling::S440, false, false}, {Sampling::Gray, false, false},
        {Sampling::S422, true, false},  // progressive frames are not looked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.s) << (c.progressive ? " progressive" : ""));
        // An 80 x 60 photo. Adding an EXIF block before the frame must not change the answer.
        Bytes jpeg = MakeJpeg({4000 / 50, 3000 / 50, c.s, c.progressive});
        EXPECT_EQ(c.expected, Probe(jpeg));
        EXPECT_EQ(c.expected, Probe(WithExif(jpeg, ExifBuilder().orientation(6).build())));
    }
}

TEST(IsSampling2x1, WhereTheHeaderLies) {
    struct Case { const char* name; size_t length; size_t at; uint8_t sampling; bool expected; };
    // The sampling byte lies at at + 11. 32756 + 11 = 32767 is the last byte read, while 32757 +
    // 11 = 32768 is one past it. At 32763 the header's first five bytes still fit in the probe,
    // but its sampling byte does not.
    const Case cases[] = {
        {"at the start", 100, 0, 0x21, true},
        {"2 x 2", 100, 0, 0x22, false},
        {"last place whose sampling byte is in the probe", 40000, 32756, 0x21, true},
        // From 32757 on, the sampling byte lies beyond the 32768 bytes read: not 2 x 1,
        // whatever the file holds there.
        {"sampling byte just beyond the probe", 40000, 32757, 0x21, false},
        {"last searched place", 40000, 32763, 0x21, false},
        {"header beyond the probe", 40000, 32768, 0x21, false},
        {"file ends before the sampling byte", 20, 10, 0x21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Probe(WithPattern(c.length, c.at, c.sampling)));
    }
}

TEST(IsSampling2x1, FirstMatchDecides) {
    // An embedded thumbnail's 2 x 2 header before the main 2 x 1 one decides.
    Bytes b = WithPattern(200, 10, 0x22);
    // Only the twelve bytes of the second header, 100 through 111, are copied in. So b holds a 2 x
    // 2 header at 10 and a 2 x 1 header at 100.
    Bytes later = WithPattern(200, 100, 0x21);
    std::copy(later.begin() + 100, later.begin() + 112, b.begin() + 100);
    EXPECT_FALSE(Probe(b));
    // Dropping the first 50 bytes removes the 2 x 2 header. The 2 x 1 header, now at 50, becomes
    // the first found.
    EXPECT_TRUE(Probe(Bytes(b.begin() + 50, b.end())));
}

TEST(IsSampling2x1, UnreadableGivesFalse) {
    TempDir dir;
    // A missing file, a directory and an empty file each give false rather than an error.
    EXPECT_FALSE(IsSampling2x1(dir / "missing.jpg"));
    EXPECT_FALSE(IsSampling2x1(dir.path()));
    EXPECT_FALSE(Probe({}));
}

TEST(IsMainImageSampling2x1, TheMainFrameDecidesNotTheThumbnail) {
    struct Case { Sampling main, thumb; bool firstHeader, mainHeader; };
    const Case cases[] = {
        {Sampling::S420, Sampling::S422, true, false},
        {Sampling::S422, Sampling::S420, false, true},
        {Sampling::S422, Sampling::S422, true, true},
    };
    for (const auto& c : cases) {
        Bytes thumb = MakeJpeg({16, 8, c.thumb});
        // The thumbnail goes into IFD1 under tag 0x0201 with its own bytes as data, so its frame
        // header comes before the main one in the file.
        Bytes exif = ExifBuilder().orientation(1).add(ExifBuilder::Ifd1, 0x0201, 7, uint32_t(thumb.size()), thumb).build();
        TempDir dir;
        WriteFileBytes(dir / "a.jpg", WithExif(MakeJpeg({64, 48, c.main}), exif));
        // IsSampling2x1 follows whichever header comes first, here the thumbnail's.
        // IsMainImageSampling2x1 follows the main frame's.
        EXPECT_EQ(c.firstHeader, IsSampling2x1(dir / "a.jpg"));
        EXPECT_EQ(c.mainHeader, IsMainImageSampling2x1(dir / "a.jpg"));
    }
    TempDir dir;
    EXPECT_FALSE(IsMainImageSampling2x1(dir / "missing.jpg"));
    // A progressive main frame with 2 x 1 sampling.
    WriteFileBytes(dir / "p.jpg", MakeJpeg({64, 48, Sampling::S422, true}));
    EXPECT_FALSE(IsMainImageSampling2x1(dir / "p.jpg"));  // progressive: tested against 16 like the probe
}
