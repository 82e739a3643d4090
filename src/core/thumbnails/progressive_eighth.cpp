#include "core/thumbnails/progressive_eighth.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <span>

#include <jpeglib.h>

#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/thumbnails/baseline_eighth.h"
#include "core/thumbnails/kept_coefficients.h"

namespace orvex {

bool ReduceProgressiveForEighth(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    out.clear();
    out.insert(out.end(), data, data + 2);
    struct Component {
        int id, h, v;
    };
    std::vector<Component> comps;
    int maxH = 1, maxV = 1;
    auto blockSize = [&](int id) {  // the component's inverse DCT size at 1/8
        for (const auto& c : comps)
            if (c.id == id) return EighthScaleBlockSide(c.h, c.v, maxH, maxV);
        return 8;  // unknown component: keep its scans
    };
    bool sawFrame = false, sawScan = false;
    const std::span<const uint8_t> d(data, size);
    JpegSegments walk(d);
    JpegSegment s;
    for (bool more = true; more;) {
        while (walk.next(s)) {
            // A restart or a cut segment outside a scan: not a stream we can reduce.
            if (s.standalone || s.cut) return false;
            const size_t pos = static_cast<size_t>(s.at), len = static_cast<size_t>(s.end - s.at - 2);
            const uint8_t m = s.marker;
            if (m == 0xC2) {
                if (len < 8) return false;
                const int nf = data[pos + 9];
                if (len < size_t(8 + 3 * nf)) return false;
                for (int i = 0; i < nf; ++i) {
                    const uint8_t hv = data[pos + 11 + 3 * i];
                    const int h = hv >> 4, v = hv & 15;
                    if (h < 1 || v < 1) return false;
                    comps.push_back({data[pos + 10 + 3 * i], h, v});
                    maxH = std::max(maxH, h);
                    maxV = std::max(maxV, v);
                }
                sawFrame = true;
            } else if (IsFrameMarker(m)) {
                return false;  // a frame of another coding
            }
            out.insert(out.end(), data + pos, data + s.end);
        }
        switch (walk.stop()) {
            case JpegSegments::Stop::EndOfImage: more = false; break;
            case JpegSegments::Stop::Cut:
                // The data end within a few bytes of a marker: the scans before it are kept.
                if (walk.position() + 4 <= size) return false;
                more = false;
                break;
            case JpegSegments::Stop::Scan: {
                const JpegSegment& scan = walk.scan();
                const size_t pos = static_cast<size_t>(scan.at), len = static_cast<size_t>(scan.end - scan.at - 2);
                if (scan.cut || !sawFrame || len < 6) return false;
                const int ns = data[pos + 4];
                if (ns < 1 || len < size_t(6 + 2 * ns)) return false;
                const int ss = data[pos + 5 + 2 * ns], se = data[pos + 6 + 2 * ns];
                bool keep = ss == 0;  // every DC scan
                if (!keep) {  // a band of AC coefficients: kept when it holds one of the k x k the scale uses
                    const int k = blockSize(data[pos + 5]);
                    for (int z = ss; z <= std::min(se, 63) && !keep; ++z)
                        keep = kZigzagToRowMajor[z] / 8 < k && kZigzagToRowMajor[z] % 8 < k;
                }
                // The entropy-coded data run to the next marker that is not a
                // stuffed zero or a restart.
                const size_t end = static_cast<size_t>(EntropyCodedDataEnd(d, scan.end));
                if (keep) out.insert(out.end(), data + pos, data + end);
                sawScan = true;
                if (end + 4 > size) {
                    more = false;
                    break;
                }
                walk.resumeAt(end);
                break;
            }
            default: return false;
        }
    }
    if (!sawScan) return false;
    out.push_back(0xFF);
    out.push_back(0xD9);
    return true;
}

bool DecodeEighthNoSmoothing(const uint8_t* data, size_t size, bool highQuality, std::vector<uint8_t>& pixels,
                             int& width, int& height, bool& cmyk) {
    jpeg_decompress_struct cinfo;
    // A warning (data cut short, a stray marker) still leaves a picture worth showing.
    JpegErrors err(JpegWarnings::Ignore);
    cinfo.err = err.install();
    // No object with a destructor is made in this frame after this point.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        DoneWithKeptCoefficients();
        pixels.clear();
        pixels.shrink_to_fit();
        return false;
    }
    jpeg_create_decompress(&cinfo);
    UseKeptCoefficients(cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        DoneWithKeptCoefficients();
        return false;
    }
    cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_block_smoothing = FALSE;
    cinfo.dct_method = highQuality ? JDCT_ISLOW : JDCT_IFAST;
    cinfo.do_fancy_upsampling = highQuality ? TRUE : FALSE;
    jpeg_start_decompress(&cinfo);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    DoneWithKeptCoefficients();
    width = w;
    height = h;
    return true;
}

}  // namespace orvex
