// The DC-only decoder on any bytes: it stays inside the input and its tables,
// and a picture it does make is the one the library makes of the same bytes at
// 1/8, the one scale this decoder serves.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "core/thumbnails/baseline_eighth.h"
#include "fuzz_support.h"

namespace {

struct LibraryError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// The library's picture of the bytes at exactly 1/8, as B, G, R, X rows; false
// when it refuses them or their colour is not the one asked for. TurboJPEG is
// no oracle here: asked for ceil(W / 8) x ceil(H / 8) pixels, it picks a larger
// scale for a photo of four pixels or fewer a side, whose picture differs.
bool LibraryEighth(const uint8_t* data, size_t size, orvex::BaselineColour colour, std::vector<uint8_t>& bgrx,
                   int& width, int& height) {
    jpeg_decompress_struct cinfo;
    LibraryError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<LibraryError*>(c->err)->jump, 1); };
    err.pub.emit_message = [](j_common_ptr, int) {};  // a warning still gives a picture
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space != (colour == orvex::BaselineColour::Gray ? JCS_GRAYSCALE : JCS_YCbCr) ||
        uint64_t(cinfo.image_width) * cinfo.image_height > 4'000'000) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    bgrx.assign(size_t(width) * size_t(height) * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bgrx.data() + size_t(cinfo.output_scanline) * size_t(width) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (orvex::BaselineColour colour : {orvex::BaselineColour::YCbCr, orvex::BaselineColour::Gray}) {
        std::vector<uint8_t> ours;
        int w = 0, h = 0;
        if (!orvex::DecodeBaselineEighth(data, size, colour, 4'000'000, ours, w, h)) continue;
        ORVEX_FUZZ_CHECK(w > 0 && h > 0 && ours.size() == size_t(w) * size_t(h) * 4);
        // The library may stop at damage this decoder refuses; when it makes a
        // picture without an error, it is the same one.
        std::vector<uint8_t> library;
        int lw = 0, lh = 0;
        if (LibraryEighth(data, size, colour, library, lw, lh)) {
            ORVEX_FUZZ_CHECK(lw == w && lh == h);
            ORVEX_FUZZ_CHECK(library == ours);
        }
    }
    return 0;
}
