#pragma once
// Rewrites the EXIF Orientation tag of a JPEG in place, in every directory the
// walk reaches, without changing the file's length. Best effort: a file that
// does not have the expected structure is left unchanged and nothing is reported.
#include <cstdint>
#include <filesystem>

namespace orvex {

void WriteExifOrientation(const std::filesystem::path& fileName, uint16_t value) noexcept;

}  // namespace orvex
