// The turn through the library's coefficient interface on any bytes: it stays
// inside the input and its blocks, says why when it refuses, and a turn it
// does make is a JPEG of the turned size whose header the library reads
// without a word, unless the photo's own segments drew one before.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/jpeg/coefficient_turn.h"
#include "fuzz_support.h"
#include "core/jpeg/lossless_transform.h"

namespace {

struct HeaderError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool warned;
};

// The frame size the library reads from a JPEG's header; false when it refuses it.
bool HeaderSize(std::span<const uint8_t> jpeg, uint32_t& width, uint32_t& height, bool& warned) {
    jpeg_decompress_struct cinfo;
    HeaderError err;
    err.warned = false;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<HeaderError*>(c->err)->jump, 1); };
    err.pub.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) reinterpret_cast<HeaderError*>(c->err)->warned = true;
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    width = cinfo.image_width;
    height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    warned = err.warned;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t width = 0, height = 0;
    bool warned = false;
    // Large frames only cost memory; the rule is the same for small ones.
    if (!HeaderSize({data, size}, width, height, warned) || uint64_t(width) * height > 4'000'000) return 0;
    for (orvex::Transform code :
         {orvex::Transform::Rotate90, orvex::Transform::Rotate180, orvex::Transform::FlipHorizontal}) {
        std::vector<uint8_t> out;
        orvex::CoefficientTurnFault fault = orvex::CoefficientTurnFault::None;
        std::string reason;
        if (!orvex::TurnThroughCoefficients({data, size}, code, out, fault, reason)) {
            ORVEX_FUZZ_CHECK(fault != orvex::CoefficientTurnFault::None && !reason.empty());
            continue;
        }
        uint32_t w = 0, h = 0;
        bool turnedWarned = false;
        // Segments are kept byte for byte: a header warned about before may be warned about again.
        ORVEX_FUZZ_CHECK(HeaderSize(out, w, h, turnedWarned) && (!turnedWarned || warned));
        ORVEX_FUZZ_CHECK(w > 0 && h > 0);
        if (code == orvex::Transform::Rotate90) ORVEX_FUZZ_CHECK(w <= height && h == width);
        if (code == orvex::Transform::Rotate180) ORVEX_FUZZ_CHECK(w <= width && h <= height);
        if (code == orvex::Transform::FlipHorizontal) ORVEX_FUZZ_CHECK(w <= width && h == height);
    }
    return 0;
}
