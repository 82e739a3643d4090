// Thumbnail sizes in a cell, the DCT scale chosen for a size and screen, the
// embedded EXIF picture of the fast mode, and photos whose header lies.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/thumbnails/thumbnail_decoder.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// W, H, cw, rh and enlarge go to ThumbnailSize in that order; tw, th and scale are compared with
// the target's width, height and scale flag.
struct SizeCase {
    const char* name;
    uint32_t W, H;
    int cw, rh;
    bool enlarge;
    int tw, th;
    bool scale;
};

class ThumbnailSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSizeTable, SizeAndScaleRule) {
    const SizeCase& c = GetParam();
    const ThumbnailTarget t = ThumbnailSize(c.W, c.H, c.cw, c.rh, c.enlarge);
    EXPECT_EQ(t.width, c.tw);
    EXPECT_EQ(t.height, c.th);
    EXPECT_EQ(t.scale, c.scale);
}

// The rows fix exact numbers rather than one ratio: 4000x3000 in a 155x175 cell gets 145x104, not
// 145 times 3/4, while its portrait twin gets 108x145. A 145-wide photo is kept, a 150-wide one
// scaled. Any photo with pixels ends at least 1x1, as the strip, the needle and the 8x28 cell
// show; only zero width gives 0x0 unscaled.
INSTANTIATE_TEST_SUITE_P(Cells, ThumbnailSizeTable,
                         ::testing::Values(
                             // 155 x 175 cells: a 17-pixel scroll bar, 800 pixels, 5 a row.
                             SizeCase{"landscape_4000x3000", 4000, 3000, 155, 175, false, 145, 104, true},
                             SizeCase{"portrait_3000x4000", 3000, 4000, 155, 175, false, 108, 145, true},
                             SizeCase{"square_takes_portrait_rule", 1000, 1000, 155, 175, false, 145, 145, true},
                             SizeCase{"small_kept", 100, 80, 155, 175, false, 100, 80, false},
                             SizeCase{"small_enlarged", 100, 80, 155, 175, true, 145, 111, true},
                             SizeCase{"wider_than_cell_less_10", 150, 100, 155, 175, false, 145, 92, true},
                             SizeCase{"fits_with_10_to_spare", 145, 100, 155, 175, false, 145, 100, false},
                             SizeCase{"taller_than_row_less_10", 100, 166, 155, 175, false, 87, 145, true},
                             // 156 x 176 cells: the same window with a 14-pixel scroll bar.
                             SizeCase{"fusion_landscape", 4000, 3000, 156, 176, false, 146, 105, true},
                             SizeCase{"fusion_portrait", 3000, 4000, 156, 176, false, 109, 146, true},
                             SizeCase{"fusion_square", 1000, 1000, 156, 176, true, 146, 146, true},
                             // Degenerate sizes never give an empty thumbnail.
                             SizeCase{"panorama_strip", 10000, 50, 155, 175, false, 145, 1, true},
                             SizeCase{"needle", 50, 10000, 155, 175, false, 1, 145, true},
                             SizeCase{"cell_narrower_than_margin", 4000, 3000, 8, 28, false, 1, 1, true},
                             SizeCase{"minimum_cell", 4000, 3000, 32, 52, false, 22, 12, true},
                             SizeCase{"no_pixels", 0, 3000, 155, 175, false, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected numerator n is the smallest that makes both sides, scaled by n/8 and rounded up,
// reach the need. 4032 at 2/8 is 1008, enough for 1000 but not 1009, which takes 3; 2500 takes 5
// (2520, while 4/8 gives 2016); 1001/8 rounds up to 126, so 127 takes 2. Needs past the photo stop
// at 8.
TEST(ChooseDctScale, SmallestScaleThatCoversTheTarget) {
    struct Case {
        uint32_t W, H;
        int needW, needH, num;
    };
    const Case cases[] = {
        {4032, 3024, 145, 104, 1},  // 504 x 378 covers a 145-pixel cell
        {4032, 3024, 290, 208, 1},  // the same cell at device pixel ratio 2
        {4032, 3024, 1000, 750, 2},  // 1008 x 756
        {4032, 3024, 1009, 750, 3},  // one pixel more than 2/8 gives
        {4032, 3024, 2500, 1875, 5},  // one big column on a wide screen
        {4032, 3024, 4033, 3024, 8},  // never above full size
        {100, 80, 145, 111, 8},  // a small photo enlarged: decoded whole
        {1001, 1001, 126, 126, 1},  // 1/8 of 1001 rounds up to 126
        {1001, 1001, 127, 127, 2},   {2164, 1626, 146, 109, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " need " << c.needW << "x" << c.needH);
        EXPECT_EQ(ChooseDctScale(c.W, c.H, c.needW, c.needH), c.num);
    }
}

// A photo with an EXIF block holding Orientation and, when thumb is given, an
// embedded JPEG picture in IFD1.
Bytes PhotoWithExif(const Bytes& photo, uint16_t orientation, const Bytes& thumb = {}) {
    // The block is built twice because the thumbnail's offset depends on the block's own length. A
    // first build with offset 0 measures that length; the second changes only the offset value.
    auto build = [&](uint32_t offset) {
        ExifBuilder b;
        b.orientation(orientation);
        if (!thumb.empty()) {
            // One IFD1 tag carries the thumbnail's offset and the other its byte count, and
            // FindExifThumbnail follows them below.
            b.longValue(ExifBuilder::Ifd1, 0x0201, offset);
            b.longValue(ExifBuilder::Ifd1, 0x0202, static_cast<uint32_t>(thumb.size()));
        }
        return b.build();
    };
    Bytes app1 = build(0);
    if (!thumb.empty()) {
        // The 6 bytes before the TIFF header inside the block are taken off, and the thumbnail is
        // appended right after the block, so the offset lands on its first byte.
        app1 = build(static_cast<uint32_t>(app1.size() - 6));  // offsets count from the TIFF header
        app1.insert(app1.end(), thumb.begin(), thumb.end());
    }
    return WithExif(photo, app1);
}

// The first table's 155x175 cell, so a 4:3 photo's target here is 145x104; quality and device
// pixel ratio vary per call.
ThumbnailRequest Cell155(bool highQuality = true, double dpr = 1.0) {
    ThumbnailRequest r;
    r.colWidth = 155;
    r.rowHeight = 175;
    r.highQuality = highQuality;
    r.devicePixelRatio = dpr;
    return r;
}

// At ratio 1 the 145x104 target is met by 1/8 of 1600x1200, 200x150. At 1.5 it needs about
// 218x156, so 2/8 gives 400x300, as at ratio 2 (290x208); at 3 it needs 435x312, so 3/8 gives
// 600x450. The target stays landscape despite orientation 6.
TEST(DecodeThumbnail, DecodesAtTheChosenScaleWithSizeAndOrientationFromTheSameBytes) {
    const Bytes jpeg = PhotoWithExif(MakeJpeg({.width = 1600, .height = 1200}), 6);
    struct Case {
        double dpr;
        int scale, pw, ph;
    };
    for (const Case c :
         {Case{1.0, 1, 200, 150}, Case{1.5, 2, 400, 300}, Case{2.0, 2, 400, 300}, Case{3.0, 3, 600, 450}}) {
        SCOPED_TRACE(c.dpr);
        const ThumbnailPixels t = DecodeThumbnail(jpeg.data(), jpeg.size(), Cell155(true, c.dpr));
        ASSERT_EQ(t.status, ThumbnailStatus::Ok);
        EXPECT_EQ(t.width, 1600u);
        EXPECT_EQ(t.height, 1200u);
        EXPECT_EQ(t.orientation, 6);  // shown as stored: the pixels are not turned
        EXPECT_EQ(t.dctScale, c.scale);
        EXPECT_EQ(t.pixelWidth, c.pw);
        EXPECT_EQ(t.pixelHeight, c.ph);
        // The buffer holds four bytes per decoded pixel, sized by the scale's output, not by the
        // target.
        EXPECT_EQ(t.pixels.size(), size_t(c.pw) * c.ph * 4);
        EXPECT_EQ(t.target.width, 145);
        EXPECT_EQ(t.target.height, 104);
    }
}

// Each coding and sampling must decode in both modes to at least the target, report its coding,
// and report orientation 0 without an EXIF block.
TEST(DecodeThumbnail, EveryCodingAndSamplingDecodes) {
    struct Case {
        const char* name;
        JpegOptions options;
    };
    const Case cases[] = {
        {"progressive", {.width = 1200, .height = 900, .progressive = true}},
        {"grey", {.width = 640, .height = 480, .sampling = Sampling::Gray}},
        {"4:4:4 portrait", {.width = 480, .height = 640, .sampling = Sampling::S444}},
        {"4:2:2 odd size", {.width = 333, .height = 201, .sampling = Sampling::S422}},
        {"4:4:0", {.width = 640, .height = 480, .sampling = Sampling::S440}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = MakeJpeg(c.options);
        for (bool hq : {true, false}) {
            const ThumbnailPixels t = DecodeThumbnail(jpeg.data(), jpeg.size(), Cell155(hq));
            ASSERT_EQ(t.status, ThumbnailStatus::Ok);
            EXPECT_EQ(t.progressive, c.options.progressive);
            EXPECT_EQ(t.orientation, 0);
            EXPECT_GE(t.pixelWidth, t.target.width);
            EXPECT_GE(t.pixelHeight, t.target.height);
        }
    }
}

// A thread decodes photo after photo into the buffer its last thumbnail gave back:
// each picture must come out as a fresh decode gives it, whatever size came before,
// and a photo that fails leaves no pixels.
TEST(DecodeThumbnail, ReusedPixelsGiveTheSamePictures) {
    const Bytes photos[] = {
        MakeJpeg({.width = 1600, .height = 1200}),
        MakeJpeg({.width = 333, .height = 201, .sampling = Sampling::S422}),
        MakeJpeg({.width = 640, .height = 480, .sampling = Sampling::Gray}),
        MakeJpeg({.width = 1200, .height = 900, .progressive = true}),
        MakeJpeg({.width = 120, .height = 90}),
    };
    // Fresh decodes are the reference; two rounds make each photo, the first included, follow one
    // of another size into a recycled buffer.
    std::vector<ThumbnailPixels> fresh;
    for (const Bytes& p : photos) fresh.push_back(DecodeThumbnail(p.data(), p.size(), Cell155()));
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(photos); ++i) {
            SCOPED_TRACE(i);
            ThumbnailPixels t = DecodeThumbnail(photos[i].data(), photos[i].size(), Cell155());
            ASSERT_EQ(t.status, ThumbnailStatus::Ok);
            EXPECT_EQ(t.pixelWidth, fresh[i].pixelWidth);
            EXPECT_EQ(t.pixelHeight, fresh[i].pixelHeight);
            EXPECT_TRUE(t.pixels == fresh[i].pixels);
            // Hands the buffer back for the next decode to reuse; the moved-from vector is then
            // checked to be empty.
            RecycleThumbnailPixels(std::move(t.pixels));
            EXPECT_TRUE(t.pixels.empty());
        }
    const Bytes junk(4096, 0x5A);
    // A failing decode must give no pixels even with a recycled buffer waiting.
    const ThumbnailPixels broken = DecodeThumbnail(junk.data(), junk.size(), Cell155());
    EXPECT_NE(broken.status, ThumbnailStatus::Ok);
    EXPECT_TRUE(broken.pixels.empty());
}

// At 1/8 a baseline photo's picture comes from its DC coefficients alone; a
// photo cut short goes to the library, which shows what arrived. Either way it
// is the library's own picture of the file at 1/8.
TEST(DecodeThumbnail, BaselineAtOneEighthIsTheLibrarysPictureWholeOrCut) {
    const Bytes whole = MakeJpeg({.width = 1600, .height = 1200, .seed = 8});
    // Both the whole file and its first two thirds must pick 1/8 and equal TurboJPEG's own 200x150
    // BGRX decode of the same bytes, byte for byte.
    for (size_t keep : {whole.size(), whole.size() * 2 / 3}) {
        SCOPED_TRACE(keep);
        const ThumbnailPixels t = DecodeThumbnail(whole.data(), keep, Cell155());
        ASSERT_EQ(t.status, ThumbnailStatus::Ok);
        ASSERT_EQ(t.dctScale, 1);
        ASSERT_EQ(t.pixelWidth, 200);
        ASSERT_EQ(t.pixelHeight, 150);
        std::vector<uint8_t> library(size_t(200) * 150 * 4);
        tjhandle h = tjInitDecompress();
        // Asking 200x150 makes TurboJPEG choose its 1/8 scale, and pitch 0 means tightly packed
        // rows. A cut file only draws a warning, which is accepted.
        const int r = tjDecompress2(h, whole.data(), keep, library.data(), 200, 0, 150, TJPF_BGRX, 0);
        EXPECT_TRUE(r == 0 || tjGetErrorCode(h) == TJERR_WARNING);
        tjDestroy(h);
        EXPECT_TRUE(t.pixels == library);
    }
}

// At 1/8 a progressive photo is decoded from its first scans only; the picture
// must be the one the same coefficients give when stored baseline.
TEST(DecodeThumbnail, ProgressiveAtOneEighthMatchesTheBaselinePicture) {
    for (Sampling sampling :
         {Sampling::S420, Sampling::S422, Sampling::S444, Sampling::Gray, Sampling::S440, Sampling::S411}) {
        SCOPED_TRACE(int(sampling));
        const Bytes base = MakeJpeg({.width = 1203, .height = 805, .sampling = sampling, .seed = 5});
        const Bytes prog =
            MakeJpeg({.width = 1203, .height = 805, .sampling = sampling, .progressive = true, .seed = 5});
        const ThumbnailPixels a = DecodeThumbnail(base.data(), base.size(), Cell155());
        const ThumbnailPixels b = DecodeThumbnail(prog.data(), prog.size(), Cell155());
        ASSERT_EQ(a.status, ThumbnailStatus::Ok);
        ASSERT_EQ(b.status, ThumbnailStatus::Ok);
        EXPECT_TRUE(b.progressive);
        EXPECT_EQ(b.dctScale, 1);
        ASSERT_EQ(a.pixelWidth, b.pixelWidth);
        ASSERT_EQ(a.pixelHeight, b.pixelHeight);
        int worst = 0;
        // Every byte is compared, the fourth included; the largest difference must be 0.
        for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
        EXPECT_EQ(worst, 0);
    }
    // Cut short after the first scans: what arrived still makes a picture or a clean refusal.
    const Bytes prog = MakeJpeg({.width = 800, .height = 600, .progressive = true});
    // Cut at a tenth, a third and two bytes short, a decode may refuse; if it succeeds, its buffer
    // must match its reported size.
    for (size_t keep : {prog.size() / 10, prog.size() / 3, prog.size() - 2}) {
        const ThumbnailPixels t = DecodeThumbnail(prog.data(), keep, Cell155());
        if (t.status == ThumbnailStatus::Ok) {
            EXPECT_EQ(t.pixels.size(), size_t(t.pixelWidth) * t.pixelHeight * 4);
        }
    }
}

// A thread decodes each progressive photo into the memory the one before it
// used: nothing of that photo may show in the next, whatever their sizes.
TEST(DecodeThumbnail, ProgressivePhotosInARowEachGiveTheirOwnPicture) {
    // larger is decoded first to leave the biggest memory behind, and other, the same frame with
    // other content, just before prog. Leftover coefficients would land where prog's go and change
    // its picture.
    const Bytes larger =
        MakeJpeg({.width = 1600, .height = 1200, .sampling = Sampling::S444, .progressive = true, .seed = 9});
    for (Sampling sampling : {Sampling::S420, Sampling::S444, Sampling::Gray, Sampling::S411}) {
        SCOPED_TRACE(int(sampling));
        const Bytes base = MakeJpeg({.width = 1203, .height = 805, .sampling = sampling, .seed = 4});
        const Bytes prog =
            MakeJpeg({.width = 1203, .height = 805, .sampling = sampling, .progressive = true, .seed = 4});
        // The same frame with other content: its coefficients lie exactly where this one's will.
        const Bytes other =
            MakeJpeg({.width = 1203, .height = 805, .sampling = sampling, .progressive = true, .seed = 77});
        const ThumbnailPixels a = DecodeThumbnail(base.data(), base.size(), Cell155());
        ASSERT_EQ(DecodeThumbnail(larger.data(), larger.size(), Cell155()).status, ThumbnailStatus::Ok);
        ASSERT_EQ(DecodeThumbnail(other.data(), other.size(), Cell155()).status, ThumbnailStatus::Ok);
        const ThumbnailPixels b = DecodeThumbnail(prog.data(), prog.size(), Cell155());
        ASSERT_EQ(a.status, ThumbnailStatus::Ok);
        ASSERT_EQ(b.status, ThumbnailStatus::Ok);
        ASSERT_EQ(a.pixels.size(), b.pixels.size());
        EXPECT_TRUE(a.pixels == b.pixels);
        // A damaged one between two good ones leaves nothing behind either.
        Bytes cut = larger;
        cut.resize(cut.size() / 4);
        (void)DecodeThumbnail(cut.data(), cut.size(), Cell155());
        const ThumbnailPixels c = DecodeThumbnail(prog.data(), prog.size(), Cell155());
        ASSERT_EQ(c.status, ThumbnailStatus::Ok);
        EXPECT_TRUE(a.pixels == c.pixels);
    }
    // After the kept memory is released, decoding must still work.
    ReleaseThumbnailDecodeMemory();
    const ThumbnailPixels again = DecodeThumbnail(larger.data(), larger.size(), Cell155());
    EXPECT_EQ(again.status, ThumbnailStatus::Ok);
}

TEST(DecodeThumbnail, LowQualityTakesTheEmbeddedPictureOnlyWhenItFits) {
    const Bytes photo = MakeJpeg({.width = 1600, .height = 1200, .seed = 3});
    struct Case {
        const char* name;
        int tw, th;
        bool highQuality, allowExif, expectEmbedded;
    };
    // Only 160x120 has the photo's 4:3 shape and covers the 145x104 target; 120x160 and 160x90
    // differ in shape, and 40x30 is too small. Even 160x120 is skipped in high quality or when not
    // allowed.
    const Case cases[] = {
        {"same proportions", 160, 120, false, true, true},
        {"turned since (3:4 for a 4:3 photo)", 120, 160, false, true, false},
        {"letterboxed 16:9", 160, 90, false, true, false},
        {"tiny", 40, 30, false, true, false},
        {"high quality never", 160, 120, true, true, false},
        {"not after a transform", 160, 120, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes thumb = MakeJpeg({.width = c.tw, .height = c.th, .seed = 9});
        const Bytes jpeg = PhotoWithExif(photo, 1, thumb);
        const ByteRange r = FindExifThumbnail(jpeg.data(), jpeg.size());
        // Confirms the thumbnail sits where FindExifThumbnail points before DecodeThumbnail may
        // use it.
        ASSERT_EQ(r.length, thumb.size());
        EXPECT_EQ(0, std::memcmp(jpeg.data() + r.offset, thumb.data(), thumb.size()));
        ThumbnailRequest req = Cell155(c.highQuality);
        req.allowExifThumbnail = c.allowExif;
        const ThumbnailPixels t = DecodeThumbnail(jpeg.data(), jpeg.size(), req);
        ASSERT_EQ(t.status, ThumbnailStatus::Ok);
        EXPECT_EQ(t.fromExifThumbnail, c.expectEmbedded);
        EXPECT_EQ(t.width, 1600u);  // the photo's size either way
        EXPECT_EQ(t.height, 1200u);
        // Otherwise the main picture decodes at 1/8: 1600 / 8 = 200 wide.
        if (c.expectEmbedded) EXPECT_EQ(t.pixelWidth, c.tw);
        else EXPECT_EQ(t.pixelWidth, 200);  // the main picture at 1/8
    }
}

TEST(FindExifThumbnail, OffsetsOutsideTheBlockAreIgnored) {
    const Bytes photo = MakeJpeg({.width = 64, .height = 48});
    ExifBuilder b;
    // The offset points far beyond the block, so FindExifThumbnail must report no thumbnail.
    b.longValue(ExifBuilder::Ifd1, 0x0201, 0xFFFFFF00u).longValue(ExifBuilder::Ifd1, 0x0202, 0x200u);
    const Bytes jpeg = WithExif(photo, b.build());
    EXPECT_EQ(FindExifThumbnail(jpeg.data(), jpeg.size()).length, 0u);
    EXPECT_EQ(FindExifThumbnail(photo.data(), photo.size()).length, 0u);  // no EXIF block at all
}

// Sets the frame header's height and width.
Bytes WithFrameSize(Bytes jpeg, uint16_t w, uint16_t h) {
    // Starts after the two-byte start marker and stops at the first baseline or progressive frame
    // header. Height and width sit big-endian five to eight bytes after its marker, and i + 9 <
    // size keeps those bytes in range.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = h >> 8, jpeg[i + 6] = h & 0xFF, jpeg[i + 7] = w >> 8, jpeg[i + 8] = w & 0xFF;
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(DecodeThumbnail, HostileHeadersAreRefusedBeforeAnyPixelIsDecoded) {
    // The header claims side x side pixels over 64x48 data. Both modes must answer TooLarge with
    // the claimed width and a pixel vector that never got capacity.
    for (uint16_t side : {uint16_t(65535), uint16_t(60000), uint16_t(17321)}) {
        SCOPED_TRACE(side);
        const Bytes huge = WithFrameSize(MakeJpeg({.width = 64, .height = 48}), side, side);
        for (bool hq : {true, false}) {
            const ThumbnailPixels t = DecodeThumbnail(huge.data(), huge.size(), Cell155(hq));
            EXPECT_EQ(t.status, ThumbnailStatus::TooLarge);
            EXPECT_EQ(t.width, side);
            EXPECT_EQ(t.pixels.capacity(), 0u);
        }
    }
    // Just inside the budget the header is believed, and the cut-short data
    // still decodes (to grey) at 1/8.
    {
        ThumbnailRequest r = Cell155();
        const Bytes big = WithFrameSize(MakeJpeg({.width = 64, .height = 48}), 8000, 6000);
        const ThumbnailPixels t = DecodeThumbnail(big.data(), big.size(), r);
        // Only TooLarge is ruled out here; any other status passes.
        EXPECT_NE(t.status, ThumbnailStatus::TooLarge);
    }
    // Progressive photos keep the whole frame's coefficients: a smaller budget.
    ThumbnailRequest tight = Cell155();
    // With progressiveBudget at 1000 a 64x48 progressive photo is refused while the baseline one
    // decodes, so each coding meets its own limit.
    tight.progressiveBudget = 1000;
    const Bytes prog = MakeJpeg({.width = 64, .height = 48, .progressive = true});
    const Bytes base = MakeJpeg({.width = 64, .height = 48});
    EXPECT_EQ(DecodeThumbnail(prog.data(), prog.size(), tight).status, ThumbnailStatus::TooLarge);
    EXPECT_EQ(DecodeThumbnail(base.data(), base.size(), tight).status, ThumbnailStatus::Ok);
}

TEST(DecodeThumbnail, MissingAndBrokenFiles) {
    TempDir dir;
    // Through the path form a missing file is Missing, while text, an empty file and a folder are
    // Unreadable.
    EXPECT_EQ(DecodeThumbnail((dir / "absent.jpg").string(), Cell155()).status, ThumbnailStatus::Missing);
    WriteFileBytes(dir / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(DecodeThumbnail((dir / "text.jpg").string(), Cell155()).status, ThumbnailStatus::Unreadable);
    WriteFileBytes(dir / "empty.jpg", Bytes{});
    EXPECT_EQ(DecodeThumbnail((dir / "empty.jpg").string(), Cell155()).status, ThumbnailStatus::Unreadable);
    EXPECT_EQ(DecodeThumbnail(dir.path().string(), Cell155()).status, ThumbnailStatus::Unreadable);  // a folder
    const Bytes jpeg = MakeJpeg({.width = 320, .height = 240});
    WriteFileBytes(dir / "ok.jpg", jpeg);
    const ThumbnailPixels t = DecodeThumbnail((dir / "ok.jpg").string(), Cell155());
    EXPECT_EQ(t.status, ThumbnailStatus::Ok);
    EXPECT_EQ(t.width, 320u);
}

// Headers the library only warns about: other viewers show these photos, and
// their pictures are those of the same photos with clean headers.
TEST(DecodeThumbnail, HeadersTheLibraryOnlyWarnsAboutShowTheirPicture) {
    // 1600x1200 decodes scaled and 120x90, below the target, decodes whole. With each of three
    // quirks, in both modes, the pixels must match the clean file's exactly.
    for (const auto& [w, h] : {std::pair{1600, 1200}, std::pair{120, 90}})
        for (HeaderQuirk quirk :
             {HeaderQuirk::StrayByteBeforeTables, HeaderQuirk::JfifVersion2, HeaderQuirk::AdobeTransform2}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << ", quirk " << int(quirk));
            const Bytes clean = MakeJpeg({.width = w, .height = h, .seed = 6});
            const Bytes quirky = WithHeaderQuirk(clean, quirk);
            for (bool hq : {true, false}) {
                const ThumbnailPixels a = DecodeThumbnail(clean.data(), clean.size(), Cell155(hq));
                const ThumbnailPixels b = DecodeThumbnail(quirky.data(), quirky.size(), Cell155(hq));
                ASSERT_EQ(b.status, ThumbnailStatus::Ok);
                EXPECT_EQ(b.width, uint32_t(w));
                EXPECT_EQ(b.height, uint32_t(h));
                EXPECT_EQ(b.pixelWidth, a.pixelWidth);
                EXPECT_EQ(b.pixelHeight, a.pixelHeight);
                EXPECT_TRUE(a.pixels == b.pixels);
            }
        }
}

// Colour samplings TurboJPEG has no name for show like the others, baseline
// or progressive; at 1/8 both codings give one picture.
TEST(DecodeThumbnail, UnnamedColourSamplingsDecode) {
    // Each inner list gives one component's horizontal and vertical factors. The first six raise
    // only luma, the seventh makes it 1x4, and the last gives the two chroma components different
    // factors.
    const std::vector<std::vector<Factors>> samplings = {
        {{4, 2}, {1, 1}, {1, 1}}, {{2, 4}, {1, 1}, {1, 1}}, {{3, 1}, {1, 1}, {1, 1}}, {{1, 3}, {1, 1}, {1, 1}},
        {{3, 2}, {1, 1}, {1, 1}}, {{2, 3}, {1, 1}, {1, 1}}, {{1, 4}, {1, 1}, {1, 1}}, {{2, 2}, {1, 2}, {2, 1}},
    };
    for (const auto& factors : samplings)
        for (const auto& [w, h] : {std::pair{97, 61}, std::pair{1203, 805}}) {
            SCOPED_TRACE(testing::Message() << factors[0].h << "x" << factors[0].v << " " << factors[1].h << "x"
                                            << factors[1].v << ", " << w << " x " << h);
            const Bytes base = MakeJpegSampled(w, h, factors, false, 3);
            const Bytes prog = MakeJpegSampled(w, h, factors, true, 3);
            for (bool hq : {true, false}) {
                const ThumbnailPixels a = DecodeThumbnail(base.data(), base.size(), Cell155(hq));
                const ThumbnailPixels b = DecodeThumbnail(prog.data(), prog.size(), Cell155(hq));
                ASSERT_EQ(a.status, ThumbnailStatus::Ok);
                ASSERT_EQ(b.status, ThumbnailStatus::Ok);
                EXPECT_EQ(a.width, uint32_t(w));
                EXPECT_GE(a.pixelWidth, a.target.width);
                EXPECT_GE(a.pixelHeight, a.target.height);
                EXPECT_EQ(a.pixelWidth, b.pixelWidth);
                EXPECT_EQ(a.pixelHeight, b.pixelHeight);
                // Pixels are compared only at high quality and 1/8, where the progressive test
                // above holds the two codings exact; otherwise only sizes must agree.
                if (hq && a.dctScale == 1) {
                    EXPECT_TRUE(a.pixels == b.pixels);
                }
            }
        }
}

// A file with a frame header but no compressed picture is unreadable, not a
// grey field; a picture cut short after its first bytes still shows what came.
TEST(DecodeThumbnail, AFileWithoutImageDataIsUnreadable) {
    const Bytes base = MakeJpeg({.width = 320, .height = 240});
    const Bytes prog = MakeJpeg({.width = 320, .height = 240, .progressive = true});
    // Returns the first scan header's offset and where its compressed data begins: the marker's
    // two bytes plus the segment length read big-endian from the next two.
    auto scanDataAt = [](const Bytes& j) {
        const uint8_t sos[] = {0xFF, 0xDA};
        const size_t at = size_t(std::search(j.begin(), j.end(), std::begin(sos), std::end(sos)) - j.begin());
        return std::pair{at, at + 2 + (size_t(j[at + 2]) << 8 | j[at + 3])};
    };
    const auto [sos, data] = scanDataAt(base);
    const auto [progSos, progData] = scanDataAt(prog);
    auto join = [](const Bytes& j, size_t keep, Bytes tail) {
        Bytes out(j.begin(), j.begin() + std::ptrdiff_t(keep));
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool shown;
    };
    // Headers alone, a scan header with nothing after it, and an empty first progressive scan must
    // be Unreadable; 64 compressed bytes are enough to show.
    const Case cases[] = {
        {"frame, then the end marker", join(base, sos, {0xFF, 0xD9}), false},
        {"scan header, then the end marker", join(base, data, {0xFF, 0xD9}), false},
        {"scan header, then the end of the file", join(base, data, {}), false},
        {"progressive, its first scan empty", join(prog, progData, {0xFF, 0xD9}), false},
        {"cut after the first compressed bytes", join(base, data + 64, {}), true},
    };
    for (const Case& c : cases)
        for (bool hq : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (hq ? ", high quality" : ", low quality"));
            const ThumbnailPixels t = DecodeThumbnail(c.bytes.data(), c.bytes.size(), Cell155(hq));
            EXPECT_EQ(t.status, c.shown ? ThumbnailStatus::Ok : ThumbnailStatus::Unreadable);
            // Pixels exist exactly when the status is Ok.
            EXPECT_EQ(t.pixels.empty(), !c.shown);
        }
}

TEST(DecodeThumbnailReal, EveryCameraPhotoWithItsOrientation) {
    ORVEX_REQUIRE_TESTDATA(data);
    int decoded = 0;
    for (const auto& f : fs::directory_iterator(data / "cameras")) {
        SCOPED_TRACE(f.path().filename().string());
        const ThumbnailPixels t = DecodeThumbnail(f.path().string(), Cell155());
        ASSERT_EQ(t.status, ThumbnailStatus::Ok);
        // Each camera file must decode with the orientation and size that the separate metadata
        // readers report.
        EXPECT_EQ(t.orientation, TagValue(ReadFileOrientation(f.path())));
        const ImageMetadata m = ReadImageMetadata(f.path());
        EXPECT_EQ(t.width, m.width);
        EXPECT_EQ(t.height, m.height);
        ++decoded;
    }
    // More than 20 files, so an empty or missing folder cannot pass by decoding nothing.
    EXPECT_GT(decoded, 20);
    const ThumbnailPixels huge = DecodeThumbnail((data / "malformed" / "max_size.jpg").string(), Cell155());
    EXPECT_EQ(huge.status, ThumbnailStatus::TooLarge);
    // CMYK is turned into colours; arithmetic coding and restart markers decode.
    for (const char* name : {"jpg-cmyk-1.jpg", "testimgari.jpg", "restarts.jpg"}) {
        const ThumbnailPixels t = DecodeThumbnail((data / "unusual" / name).string(), Cell155());
        EXPECT_EQ(t.status, ThumbnailStatus::Ok) << name;
    }
    // These malformed files may fail with any status but Ok.
    for (const char* name : {"empty.jpg", "jpg-size-6x6.jpg", "missing-sof.jpg", "null_height.jpg"})
        EXPECT_NE(DecodeThumbnail((data / "malformed" / name).string(), Cell155()).status, ThumbnailStatus::Ok) << name;
}

}  // namespace
