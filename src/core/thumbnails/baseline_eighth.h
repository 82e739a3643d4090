#pragma once
// A baseline JPEG's picture at 1/8 of its size, made without decoding the
// photo: at that scale each 8 x 8 block becomes one pixel, its DC coefficient,
// so the other 63 coefficients of a brightness block are only stepped over in
// the compressed data, several at a time, never worked out or transformed.
// Stepping over them is most of a thumbnail's cost, and it is what the general
// decoder cannot shortcut.
//
// The picture is the one libjpeg-turbo gives for the same file at 1/8 (the
// same rounding, the same colour up-scaling and conversion), so a thumbnail
// does not depend on which of the two made it.
//
// Measured gain against libjpeg-turbo's own 1/8 decode (TurboJPEG, the path
// the thumbnail decoder takes otherwise), same files in memory, one thread,
// best round of each: 1.20 to 1.66 times as fast (ratio library/dc-only) over
// six runs on the 28 baseline camera photos of ../shared/testdata/cameras
// (80.7 megapixels; 91 to 130 megapixels a second against 72 to 85 in the
// four runs whose every line was kept), on a
// 2-core Xeon shared with other builds at a load of about 18, which is where
// the spread comes from. The command that shows it (after building the
// target bench_baseline_eighth):
//
//     bench/baseline_eighth.sh build      (ROUNDS=15 for more rounds)
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex {

// Zigzag position -> row-major position within an 8 x 8 block.
inline constexpr uint8_t kZigzagToRowMajor[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// At 1/8 the library makes a component's samples through an inverse DCT of
// this many samples a side (1, 2, 4 or 8): colour kept at a lower resolution
// is scaled up by a larger transform rather than by repeating samples. h and
// v are the component's sampling factors, maxH and maxV the frame's largest.
int EighthScaleBlockSide(int h, int v, int maxH, int maxV);

enum class BaselineColour { Gray, YCbCr };

// Decodes a sequential Huffman-coded 8-bit JPEG with one scan of all its
// components (what cameras write) into 32-bit B, G, R, X rows of
// ceil(W / 8) x ceil(H / 8) pixels. False, with nothing promised of bgrx, for
// any other coding, a sampling it does not take, restart markers out of
// order, colour blocks whose samples lie so far beyond black or white that the
// library's picture of them depends on the machine it runs on, and compressed
// data that are damaged or cut short: the caller then
// decodes the file the general way, which makes what it can of a damaged photo.
// Also false for a frame of more than pixelBudget pixels, before any memory is
// taken for it.
bool DecodeBaselineEighth(const uint8_t* data, size_t size, BaselineColour colour, uint64_t pixelBudget,
                          std::vector<uint8_t>& bgrx, int& width, int& height);

}  // namespace orvex
