// The rules every turn shares: the numbers outside callers give, the map of
// where a turned pixel comes from, the partial-block rule and the Orientation
// a turn leaves, checked against each other rather than restated.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/jpeg/transform.h"
#include "support/result_checks.h"

namespace orvex::test {
namespace {

TEST(Transform, TheCodesOfTheCommandLineStay) {
    EXPECT_EQ(Transform::Rotate90, TransformFromCode(1));
    EXPECT_EQ(Transform::Rotate180, TransformFromCode(2));
    EXPECT_EQ(Transform::Rotate270, TransformFromCode(3));
    EXPECT_EQ(Transform::FlipVertical, TransformFromCode(4));
    EXPECT_EQ(Transform::FlipHorizontal, TransformFromCode(5));
    for (int code : {-1, 0, 6, 7, 65535}) EXPECT_FALSE(TransformFromCode(code).has_value()) << code;
}

// Every pixel of the turned picture comes from exactly one pixel of the
// picture before, and a quarter turn swaps the sides.
TEST(Transform, ThePixelSourceMapIsAOneToOneTurn) {
    const int w = 5, h = 3;
    for (const Transform t : kAllTransforms) {
        SCOPED_TRACE(t);
        const int ow = SwapsSides(t) ? h : w, oh = SwapsSides(t) ? w : h;
        std::set<std::pair<int, int>> seen;
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x) {
                int sx = -1, sy = -1;
                SourceOf(t, x, y, w, h, sx, sy);
                ASSERT_TRUE(sx >= 0 && sx < w && sy >= 0 && sy < h) << x << "," << y;
                seen.insert({sx, sy});
            }
        EXPECT_EQ(size_t(w * h), seen.size());
        // The output's top-left pixel comes from a corner whose edges the rule trims.
        int sx = 0, sy = 0;
        SourceOf(t, 0, 0, w, h, sx, sy);
        EXPECT_EQ(MovesRightEdge(t), sx == w - 1);
        EXPECT_EQ(MovesBottomEdge(t), sy == h - 1);
    }
}

TEST(Transform, TrimDropsOnlyThePartialBlocksOfMovingEdges) {
    // 20 x 12 pixels in 16 x 8 blocks: both edges partial.
    for (const Transform t : kAllTransforms) {
        const EdgeTrim trim = TrimOfTransform(20, 12, 16, 8, t);
        EXPECT_EQ(MovesRightEdge(t), trim.right) << t;
        EXPECT_EQ(MovesBottomEdge(t), trim.bottom) << t;
        EXPECT_FALSE(trim.nothingLeft);
        EXPECT_FALSE(TrimOfTransform(32, 16, 16, 8, t).dropsPixels()) << "whole blocks lose nothing";
    }
    EXPECT_TRUE(TrimOfTransform(8, 40, 16, 8, Transform::FlipHorizontal).nothingLeft);
    EXPECT_FALSE(TrimOfTransform(8, 40, 16, 8, Transform::FlipVertical).nothingLeft);
    EXPECT_EQ(16, TrimmedSide(20, 16, true));
    EXPECT_EQ(20, TrimmedSide(20, 16, false));
}

TEST(Transform, TheUprightTurnLeavesOrientationNormal) {
    for (uint16_t tag = 0; tag <= 9; ++tag) {
        const Orientation o = OrientationFromTag(tag);
        const Transform t = UprightTransform(o);
        if (tag == 3 || tag == 6 || tag == 8) EXPECT_EQ(Orientation::Normal, OrientationAfterTurn(o, t)) << tag;
        else EXPECT_EQ(Transform::None, t) << tag;
    }
    EXPECT_EQ(Orientation::None, OrientationAfterTurn(Orientation::Rotate90, Transform::None));
}

}  // namespace
}  // namespace orvex::test
