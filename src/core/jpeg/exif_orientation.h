#pragma once
// Rewrites the EXIF Orientation tag of a JPEG in place, in every directory the
// walk reaches, without changing the file's length. Best effort: a file that
// does not have the expected structure is left unchanged and nothing is reported.
// Thumbnails kept of the photo are its caller's to forget.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace orvex {

void WriteExifOrientation(const std::filesystem::path& fileName, uint16_t value) noexcept;

// The same walk over a photo held in memory (size bytes at jpeg).
void WriteExifOrientation(uint8_t* jpeg, size_t size, uint16_t value) noexcept;

// The Orientation under which pixels turned by `code` (1 to 5) display as
// they did under oldOrientation: an upright photo (1) stays 1 and shows the
// turn. 0 (leave the tag alone) for old values 0 and 9 or more.
uint16_t OrientationAfterTurn(uint16_t oldOrientation, uint16_t code);

}  // namespace orvex
