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
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex {

enum class BaselineColour { Gray, YCbCr };

// Decodes a sequential Huffman-coded 8-bit JPEG with one scan of all its
// components (what cameras write) into 32-bit B, G, R, X rows of
// ceil(W / 8) x ceil(H / 8) pixels. False, with nothing promised of bgrx, for
// any other coding, a sampling it does not take, restart markers out of
// order, and compressed data that are damaged or cut short: the caller then
// decodes the file the general way, which makes what it can of a damaged photo.
// Also false for a frame of more than pixelBudget pixels, before any memory is
// taken for it.
bool DecodeBaselineEighth(const uint8_t* data, size_t size, BaselineColour colour, uint64_t pixelBudget,
                          std::vector<uint8_t>& bgrx, int& width, int& height);

}  // namespace orvex
