#pragma once
// Turning an image that a photo carries besides its main image (a gain map, a
// large preview, a stereo frame: multi_picture.h), in memory, with the
// transform the main image is turned with.
//
//   - A picture of its own (a preview, a frame of a multi-frame file) is
//     turned losslessly and trimmed at its own partial blocks, as the main
//     image is.
//   - An image that must register pixel for pixel with the main image (a gain
//     map) is turned losslessly when that keeps it registered: its own blocks
//     allow a perfect turn and the main image loses nothing, or its own trim
//     happens to take the same share of the picture as the main image's.
//     Otherwise it is turned through its pixels and encoded again with its
//     own quantisation tables and sampling, after losing the share of its
//     width and height that the main image's trim took (keepWidth,
//     keepHeight: the fraction the main image keeps, 1 when untrimmed).
//   Either way every APPn and COM segment of the image is kept, the JFIF and
//   Adobe headers are written afresh with the same values, and an image that
//   had no JFIF header (a phone's gain map) is given none. The image's own
//   EXIF follows its turn as the main image's does (metadata_after_turn.h):
//   its thumbnail turns, its size tags take its new size, and when the main
//   image's Orientation is being set, its own Orientation (EXIF and XMP)
//   becomes the one under which it displays as before (an upright image stays
//   upright): a stereo pair's frames that both said 6 both say 1 after an
//   automatic rotation.
//   Refused, with the reason: an image that cannot be decoded cleanly (a
//   warning counts), is not 8-bit DCT-coded, or is smaller than one block
//   where its edge would be trimmed away.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/jpeg/transform.h"

namespace orvex {

struct ListedImageTurn {
    bool ownPicture = false;  // trimmed like the main image; else kept in register with it
    double keepWidth = 1.0;  // share of the main image's width that its turn keeps
    double keepHeight = 1.0;
    bool orientationFollows = false;  // the main image's Orientation is set: this image's own follows
};

// The turned image, or nullopt with `problem` set.
std::optional<std::vector<uint8_t>> TurnListedImage(std::span<const uint8_t> image, Transform code,
                                                    const ListedImageTurn& how, std::string& problem);

}  // namespace orvex
