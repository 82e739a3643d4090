// Writes a folder of camera-sized test photos for the benchmarks: 4:2:0 JPEGs
// with an EXIF block (make, model, date and an Orientation from a repeating
// mix of 1, 3, 6 and 8). Photos already there are kept, so the folder is made once.
// Usage: bench_make_photos FOLDER COUNT [WIDTH HEIGHT]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fixtures.h"

using namespace orvex::test;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const int count = std::atoi(argv[2]);
    const int width = argc == 5 ? std::atoi(argv[3]) : 4000;
    const int height = argc == 5 ? std::atoi(argv[4]) : 3000;
    fs::create_directories(folder);
    static const uint16_t kMix[] = {1, 3, 6, 8};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo_%03d.jpg", i);
        const fs::path file = folder / name;
        if (fs::exists(file)) continue;
        JpegOptions options;
        options.width = width;
        options.height = height;
        options.sampling = Sampling::S420;
        options.quality = 85;
        options.seed = static_cast<unsigned>(i + 1);
        const Bytes exif = ExifBuilder()
                               .ascii(ExifBuilder::Ifd0, 0x010F, "Bench")
                               .ascii(ExifBuilder::Ifd0, 0x0110, "Camera 12MP")
                               .orientation(kMix[i % 4])
                               .ascii(ExifBuilder::ExifIfd, 0x9003, "2024:05:01 12:00:00")
                               .build();
        const fs::path temp = folder / (std::string(".") + name + ".part");
        WriteFileBytes(temp, WithExif(MakeJpeg(options), exif));
        fs::rename(temp, file);
    }
    return 0;
}
