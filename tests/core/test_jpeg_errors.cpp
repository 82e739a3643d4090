// The libjpeg error manager that returns: each warning rule on damaged data,
// the library's errors and the caller's own reasons, and the rule each user
// of the library keeps.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "core/jpeg/coefficient_turn.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/listed_image_turn.h"
#include "core/thumbnails/thumbnail_decoder.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// The photo cut short in its compressed data: the library warns
// ("Premature end of JPEG file") and fills the rest in.
Bytes CutShort(const Bytes& jpeg) {
    return Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 6 / 10));
}

struct Outcome {
    bool finished = false;
    bool warned = false;
    JpegStop stop = JpegStop::None;
    int code = 0;
    std::string message;
};

// The two warnings of data cut short: the end of the file, then the marker put in its place.
bool CutShortOnly(int code) { return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER; }

void StopAtSecondRow(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline >= 2) FailJpeg(cinfo, "enough rows");
}

// Decodes the whole picture under the given rule, as the library's users do.
Outcome Decode(const Bytes& jpeg, JpegWarnings rule, bool (*passes)(int) = nullptr, bool stopEarly = false) {
    Outcome o;
    jpeg_decompress_struct cinfo;
    JpegErrors errors(rule);
    errors.passes = passes;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = StopAtSecondRow;
    JSAMPLE row[4096 * 3];
    cinfo.err = errors.install();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        o.stop = errors.stop;
        o.code = errors.code;
        o.message = errors.message;
        o.warned = errors.warned;
        return o;
    }
    jpeg_create_decompress(&cinfo);
    if (stopEarly) cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    o.finished = true;
    o.warned = errors.warned;
    return o;
}

}  // namespace

TEST(JpegErrors, EachWarningRuleOnDataCutShort) {
    const Bytes cut = CutShort(MakeJpeg({.width = 256, .height = 192}));
    struct Case {
        const char* rule;
        JpegWarnings warnings;
        bool (*passes)(int);
        bool finished, warned;
    } cases[] = {
        {"ignore", JpegWarnings::Ignore, nullptr, true, false},
        {"note", JpegWarnings::Note, nullptr, true, true},
        {"fail", JpegWarnings::Fail, nullptr, false, false},
        {"fail, but this warning passes", JpegWarnings::Fail, CutShortOnly, true, true},
    };
    for (const Case& c : cases) {
        const Outcome o = Decode(cut, c.warnings, c.passes);
        EXPECT_EQ(o.finished, c.finished) << c.rule;
        EXPECT_EQ(o.warned, c.warned) << c.rule;
        if (!c.finished) {
            EXPECT_EQ(o.stop, JpegStop::Warning) << c.rule;
            EXPECT_EQ(o.code, JWRN_JPEG_EOF) << c.rule;
            EXPECT_NE(o.message.find("Premature end of JPEG file"), std::string::npos) << o.message;
        }
    }
    // A whole photo warns of nothing under any rule.
    const Bytes whole = MakeJpeg({.width = 64, .height = 48});
    for (JpegWarnings rule : {JpegWarnings::Ignore, JpegWarnings::Note, JpegWarnings::Fail}) {
        const Outcome o = Decode(whole, rule);
        EXPECT_TRUE(o.finished);
        EXPECT_FALSE(o.warned);
    }
}

TEST(JpegErrors, ErrorsAndTheCallersReasonsComeBackWithTheirWords) {
    const Bytes notJpeg = {'h', 'e', 'l', 'l', 'o', ' ', 'p', 'h', 'o', 't', 'o'};
    for (JpegWarnings rule : {JpegWarnings::Ignore, JpegWarnings::Note, JpegWarnings::Fail}) {
        const Outcome o = Decode(notJpeg, rule);
        EXPECT_FALSE(o.finished);
        EXPECT_EQ(o.stop, JpegStop::Error);
        EXPECT_EQ(o.code, JERR_NO_SOI);
        EXPECT_NE(o.message.find("Not a JPEG file"), std::string::npos) << o.message;
    }
    const Outcome own = Decode(MakeJpeg({.width = 64, .height = 48}), JpegWarnings::Fail, nullptr, true);
    EXPECT_FALSE(own.finished);
    EXPECT_EQ(own.stop, JpegStop::Caller);
    EXPECT_EQ(own.message, "enough rows");
    // The thread goes on decoding after any of these.
    EXPECT_TRUE(Decode(MakeJpeg({.width = 64, .height = 48}), JpegWarnings::Fail).finished);
}

// The same damaged photo through each user of the library: a turn refuses
// guessed coefficients, a thumbnail shows what the library could make.
TEST(JpegErrors, EachUserKeepsItsOwnRule) {
    const Bytes cut = CutShort(MakeJpeg({.width = 256, .height = 192}));

    std::vector<uint8_t> out;
    CoefficientTurnFault fault = CoefficientTurnFault::None;
    std::string reason;
    EXPECT_FALSE(TurnThroughCoefficients(cut, Transform::Rotate90, out, fault, reason));
    EXPECT_EQ(fault, CoefficientTurnFault::Damaged);
    EXPECT_NE(reason.find("Premature end of JPEG file"), std::string::npos) << reason;
    // A word about the header alone does not stop the turn.
    const Bytes quirk = WithHeaderQuirk(MakeJpeg({.width = 64, .height = 48}), HeaderQuirk::StrayByteBeforeTables);
    EXPECT_TRUE(TurnThroughCoefficients(quirk, Transform::Rotate90, out, fault, reason)) << reason;
    EXPECT_EQ(fault, CoefficientTurnFault::None);

    // A gain map kept in register with a trimmed main image is encoded again: not from a guess.
    std::string problem;
    EXPECT_FALSE(
        TurnListedImage(cut, Transform::Rotate90, ListedImageTurn{.keepWidth = 0.5, .keepHeight = 0.5}, problem));
    EXPECT_EQ(problem, "damaged JPEG data");
    const Bytes whole = MakeJpeg({.width = 256, .height = 192});
    EXPECT_TRUE(
        TurnListedImage(whole, Transform::Rotate90, ListedImageTurn{.keepWidth = 0.5, .keepHeight = 0.5}, problem))
        << problem;

    // A thumbnail at 1/8, through the library's own interface for a progressive photo.
    for (bool progressive : {false, true}) {
        const Bytes damaged = CutShort(MakeJpeg({.width = 1600, .height = 1200, .progressive = progressive}));
        const ThumbnailPixels t = DecodeThumbnail(damaged.data(), damaged.size(), ThumbnailRequest{});
        EXPECT_EQ(t.status, ThumbnailStatus::Ok) << progressive;
        EXPECT_EQ(t.dctScale, 1);
        EXPECT_EQ(t.pixels.size(), size_t(t.pixelWidth) * t.pixelHeight * 4);
    }
}
