// Reads the EXIF Orientation of many photos and prints how many files per second.
//
//   bench_orientation_read FILE_OR_FOLDER...     read every photo given (folders: their JPEG files)
//   bench_orientation_read --make N FOLDER       write N small generated photos with EXIF into FOLDER
//
// Prints one line "files N seconds S files_per_second F" and, on stderr, how
// many photos had each Orientation value, so runs can be compared with other readers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/files/folder_scan.h"

namespace fs = std::filesystem;

static int MakePhotos(int count, const fs::path& folder) {
    using namespace orvex::test;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // A few different photos: sizes, byte orders and Orientation values vary.
        uint16_t orientation = static_cast<uint16_t>(1 + i % 8);
        Bytes exif = ExifBuilder(i % 2 == 0)
                         .orientation(orientation)
                         .ascii(ExifBuilder::Ifd0, 0x010F, "Generated")
                         .ascii(ExifBuilder::Ifd0, 0x0110, "Bench camera")
                         .rational(ExifBuilder::ExifIfd, 0x829A, 1, 125)
                         .ascii(ExifBuilder::ExifIfd, 0x9003, "2024:01:01 12:00:00")
                         .build();
        Bytes jpeg = WithExif(MakeJpeg({320 + 16 * (i % 5), 240, Sampling::S420, false, 85, unsigned(i % 7)}), exif);
        char name[32];
        std::snprintf(name, sizeof name, "photo_%05d.jpg", i);
        WriteFileBytes(folder / name, jpeg);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return MakePhotos(std::atoi(argv[2]), argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER... | --make N FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) orvex::FindJpegFiles(argv[i], files, false);
        else files.emplace_back(argv[i]);
    }
    std::map<int, int> histogram;
    auto start = std::chrono::steady_clock::now();
    for (const auto& f : files) ++histogram[orvex::TagValue(orvex::ReadFileOrientation(f))];
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("files %zu seconds %.6f files_per_second %.0f\n", files.size(), seconds,
                seconds > 0 ? double(files.size()) / seconds : 0.0);
    for (const auto& [value, n] : histogram) std::fprintf(stderr, "orientation %d: %d\n", value, n);
    return 0;
}
