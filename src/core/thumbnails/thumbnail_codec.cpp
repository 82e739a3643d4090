#include "core/thumbnails/thumbnail_codec.h"

#include <turbojpeg.h>

#include <algorithm>

#include "core/jpeg/turbo_handle.h"

namespace orvex {

namespace {

// Each worker thread keeps its own coder: made once, not per thumbnail.
tjhandle ThreadEncoder() {
    thread_local TurboHandle encoder(TurboKind::Compress);
    return encoder.get();
}
tjhandle ThreadDecoder() {
    thread_local TurboHandle decoder(TurboKind::Decompress);
    return decoder.get();
}

// Thumbnails are at most a few hundred pixels a side; anything far beyond is not one of ours.
constexpr int kMaxThumbnailSide = 8192;

}  // namespace

std::vector<uint8_t> EncodeThumbnailJpeg(const uint8_t* bgrx, int width, int height, int quality) {
    if (!bgrx || width <= 0 || height <= 0 || width > kMaxThumbnailSide || height > kMaxThumbnailSide) return {};
    const tjhandle encoder = ThreadEncoder();
    if (!encoder) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(encoder, bgrx, width, width * 4, height, TJPF_BGRX, &out, &size, TJSAMP_420,
                    std::clamp(quality, 1, 100), 0) != 0) {
        tjFree(out);
        return {};
    }
    std::vector<uint8_t> jpeg(out, out + size);
    tjFree(out);
    return jpeg;
}

bool DecodeThumbnailJpeg(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>& bgrx, int& width, int& height,
                         int minWidth, int minHeight) {
    if (jpeg.empty()) return false;
    const tjhandle decoder = ThreadDecoder();
    if (!decoder) return false;
    int w = 0, hgt = 0, sub = 0, colors = 0;
    if (tjDecompressHeader3(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hgt, &sub, &colors) !=
        0)
        return false;
    if (w <= 0 || hgt <= 0 || w > kMaxThumbnailSide || hgt > kMaxThumbnailSide) return false;
    // A cell half the stored picture or smaller: the library scales while it decodes (fewer pixels to
    // convert, and fewer for the smoothing that follows), never below what the cell needs. Only its
    // halves, quarters and eighths: the other eighths take longer than the whole picture.
    if (minWidth > 0 && minHeight > 0 && (minWidth < w || minHeight < hgt)) {
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        int bestW = w, bestH = hgt;
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num != 1 || f.denom == 1) continue;
            const int sw = TJSCALED(w, f), sh = TJSCALED(hgt, f);
            if (sw >= minWidth && sh >= minHeight && sw < bestW) {
                bestW = sw;
                bestH = sh;
            }
        }
        w = bestW;
        hgt = bestH;
    }
    // Into bgrx's own memory: a worker decoding thumbnail after thumbnail reuses one buffer.
    bgrx.resize(size_t(w) * size_t(hgt) * 4);
    if (tjDecompress2(decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()), bgrx.data(), w, w * 4, hgt,
                      TJPF_BGRX, 0) != 0)
        return false;
    width = w;
    height = hgt;
    return true;
}

}  // namespace orvex
