// The DC-only decoder of baseline photos against libjpeg-turbo's own decode at
// 1/8 (TurboJPEG, the same fast path the thumbnail decoder would otherwise
// take), on the same files in memory, one thread, in the same run.
//
//   bench_baseline_eighth [--rounds N] FILE_OR_FOLDER...
//
// Each photo the DC-only decoder takes (baseline, YCbCr or grey) is decoded
// N times (3 by default) by each decoder, alternating; the best round of each
// counts. Prints one line per decoder and "ratio library/dc-only R": how many
// times faster the DC-only decoder made the same pictures.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/thumbnails/baseline_eighth.h"

namespace fs = std::filesystem;

namespace {

struct Photo {
    std::string name;
    std::vector<uint8_t> bytes;
    int width = 0, height = 0;
    orvex::BaselineColour colour = orvex::BaselineColour::YCbCr;
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (fs::is_directory(argv[i])) {
            for (const auto& e : fs::directory_iterator(argv[i])) {
                std::string ext = e.path().extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                if (ext == ".jpg" || ext == ".jpeg") inputs.push_back(e.path());
            }
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    tjhandle tj = tjInitDecompress();
    std::vector<Photo> photos;
    std::vector<uint8_t> pixels;
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        Photo photo{p.filename().string(), {std::istreambuf_iterator<char>(in), {}}};
        int w = 0, h = 0, sub = 0, cs = 0;
        if (photo.bytes.empty() ||
            tjDecompressHeader3(tj, photo.bytes.data(), photo.bytes.size(), &w, &h, &sub, &cs) != 0)
            continue;
        if (cs != TJCS_YCbCr && cs != TJCS_GRAY) continue;
        photo.colour = cs == TJCS_GRAY ? orvex::BaselineColour::Gray : orvex::BaselineColour::YCbCr;
        int pw = 0, ph = 0;
        // Only the photos the thumbnail decoder would hand to the DC-only decoder.
        if (!orvex::DecodeBaselineEighth(photo.bytes.data(), photo.bytes.size(), photo.colour, 300'000'000, pixels, pw,
                                         ph))
            continue;
        photo.width = w;
        photo.height = h;
        photos.push_back(std::move(photo));
    }
    if (photos.empty()) {
        std::fprintf(stderr, "no baseline photos the DC-only decoder takes\n");
        return 1;
    }
    double megapixels = 0;
    for (const Photo& p : photos) megapixels += double(p.width) * p.height / 1e6;

    const tjscalingfactor eighth{1, 8};
    double bestOurs = 1e30, bestLibrary = 1e30;
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        for (const Photo& p : photos) {
            int w = 0, h = 0;
            orvex::DecodeBaselineEighth(p.bytes.data(), p.bytes.size(), p.colour, 300'000'000, pixels, w, h);
        }
        bestOurs = std::min(bestOurs, Now() - t0);
        t0 = Now();
        for (const Photo& p : photos) {
            const int w = TJSCALED(p.width, eighth), h = TJSCALED(p.height, eighth);
            pixels.resize(size_t(w) * h * 4);
            tjDecompress2(tj, p.bytes.data(), p.bytes.size(), pixels.data(), w, w * 4, h, TJPF_BGRX, 0);
        }
        bestLibrary = std::min(bestLibrary, Now() - t0);
    }
    tjDestroy(tj);
    std::printf("photos %zu megapixels %.1f rounds %d\n", photos.size(), megapixels, rounds);
    std::printf("dc-only  seconds %.3f  megapixels_per_second %.0f\n", bestOurs, megapixels / bestOurs);
    std::printf("library  seconds %.3f  megapixels_per_second %.0f\n", bestLibrary, megapixels / bestLibrary);
    std::printf("ratio library/dc-only %.2f\n", bestLibrary / bestOurs);
    return 0;
}
