// The picture a baseline photo gives at 1/8 from its DC coefficients alone
// must be the library's own picture at 1/8, byte for byte, however the file
// was coded; and a file it cannot take must be refused, never half-decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <csetjmp>
#include <cstdio>
#include <turbojpeg.h>

#include <jpeglib.h>

#include "core/thumbnails/baseline_eighth.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/thumbnails/thumbnail_decoder.h"

using namespace orvex;
using namespace orvex::test;

namespace {

struct Picture {
    bool ok = false;
    std::string warning;  // the library's, for a picture it made of damaged data
    int width = 0, height = 0;
    std::vector<uint8_t> bgrx;
};

// The library's picture at exactly 1/8 (TurboJPEG would pick a larger scale
// for a picture of a few pixels); ok is false when it refuses the file.
struct LibraryError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    std::string* warning;
};

Picture Library(const Bytes& jpeg) {
    Picture p;
    jpeg_decompress_struct cinfo{};
    LibraryError err{};
    err.warning = &p.warning;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<LibraryError*>(c->err)->jump, 1); };
    err.pub.emit_message = [](j_common_ptr c, int level) {
        if (level >= 0) return;
        char text[JMSG_LENGTH_MAX];
        (*c->err->format_message)(c, text);
        *reinterpret_cast<LibraryError*>(c->err)->warning = text;
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Picture{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    p.width = static_cast<int>(cinfo.output_width);
    p.height = static_cast<int>(cinfo.output_height);
    p.bgrx.assign(size_t(p.width) * p.height * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.bgrx.data() + size_t(cinfo.output_scanline) * p.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    p.ok = true;
    return p;
}

Picture Ours(const Bytes& jpeg, BaselineColour colour) {
    Picture p;
    p.ok = DecodeBaselineEighth(jpeg.data(), jpeg.size(), colour, kThumbnailPixelBudget, p.bgrx, p.width, p.height);
    return p;
}

BaselineColour ColourOf(Sampling s) { return s == Sampling::Gray ? BaselineColour::Gray : BaselineColour::YCbCr; }

void ExpectSamePicture(const Picture& ours, const Picture& library) {
    ASSERT_TRUE(ours.ok);
    ASSERT_TRUE(library.ok);
    ASSERT_EQ(ours.width, library.width);
    ASSERT_EQ(ours.height, library.height);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < ours.bgrx.size(); ++i)
        if (ours.bgrx[i] != library.bgrx[i] && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at pixel " << first / 4 << " (x " << first / 4 % size_t(ours.width) << ", y "
                          << first / 4 / size_t(ours.width) << ") byte " << first % 4 << ": " << int(ours.bgrx[first])
                          << " against " << int(library.bgrx[first]);
}

}  // namespace

// Every sampling cameras use, sizes that do and do not fill their last
// blocks, and qualities whose codes run from short to the longest.
TEST(BaselineEighth, EverySamplingSizeAndQualityGivesTheLibrarysPicture) {
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 9}, {8, 8}, {16, 16}, {17, 33}, {333, 257}, {1203, 805}};
    for (Sampling sampling :
         {Sampling::S444, Sampling::S422, Sampling::S420, Sampling::Gray, Sampling::S440, Sampling::S411})
        for (const auto& [w, h] : sizes)
            for (int quality : {50, 95, 100}) {
                SCOPED_TRACE(testing::Message()
                             << "sampling " << int(sampling) << ", " << w << " x " << h << ", quality " << quality);
                const Bytes jpeg = MakeJpeg(
                    {.width = w, .height = h, .sampling = sampling, .quality = quality, .seed = unsigned(w + quality)});
                ExpectSamePicture(Ours(jpeg, ColourOf(sampling)), Library(jpeg));
            }
}

// Restart markers (one MCU apart up to whole rows) and tables fitted to the
// photo change the coding, not the picture.
TEST(BaselineEighth, RestartMarkersAndFittedTablesGiveTheSamePicture) {
    for (Sampling sampling : {Sampling::S420, Sampling::S422, Sampling::Gray, Sampling::S444}) {
        const Bytes plain = MakeJpeg({.width = 517, .height = 389, .sampling = sampling, .quality = 92, .seed = 3});
        const Picture expected = Library(plain);
        for (const Recoding& how :
             {Recoding{1, false}, Recoding{7, false}, Recoding{33, true}, Recoding{0, true}, Recoding{4000, false}}) {
            SCOPED_TRACE(testing::Message() << "sampling " << int(sampling) << ", restart every " << how.restartMcus
                                            << (how.optimize ? ", fitted tables" : ""));
            const Bytes recoded = RecodeJpeg(plain, how);
            ExpectSamePicture(Ours(recoded, ColourOf(sampling)), expected);
        }
    }
}

// Colour samplings TurboJPEG has no name for (djpeg and the library itself
// decode them): the picture is the library's, and the thumbnail too.
TEST(BaselineEighth, UnnamedColourSamplingsGiveTheLibrarysPicture) {
    const std::vector<std::vector<Factors>> samplings = {
        {{4, 2}, {1, 1}, {1, 1}}, {{2, 4}, {1, 1}, {1, 1}}, {{3, 1}, {1, 1}, {1, 1}}, {{1, 3}, {1, 1}, {1, 1}},
        {{3, 2}, {1, 1}, {1, 1}}, {{2, 3}, {1, 1}, {1, 1}}, {{1, 4}, {1, 1}, {1, 1}}, {{2, 2}, {1, 2}, {2, 1}},
        {{2, 1}, {1, 1}, {2, 1}}, {{4, 1}, {2, 1}, {1, 1}},
    };
    for (const auto& factors : samplings)
        for (const auto& [w, h] : {std::pair{61, 45}, std::pair{1203, 805}}) {
            SCOPED_TRACE(testing::Message()
                         << factors[0].h << "x" << factors[0].v << " " << factors[1].h << "x" << factors[1].v << " "
                         << factors[2].h << "x" << factors[2].v << ", " << w << " x " << h);
            const Bytes jpeg = MakeJpegSampled(w, h, factors, false, unsigned(w));
            const Picture library = Library(jpeg);
            ASSERT_TRUE(library.ok);
            const Picture ours = Ours(jpeg, BaselineColour::YCbCr);
            if (ours.ok) ExpectSamePicture(ours, library);
            ThumbnailRequest cell;
            cell.colWidth = 155;
            cell.rowHeight = 175;
            const ThumbnailPixels t = DecodeThumbnail(jpeg.data(), jpeg.size(), cell);
            ASSERT_EQ(t.status, ThumbnailStatus::Ok);
            if (t.dctScale == 1) {
                Picture shown{true, "", t.pixelWidth, t.pixelHeight, t.pixels};
                ExpectSamePicture(shown, library);
            }
        }
}

// Colour blocks whose 2 x 2 samples lie beyond +-512 of mid-grey: there the
// library's C transform wraps round and its SIMD one saturates. Whichever this
// machine's library runs, the thumbnail is its picture; blocks within the
// range stay with the fast decoder.
TEST(BaselineEighth, ColourBeyondTheRangeIsThisMachinesLibraryPicture) {
    struct Case {
        const char* name;
        int dc, at, value;  // the first blue-difference block, in steps of 3: its DC, one AC value at row-major `at`
        bool fast;  // the fast decoder takes it
    };
    const Case cases[] = {
        {"far above white", 966, 1, 966, false},
        {"far below black", -966, 8, -966, false},
        {"above white across", 966, 9, 966, false},
        {"within the range", 666, 1, 333, true},
        {"flat", 966, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wide enough for the thumbnail to be made at 1/8.
        const Bytes jpeg =
            JpegFromCoefficients(2000, 16, {{2, 2}, {1, 1}, {1, 1}}, 3, [&](int comp, int bx, int by, int16_t* b) {
                if (comp != 1 || bx != 0 || by != 0) return;
                b[0] = static_cast<int16_t>(c.dc);
                if (c.at) b[c.at] = static_cast<int16_t>(c.value);
            });
        const Picture library = Library(jpeg);
        ASSERT_TRUE(library.ok);
        const Picture ours = Ours(jpeg, BaselineColour::YCbCr);
        EXPECT_EQ(ours.ok, c.fast);
        if (ours.ok) ExpectSamePicture(ours, library);
        ThumbnailRequest cell;
        const ThumbnailPixels t = DecodeThumbnail(jpeg.data(), jpeg.size(), cell);
        ASSERT_EQ(t.status, ThumbnailStatus::Ok);
        ASSERT_EQ(t.dctScale, 1);
        ExpectSamePicture(Picture{true, "", t.pixelWidth, t.pixelHeight, t.pixels}, library);
    }
}

// Files of another coding or colour are refused, for the library to decode.
TEST(BaselineEighth, OtherCodingsAndColoursAreRefused) {
    const Bytes baseline = MakeJpeg({.width = 64, .height = 48});
    EXPECT_TRUE(Ours(baseline, BaselineColour::YCbCr).ok);
    EXPECT_FALSE(Ours(baseline, BaselineColour::Gray).ok) << "three components are not grey";
    EXPECT_FALSE(Ours(MakeJpeg({.width = 64, .height = 48, .progressive = true}), BaselineColour::YCbCr).ok);
    EXPECT_FALSE(Ours(MakeJpeg({.width = 64, .height = 48, .sampling = Sampling::Gray}), BaselineColour::YCbCr).ok);
    EXPECT_FALSE(Ours(Bytes{}, BaselineColour::YCbCr).ok);
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    EXPECT_FALSE(
        DecodeBaselineEighth(baseline.data(), baseline.size(), BaselineColour::YCbCr, 64 * 48 - 1, pixels, w, h))
        << "larger than the budget";
    EXPECT_FALSE(Ours(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, BaselineColour::YCbCr).ok);
    // Tables with more codes than their lengths hold, or the all-ones code.
    const uint8_t dhtMarker[] = {0xFF, 0xC4};
    const size_t dht = size_t(
        std::search(baseline.begin(), baseline.end(), std::begin(dhtMarker), std::end(dhtMarker)) - baseline.begin());
    ASSERT_LT(dht + 21, baseline.size());
    for (int moved : {2, 3}) {
        Bytes bad = baseline;
        uint8_t* counts = &bad[dht + 5];  // after the marker, the length and the class byte
        ASSERT_GE(counts[2], moved);
        counts[0] = static_cast<uint8_t>(counts[0] + moved);  // the same count of values in all
        counts[2] = static_cast<uint8_t>(counts[2] - moved);
        EXPECT_FALSE(Ours(bad, BaselineColour::YCbCr).ok) << moved << " codes of one bit";
    }
    // Restart markers out of their order.
    Bytes swapped = RecodeJpeg(MakeJpeg({.width = 256, .height = 256, .seed = 9}), {4, false});
    std::vector<size_t> markers;
    for (size_t i = 0; i + 1 < swapped.size(); ++i)
        if (swapped[i] == 0xFF && swapped[i + 1] >= 0xD0 && swapped[i + 1] <= 0xD7) markers.push_back(i + 1);
    ASSERT_GE(markers.size(), 2u);
    std::swap(swapped[markers[0]], swapped[markers[1]]);
    EXPECT_FALSE(Ours(swapped, BaselineColour::YCbCr).ok);
}

// A photo cut short is refused at every length, and a damaged one is either
// refused or decoded exactly as the library decodes it without complaint.
TEST(BaselineEighth, DamagedOrCutDataAreRefusedOrDecodedAsTheLibraryDoes) {
    for (const Recoding& how : {Recoding{0, false}, Recoding{5, true}}) {
        const Bytes whole = RecodeJpeg(MakeJpeg({.width = 301, .height = 203, .quality = 90, .seed = 4}), how);
        for (size_t keep = 0; keep + 2 < whole.size(); keep += 97) {
            const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
            EXPECT_FALSE(Ours(cut, BaselineColour::YCbCr).ok) << "kept " << keep << " of " << whole.size();
        }
        std::mt19937 rng(11);
        int refused = 0, decoded = 0;
        for (int trial = 0; trial < 400; ++trial) {
            Bytes damaged = whole;
            const size_t at = 700 + rng() % (whole.size() - 702);
            damaged[at] = static_cast<uint8_t>(rng());
            const Picture ours = Ours(damaged, BaselineColour::YCbCr);
            if (!ours.ok) {
                ++refused;
                continue;
            }
            ++decoded;
            const Picture library = Library(damaged);
            SCOPED_TRACE(testing::Message() << "byte " << at << " set to " << int(damaged[at]));
            ExpectSamePicture(ours, library);
            if (!library.warning.empty()) {
                // Damage that ends a block early leaves bytes over before the
                // end marker: the library says so and shows the same picture.
                EXPECT_NE(library.warning.find("extraneous bytes"), std::string::npos) << library.warning;
            }
        }
        EXPECT_GT(refused, 0);
        EXPECT_GT(decoded, 0);
    }
}

// Every real photo beside the checkout that is not progressive is taken, and
// gives the library's picture.
TEST(BaselineEighthReal, EveryCameraPhotoGivesTheLibrarysPicture) {
    ORVEX_REQUIRE_TESTDATA(data);
    int decoded = 0;
    for (const char* folder : {"cameras", "mpf", "orientation"}) {
        if (!fs::is_directory(data / folder)) continue;
        for (const auto& entry : fs::directory_iterator(data / folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".jpg" && ext != ".JPG" && ext != ".jpeg") continue;
            SCOPED_TRACE(entry.path().filename().string());
            const Bytes jpeg = ReadFileBytes(entry.path());
            tjhandle h = tjInitDecompress();
            int w = 0, ht = 0, ss = 0, cs = -1;
            const bool header = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &ht, &ss, &cs) == 0;
            tjDestroy(h);
            if (!header || (cs != TJCS_YCbCr && cs != TJCS_GRAY)) continue;
            const Picture ours = Ours(jpeg, cs == TJCS_GRAY ? BaselineColour::Gray : BaselineColour::YCbCr);
            if (ReadImageMetadata(entry.path().string()).progressive) {
                EXPECT_FALSE(ours.ok);  // the library's to decode
                continue;
            }
            ExpectSamePicture(ours, Library(jpeg));
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 10);
}
