#pragma once
// Small helpers shared by the fuzz targets: a private scratch folder, whole-file
// writes and reads, a tiny valid JPEG made on the spot, and a loud stop when a
// property that must always hold is broken (the fuzzer then keeps the input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::fuzz {

using Bytes = std::vector<uint8_t>;

// A folder of our own for the files a target writes, made once per process
// (in memory under /dev/shm when it exists) and removed at exit.
const std::filesystem::path& ScratchDir();

void WriteBytes(const std::filesystem::path& file, const uint8_t* data, size_t size);
Bytes ReadBytes(const std::filesystem::path& file);

// A valid baseline JPEG of the given size, 4:2:0, made with TurboJPEG.
Bytes MakeSmallJpeg(int width, int height);

// The same JPEG with an EXIF block (little-endian) holding only an Orientation tag.
Bytes MakeSmallJpegWithOrientation(int width, int height, uint16_t orientation);

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvex::fuzz

#define ORVEX_FUZZ_CHECK(cond)                   \
    do {                                         \
        if (!(cond)) ::orvex::fuzz::Fail(#cond); \
    } while (0)
