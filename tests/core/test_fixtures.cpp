/*
 * Checks the JPEG and EXIF builders that other tests use. Each generated JPEG's header is read
 * back with libjpeg-turbo and compared with the width, height and chroma sampling asked for. The
 * EXIF block is checked in both TIFF byte orders and for where it lands in the JPEG.
 */
#include <turbojpeg.h>

#include "support/fixtures.h"

using namespace orvex::test;

// The fixtures other tests build on: JPEGs of the asked size and sampling.
TEST(Fixtures, MakeJpegHasAskedSizeAndSampling) {
    struct Case {
        int w, h;
        Sampling s;
        int tjsamp;
        bool progressive;
    };
    const Case cases[] = {
        {64, 48, Sampling::S420, TJSAMP_420, false},
        {37, 21, Sampling::S422, TJSAMP_422, false},
        {17, 9, Sampling::S444, TJSAMP_444, true},
        {33, 65, Sampling::Gray, TJSAMP_GRAY, false},
    };
    for (const auto& c : cases) {
        Bytes jpeg = MakeJpeg({c.w, c.h, c.s, c.progressive});
        tjhandle h = tjInitDecompress();
        int w = 0, hh = 0, samp = -1, cs = 0;
        // Only the header is parsed, and the colour space is ignored.
        ASSERT_EQ(0, tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hh, &samp, &cs));
        tjDestroy(h);
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, hh);
        EXPECT_EQ(c.tjsamp, samp);
    }
}

TEST(Fixtures, ExifBlockInBothByteOrders) {
    for (bool be : {false, true}) {
        Bytes app1 = ExifBuilder(be).orientation(6).ascii(ExifBuilder::Ifd0, 0x010F, "Maker").build();
        ASSERT_GE(app1.size(), 20u);
        EXPECT_EQ(0, memcmp(app1.data(), "Exif\0\0", 6));
        // Byte 6 starts the TIFF header, 'M' for big-endian and 'I' for little-endian.
        EXPECT_EQ(be ? 'M' : 'I', app1[6]);
        Bytes jpeg = WithExif(MakeJpeg({}), app1);
        // If byte 3 is 0xE0, an APP0 segment comes first. Its big-endian length at bytes 4-5
        // counts itself, so index 4 + length is the next 0xFF and the byte after it is the marker.
        // For a length of 16 that is index 21; without APP0 the marker sits at index 3.
        EXPECT_EQ(0xE1, jpeg[jpeg[3] == 0xE0 ? 4 + (jpeg[4] << 8 | jpeg[5]) + 1 : 3]);
    }
}
