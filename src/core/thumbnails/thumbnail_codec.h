#pragma once
// The thumbnail store's pictures: pixels to a compact JPEG and back, with
// libjpeg-turbo, one coder per thread made once.
#include <cstdint>
#include <vector>

namespace orvex {

// Pixels to a compact JPEG and back, for the workers (libjpeg-turbo). pixels: 32-bit B,G,R,X rows as in
// ThumbnailPixels, width * 4 bytes a row. Empty / false on failure. The decoder writes into bgrx's own
// memory (a caller that keeps one vector decodes thumbnail after thumbnail without a new buffer); after
// a failure its contents mean nothing. With minWidth and minHeight the picture may come out smaller
// (the library's own scaling: a half, a quarter or an eighth), yet never smaller than that; width and
// height tell the size.
std::vector<uint8_t> EncodeThumbnailJpeg(const uint8_t* bgrx, int width, int height, int quality = 80);
bool DecodeThumbnailJpeg(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& bgrx, int& width, int& height,
                         int minWidth = 0, int minHeight = 0);

}  // namespace orvex
