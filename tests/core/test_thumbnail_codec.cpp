// The thumbnail store's pictures: pixels to a compact JPEG and back, and the
// library's own scaling when a cell needs less than the stored picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/thumbnails/thumbnail_codec.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// Four sizes, among them one pixel and an odd 17x3 strip, go through quality 80 and back. The
// check is a mean absolute error under 6 levels over the colour bytes, with the fourth byte
// skipped.
TEST(ThumbnailJpeg, RoundTripKeepsSizeAndPicture) {
    for (const auto& [w, h] : {std::pair{256, 171}, {1, 1}, {171, 256}, {17, 3}}) {
        std::vector<uint8_t> bgrx(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bgrx[(size_t(y) * w + x) * 4];
                // At most 40 + 255/2 = 167 and 90 + 255/3 = 175, so no gradient wraps a byte.
                p[0] = uint8_t(40 + x / 2);  // gentle gradients, as a photo's
                p[1] = uint8_t(90 + y / 3);
                p[2] = 128;
                p[3] = 255;
            }
        const std::vector<uint8_t> jpeg = EncodeThumbnailJpeg(bgrx.data(), w, h, 80);
        ASSERT_FALSE(jpeg.empty());
        std::vector<uint8_t> back;
        int bw = 0, bh = 0;
        ASSERT_TRUE(DecodeThumbnailJpeg(jpeg, back, bw, bh));
        EXPECT_EQ(w, bw);
        EXPECT_EQ(h, bh);
        ASSERT_EQ(bgrx.size(), back.size());
        double error = 0;
        for (size_t i = 0; i < bgrx.size(); i += 4)
            for (int c = 0; c < 3; ++c) error += std::abs(int(bgrx[i + c]) - int(back[i + c]));
        EXPECT_LT(error / (double(w) * h * 3), 6.0) << w << "x" << h;
    }
}

TEST(ThumbnailJpeg, DecodedNoBiggerThanAskedYetNeverSmaller) {
    const int w = 256, h = 192;
    std::vector<uint8_t> bgrx(size_t(w) * h * 4, 128);
    const std::vector<uint8_t> jpeg = EncodeThumbnailJpeg(bgrx.data(), w, h, 80);
    ASSERT_FALSE(jpeg.empty());
    struct Case {
        int minW, minH;
        int w, h;  // what comes out: the smallest half, quarter or eighth that holds the asked size
    };
    // Each result is the 256x192 picture halved, quartered or eighthed. 145x109 is too wide for
    // 128x96, so the whole picture comes back; 20x60 is too tall for 64x48, so 128x96 does; 1x1
    // gets the eighth, 32x24. Asking 0x0, or more than the picture, gives the whole 256x192.
    for (const Case& c : {Case{0, 0, 256, 192}, Case{145, 109, 256, 192}, Case{128, 96, 128, 96},
                          Case{129, 96, 256, 192}, Case{20, 60, 128, 96}, Case{64, 40, 64, 48}, Case{1, 1, 32, 24},
                          Case{256, 192, 256, 192}, Case{400, 300, 256, 192}}) {
        std::vector<uint8_t> out;
        int ow = 0, oh = 0;
        ASSERT_TRUE(DecodeThumbnailJpeg(jpeg, out, ow, oh, c.minW, c.minH)) << c.minW << "x" << c.minH;
        EXPECT_EQ(c.w, ow) << c.minW << "x" << c.minH;
        EXPECT_EQ(c.h, oh) << c.minW << "x" << c.minH;
        EXPECT_EQ(size_t(ow) * oh * 4, out.size());
    }
}

TEST(ThumbnailJpeg, RefusesWhatIsNoThumbnail) {
    std::vector<uint8_t> out;
    int w = 0, h = 0;
    // Empty input, a run of 0xFF bytes and a JPEG cut to 20 bytes are refused. Encoding refuses
    // null pixels or zero width by returning nothing.
    EXPECT_FALSE(DecodeThumbnailJpeg({}, out, w, h));
    EXPECT_FALSE(DecodeThumbnailJpeg(std::vector<uint8_t>(100, 0xFF), out, w, h));
    Bytes cut = MakeJpeg({64, 48});
    cut.resize(20);
    EXPECT_FALSE(DecodeThumbnailJpeg(cut, out, w, h));
    EXPECT_TRUE(EncodeThumbnailJpeg(nullptr, 10, 10).empty());
    const std::vector<uint8_t> pixel(4, 0);
    EXPECT_TRUE(EncodeThumbnailJpeg(pixel.data(), 0, 1).empty());
}

}  // namespace
