#pragma once
// Thumbnails of progressive photos at 1/8 of their size, from only the scans
// that scale uses.
//
// A progressive photo at 1/8 of its size needs only a few coefficients of
// each block: the DC of the brightness, and for subsampled colour the lowest
// frequencies too (the library scales colour up through a small inverse DCT
// rather than by interpolation). The scans that carry nothing of those (the
// brightness's higher frequencies, the bulk of the file) are left out of a
// copy of the stream, which then decodes to the very picture the whole file
// gives at 1/8.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex {

// The reduced copy of a progressive stream (its first image up to the end of
// its scans) in out. False when the stream is not one we can reduce.
bool ReduceProgressiveForEighth(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Decodes a stream (the reduced one) at 1/8 through the library's own
// interface, which can switch off block smoothing: the smoothing would
// otherwise guess at the coefficients left out and change the picture. Rows
// of 4 bytes a pixel into pixels: B, G, R, X, or the library's C, M, Y, K
// when cmyk comes back set. The coefficients come from the thread's kept
// memory (kept_coefficients.h). A warning still leaves a picture; false (and
// pixels emptied) when the library refuses.
bool DecodeEighthNoSmoothing(const uint8_t* data, size_t size, bool highQuality, std::vector<uint8_t>& pixels,
                             int& width, int& height, bool& cmyk);

}  // namespace orvex
