#pragma once
// The lossless operations on a photo's pixels and the EXIF Orientation they
// are chosen by, with the rules every turn shares, written once: which edges
// lose their partial blocks, where each turned pixel comes from, which turn
// makes a photo upright and which Orientation a turn leaves.
#include <cstdint>
#include <optional>

namespace orvex {

// A lossless turn or mirror. The numbers are the codes the command line and
// outside callers give; they never change.
enum class Transform : uint16_t {
    None = 0,
    Rotate90 = 1,  // clockwise
    Rotate180 = 2,
    Rotate270 = 3,  // 90 degrees counter-clockwise
    FlipVertical = 4,  // top becomes bottom
    FlipHorizontal = 5,  // left becomes right
};

// Every transform that changes the pixels, in code order.
inline constexpr Transform kAllTransforms[] = {Transform::Rotate90, Transform::Rotate180, Transform::Rotate270,
                                               Transform::FlipVertical, Transform::FlipHorizontal};

// The transform a number names (1..5), or none for any other number.
constexpr std::optional<Transform> TransformFromCode(int code) {
    if (code < 1 || code > 5) return std::nullopt;
    return static_cast<Transform>(code);
}
constexpr int CodeOf(Transform t) { return static_cast<int>(t); }
constexpr bool IsTurn(Transform t) { return TransformFromCode(CodeOf(t)).has_value(); }

// The EXIF Orientation: how the stored pixels must be turned to show the
// picture upright. The tag's value is kept as read, even outside 1..8 (a
// damaged tag stays what it is); None (0) is a photo without the tag, or, where
// a new one is asked for, "leave the tag alone".
enum class Orientation : uint16_t {
    None = 0,
    Normal = 1,
    FlipHorizontal = 2,
    Rotate180 = 3,
    FlipVertical = 4,
    Transpose = 5,
    Rotate90 = 6,  // shown after a quarter turn clockwise
    Transverse = 7,
    Rotate270 = 8,  // shown after a quarter turn counter-clockwise
};

constexpr Orientation OrientationFromTag(uint16_t value) { return static_cast<Orientation>(value); }
constexpr uint16_t TagValue(Orientation o) { return static_cast<uint16_t>(o); }
constexpr bool IsDefined(Orientation o) { return TagValue(o) >= 1 && TagValue(o) <= 8; }

// A quarter turn: width and height change places.
constexpr bool SwapsSides(Transform t) { return t == Transform::Rotate90 || t == Transform::Rotate270; }

// The partial-block rule. A picture stored in blocks leaves part of its last
// column and row of blocks unseen; a transform that moves the right or the
// bottom edge to the left or the top would bring that padding into view, so
// those partial blocks are dropped ("trimmed").
//   flip horizontally: right edge      flip vertically: bottom edge
//   rotate 90 cw:      bottom edge     rotate 90 ccw:   right edge
//   rotate 180:        right and bottom edges
constexpr bool MovesRightEdge(Transform t) {
    return t == Transform::Rotate180 || t == Transform::Rotate270 || t == Transform::FlipHorizontal;
}
constexpr bool MovesBottomEdge(Transform t) {
    return t == Transform::Rotate180 || t == Transform::Rotate90 || t == Transform::FlipVertical;
}

// The edges a transform trims a partial block from, for a picture of
// width x height pixels stored in blocks of blockWidth x blockHeight, and
// whether nothing would be left (a picture smaller than one block where its
// edge moves): such a photo is refused. Unknown blocks (0) trim nothing.
struct EdgeTrim {
    bool right = false;
    bool bottom = false;
    bool nothingLeft = false;
    constexpr bool dropsPixels() const { return right || bottom; }
};
constexpr EdgeTrim TrimOfTransform(uint32_t width, uint32_t height, uint32_t blockWidth, uint32_t blockHeight,
                                   Transform t) {
    EdgeTrim trim;
    if (blockWidth == 0 || blockHeight == 0 || width == 0 || height == 0) return trim;
    trim.right = MovesRightEdge(t) && width % blockWidth != 0;
    trim.bottom = MovesBottomEdge(t) && height % blockHeight != 0;
    trim.nothingLeft = (MovesRightEdge(t) && width < blockWidth) || (MovesBottomEdge(t) && height < blockHeight);
    return trim;
}
// The reason a photo too small for its transform is refused with.
inline constexpr const char* kTooSmallToTurn =
    "the image is smaller than one compression block and cannot be turned losslessly";

// The pixels (or blocks) left of a side `size` long stored in blocks of
// `block`, when that side's far edge moves: the whole blocks only.
template <class N>
constexpr N TrimmedSide(N size, N block, bool edgeMoves) {
    return edgeMoves && block > 0 ? size - size % block : size;
}

// Where the pixel (x, y) of a turned picture comes from, in the picture before
// the turn, which is width x height. The same map moves the blocks of a
// picture trimmed to whole blocks (then width and height count blocks).
template <class N>
constexpr void SourceOf(Transform t, N x, N y, N width, N height, N& sx, N& sy) {
    sx = x;
    sy = y;
    switch (t) {
        case Transform::Rotate90: sx = y, sy = height - 1 - x; break;
        case Transform::Rotate180: sx = width - 1 - x, sy = height - 1 - y; break;
        case Transform::Rotate270: sx = width - 1 - y, sy = x; break;
        case Transform::FlipVertical: sy = height - 1 - y; break;
        case Transform::FlipHorizontal: sx = width - 1 - x; break;
        case Transform::None: break;
    }
}

// The transform that shows a photo of this Orientation upright once turned:
// a half turn for 3, a quarter turn clockwise for 6, counter-clockwise for 8;
// None (leave it alone) for every other value, mirrored ones included.
constexpr Transform UprightTransform(Orientation o) {
    switch (o) {
        case Orientation::Rotate180: return Transform::Rotate180;
        case Orientation::Rotate90: return Transform::Rotate90;
        case Orientation::Rotate270: return Transform::Rotate270;
        default: return Transform::None;
    }
}

// The Orientation under which pixels turned by t display as they did under
// `before`: an upright photo (1) stays 1 and shows the turn. None (leave the
// tag alone) for a tag outside 1..8 or no turn.
constexpr Orientation OrientationAfterTurn(Orientation before, Transform t) {
    // Row: Orientation before, 1..8; column: transform code 1..5.
    constexpr uint16_t kAfter[8][5] = {
        {1, 1, 1, 1, 1}, {7, 4, 5, 3, 1}, {6, 1, 8, 2, 4}, {5, 2, 7, 1, 3},
        {2, 7, 4, 6, 8}, {1, 8, 3, 5, 7}, {4, 5, 2, 8, 6}, {3, 6, 1, 7, 5},
    };
    if (!IsDefined(before) || !IsTurn(t)) return Orientation::None;
    return OrientationFromTag(kAfter[TagValue(before) - 1][CodeOf(t) - 1]);
}

}  // namespace orvex
