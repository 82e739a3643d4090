#pragma once
#include <filesystem>

namespace orvex {

struct ImageMetadata;

// Whether the first baseline frame header in the first 32768 bytes (FF C0 00 11)
// gives the first component 2 x 1 sampling (a 16 x 8 compression block).
// Never throws; any error gives false.
bool IsSampling2x1(const std::filesystem::path& fileName) noexcept;

// The same question asked of the main image's own frame header, found by
// following the marker chain: a thumbnail embedded in the EXIF block (whose
// frame header comes first in the file and often has another sampling) does
// not decide. True for a baseline three-component frame whose first component
// has 2 x 1 sampling. Never throws; any error gives false.
bool IsMainImageSampling2x1(const std::filesystem::path& fileName) noexcept;
bool IsMainImageSampling2x1(const ImageMetadata& image) noexcept;

}  // namespace orvex
