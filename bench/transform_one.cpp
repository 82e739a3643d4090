// Helper of bench/rotate_one.sh.
//   bench_transform_one make OUT.jpg WIDTH HEIGHT   writes a busy 4:2:0 photo of that size
//   bench_transform_one rotate PHOTO.jpg            turns it 90 degrees clockwise with our layer
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fixtures.h"
#include "core/jpeg/lossless_transform.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) {
        orvex::test::WriteFileBytes(argv[2], orvex::test::MakeJpeg({.width = std::atoi(argv[3]),
                                                                    .height = std::atoi(argv[4]),
                                                                    .sampling = orvex::test::Sampling::S420,
                                                                    .quality = 92}));
        return 0;
    }
    if (mode == "rotate" && argc == 3) {
        const orvex::Result<> done = orvex::TransformJpegFile(argv[2], orvex::Transform::Rotate90);
        if (done) return 0;
        std::fprintf(stderr, "%s\n", done.error().reason.c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: %s make OUT.jpg WIDTH HEIGHT | rotate PHOTO.jpg\n", argv[0]);
    return 2;
}
