// The DC-only decoder on any bytes: it stays inside the input and its tables,
// and a picture it does make is the one the library makes of the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "baseline_eighth.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (orvex::BaselineColour colour : {orvex::BaselineColour::YCbCr, orvex::BaselineColour::Gray}) {
        std::vector<uint8_t> ours;
        int w = 0, h = 0;
        if (!orvex::DecodeBaselineEighth(data, size, colour, 4'000'000, ours, w, h)) continue;
        ORVEX_FUZZ_CHECK(w > 0 && h > 0 && ours.size() == size_t(w) * size_t(h) * 4);
        tjhandle t = tjInitDecompress();
        int W = 0, H = 0, ss = 0, cs = -1;
        if (tjDecompressHeader3(t, data, static_cast<unsigned long>(size), &W, &H, &ss, &cs) == 0 &&
            cs == (colour == orvex::BaselineColour::Gray ? TJCS_GRAY : TJCS_YCbCr)) {
            ORVEX_FUZZ_CHECK((W + 7) / 8 == w && (H + 7) / 8 == h);
            std::vector<uint8_t> library(ours.size());
            const int r = tjDecompress2(t, data, static_cast<unsigned long>(size), library.data(), w, w * 4, h, TJPF_BGRX, 0);
            // The library may stop at damage this decoder refuses; when it
            // makes a picture without an error, it is the same one.
            if (r == 0 || tjGetErrorCode(t) == TJERR_WARNING) ORVEX_FUZZ_CHECK(library == ours);
        }
        tjDestroy(t);
    }
    return 0;
}
