#pragma once
// Lossless rotation and flipping of a JPEG file in place (see the comment in
// lossless_transform.cpp for the contract: trimming, markers, crash safety).
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvex {

enum TransformCode : uint16_t {
    kRotate90 = 1,   // clockwise
    kRotate180 = 2,
    kRotate270 = 3,  // 90 degrees counter-clockwise
    kFlipVertical = 4,
    kFlipHorizontal = 5,
};

// Transforms the file at path in place. 0 on success; otherwise non-zero, the
// original is byte-for-byte untouched, and LastTransformError() tells why.
uint16_t gflJpegLosslessTransform(const std::filesystem::path& path, uint16_t code);

// The reason of the last failure on this thread, in plain words.
std::string LastTransformError();

}  // namespace orvex
