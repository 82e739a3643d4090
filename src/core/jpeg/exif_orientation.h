#pragma once
// Rewrites the EXIF Orientation tag of a JPEG in place, in every directory the
// walk reaches, without changing the file's length. Best effort: a file that
// does not have the expected structure is left unchanged and nothing is reported.
// Thumbnails kept of the photo are its caller's to forget.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/jpeg/transform.h"

namespace orvex {

void WriteExifOrientation(const std::filesystem::path& fileName, Orientation value) noexcept;

// The same walk over a photo held in memory (size bytes at jpeg).
void WriteExifOrientation(uint8_t* jpeg, size_t size, Orientation value) noexcept;

}  // namespace orvex
