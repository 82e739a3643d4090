#pragma once
#include <filesystem>

namespace orvex {

// Whether the first baseline frame header in the first 32768 bytes (FF C0 00 11)
// gives the first component 2 x 1 sampling (a 16 x 8 compression block).
// Never throws; any error gives false.
bool IsSampling2x1(const std::filesystem::path& fileName) noexcept;

}  // namespace orvex
