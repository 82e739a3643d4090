// Writes the made-up part of the JPEG seed corpus: small valid photos of every
// sampling and byte order, and the damaged set of the damaged-file test.
// Usage: fuzz_make_seeds <folder>   (fuzz/corpus/jpeg in the source tree)
#include <cstdio>
#include <filesystem>

#include "damaged_jpegs.h"
#include "support/fixtures.h"

using namespace orvex::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    for (const auto& [name, bytes] : damaged::MakeDamagedJpegs(6)) WriteFileBytes(dir / ("gen-" + name), bytes);

    struct Valid {
        const char* name;
        JpegOptions options;
        bool bigEndian;
        uint16_t orientation;
    } valid[] = {
        {"gen-444-le-o3.jpg", {24, 16, Sampling::S444}, false, 3},
        {"gen-422-be-o8.jpg", {40, 24, Sampling::S422}, true, 8},
        {"gen-440-le-o5.jpg", {24, 40, Sampling::S440}, false, 5},
        {"gen-gray-be-o2.jpg", {16, 16, Sampling::Gray}, true, 2},
        {"gen-420-progressive-le-o6.jpg", {48, 32, Sampling::S420, true}, false, 6},
        {"gen-411-be-o1.jpg", {64, 16, Sampling::S411}, true, 1},
    };
    for (const auto& v : valid) {
        ExifBuilder exif(v.bigEndian);
        exif.orientation(v.orientation)
            .ascii(ExifBuilder::Ifd0, 0x010F, "Maker")
            .ascii(ExifBuilder::Ifd0, 0x0110, "Model 1")
            .rational(ExifBuilder::ExifIfd, 0x829A, 1, 250)
            .rational(ExifBuilder::ExifIfd, 0x9204, static_cast<uint32_t>(-1), 3, true)
            .add(ExifBuilder::ExifIfd, 0x9286, 7, 12, Bytes{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i', '!', 0})
            .rational(ExifBuilder::GpsIfd, 0x0002, 52, 1)
            .shortValue(ExifBuilder::Ifd1, 0x0103, 6);
        WriteFileBytes(dir / v.name, WithExif(MakeJpeg(v.options), exif.build()));
    }
    WriteFileBytes(dir / "gen-no-exif.jpg", MakeJpeg({32, 32}));
    // Photos of a few pixels a side, where the library picks its scale by the output size.
    WriteFileBytes(dir / "gen-4x4.jpg", MakeJpeg({4, 4, Sampling::S420}));
    WriteFileBytes(dir / "gen-3x2-444.jpg", MakeJpeg({3, 2, Sampling::S444}));
    // Colour samplings TurboJPEG has no name for.
    WriteFileBytes(dir / "gen-sampling-3x1.jpg", MakeJpegSampled(40, 24, {{3, 1}, {1, 1}, {1, 1}}));
    WriteFileBytes(dir / "gen-sampling-1x4.jpg", MakeJpegSampled(24, 40, {{1, 4}, {1, 1}, {1, 1}}));
    WriteFileBytes(dir / "gen-sampling-mixed.jpg", MakeJpegSampled(40, 40, {{2, 2}, {1, 2}, {2, 1}}));
    // A colour block whose 2 x 2 samples lie far beyond white: the library's C
    // and SIMD transforms disagree there.
    WriteFileBytes(dir / "gen-chroma-beyond-white.jpg",
                   JpegFromCoefficients(64, 16, {{2, 2}, {1, 1}, {1, 1}}, 3, [](int c, int bx, int by, int16_t* b) {
                       if (c == 1 && bx == 0 && by == 0) b[0] = b[1] = 966;
                   }));
    std::printf("seeds written to %s\n", dir.c_str());
    return 0;
}
