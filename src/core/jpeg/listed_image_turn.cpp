#include "core/jpeg/listed_image_turn.h"
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/lossless_transform.h"
#include "core/jpeg/metadata_after_turn.h"
#include "core/jpeg/turbo_handle.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace orvex {

namespace {

struct Header {
    int width = 0, height = 0, imcuWidth = 8, imcuHeight = 8, precision = 8;
    bool progressive = false, dct = true;
};

bool ReadHeader(std::span<const uint8_t> image, Header& h) {
    jpeg_decompress_struct cinfo;
    // A warning about the header does not stop it from being read.
    JpegErrors err(JpegWarnings::Note);
    cinfo.err = err.install();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, image.data(), static_cast<unsigned long>(image.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    h.width = static_cast<int>(cinfo.image_width);
    h.height = static_cast<int>(cinfo.image_height);
    h.precision = cinfo.data_precision;
    h.progressive = cinfo.progressive_mode;
    const bool single = cinfo.num_components == 1;
    h.imcuWidth = single ? 8 : 8 * cinfo.max_h_samp_factor;
    h.imcuHeight = single ? 8 : 8 * cinfo.max_v_samp_factor;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Whether a JFIF header stands among the segments before the first scan.
bool HasJfifHeader(std::span<const uint8_t> d) {
    JpegSegments walk(d);
    JpegSegment s;
    while (walk.next(s))
        if (s.marker == 0xE0 && s.payloadSize() >= 5 && s.payload + 5 <= d.size() &&
            std::memcmp(&d[s.payload], "JFIF", 5) == 0)
            return true;
    return false;
}

std::optional<std::vector<uint8_t>> Lossless(std::span<const uint8_t> image, Transform code, int options,
                                             std::string& problem) {
    TurboHandle tj(TurboKind::Transform);
    if (!tj) {
        problem = tjGetErrorStr2(nullptr);
        return std::nullopt;
    }
    tjtransform xf;
    std::memset(&xf, 0, sizeof xf);
    xf.op = TurboJpegOperation(code);
    xf.options = options;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int rc = tjTransform(tj.get(), image.data(), static_cast<unsigned long>(image.size()), 1, &out, &outSize, &xf,
                               TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
    TurboBuffer owned(out);
    if (rc != 0 || !out || outSize == 0) {
        problem = tjGetErrorStr2(tj.get());
        return std::nullopt;
    }
    // The library writes a JFIF header afresh; an image that had none (a
    // phone's gain map) gets none: its segments stay what they were.
    std::vector<uint8_t> result(out, out + outSize);
    if (!HasJfifHeader(image) && result.size() > 11 && result[2] == 0xFF && result[3] == 0xE0 &&
        std::memcmp(&result[6], "JFIF", 5) == 0) {
        const size_t len = size_t(result[4]) << 8 | result[5];
        if (4 + len <= result.size()) result.erase(result.begin() + 2, result.begin() + 2 + 2 + long(len));
    }
    return result;
}

bool IsMarker(const jpeg_saved_marker_ptr m, uint8_t code, const char* id, size_t idSize) {
    return m->marker == code && m->data_length >= idSize && std::memcmp(m->data, id, idSize) == 0;
}

// Decodes the image in its own colour space (no conversion), keeps the top
// left cropWidth x cropHeight, turns those pixels and encodes them with the
// image's own tables, sampling and segments.
std::optional<std::vector<uint8_t>> Reencode(std::span<const uint8_t> image, Transform code, int cropWidth,
                                             int cropHeight, std::string& problem) {
    std::vector<uint8_t> pixels, turned;
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    // One error manager for both objects: either one's error comes back here.
    // A warning is judged once the pixels are read: any fails the re-encoding.
    JpegErrors err(JpegWarnings::Note);
    d.err = err.install();
    c.err = d.err;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    volatile bool compressing = false;
    // No object with a destructor is made in this frame after this point.
    if (setjmp(err.jump)) {
        problem = err.message;
        if (compressing) jpeg_destroy_compress(&c);
        jpeg_destroy_decompress(&d);
        std::free(out);
        return std::nullopt;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, image.data(), static_cast<unsigned long>(image.size()));
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = d.jpeg_color_space;
    jpeg_start_decompress(&d);
    const size_t w = d.output_width, h = d.output_height, n = static_cast<size_t>(d.output_components);
    pixels.resize(w * h * n);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = pixels.data() + size_t(d.output_scanline) * w * n;
        jpeg_read_scanlines(&d, &row, 1);
    }
    if (err.warned) {
        problem = "damaged JPEG data";
        jpeg_destroy_decompress(&d);
        return std::nullopt;
    }
    const size_t cw = std::min<size_t>(w, size_t(cropWidth)), ch = std::min<size_t>(h, size_t(cropHeight));
    const bool transpose = SwapsSides(code);
    const size_t ow = transpose ? ch : cw, oh = transpose ? cw : ch;
    turned.resize(ow * oh * n);
    for (size_t y = 0; y < oh; ++y)
        for (size_t x = 0; x < ow; ++x) {
            size_t sx, sy;
            SourceOf(code, x, y, cw, ch, sx, sy);
            std::memcpy(&turned[(y * ow + x) * n], &pixels[(sy * w + sx) * n], n);
        }

    compressing = true;
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    jpeg_copy_critical_parameters(&d, &c);
    c.image_width = static_cast<JDIMENSION>(ow);
    c.image_height = static_cast<JDIMENSION>(oh);
    if (transpose)
        for (int i = 0; i < c.num_components; ++i)
            std::swap(c.comp_info[i].h_samp_factor, c.comp_info[i].v_samp_factor);
    // A gain map without a JFIF header gets none: its segments stay what they were.
    if (!d.saw_JFIF_marker) c.write_JFIF_header = FALSE;
    c.optimize_coding = TRUE;
    if (d.progressive_mode) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
        // The encoder has written these afresh with the same values.
        if (c.write_JFIF_header && IsMarker(m, JPEG_APP0, "JFIF", 5)) continue;
        if (c.write_Adobe_marker && IsMarker(m, JPEG_APP0 + 14, "Adobe", 5)) continue;
        jpeg_write_marker(&c, m->marker, m->data, m->data_length);
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = turned.data() + size_t(c.next_scanline) * ow * n;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    std::vector<uint8_t> result(out, out + outSize);
    std::free(out);
    return result;
}

// The image's own EXIF and XMP brought in step with its turned pixels, as
// the main image's are: its Orientation (when it follows the main image's),
// its thumbnail and its size tags. whole: the turn dropped none of its pixels.
std::optional<std::vector<uint8_t>> FollowTurn(std::vector<uint8_t> image, Transform code, bool orientationFollows,
                                               bool whole, std::string& problem) {
    Orientation orientation = Orientation::None;
    if (orientationFollows) {
        const Orientation before = GetImageOrientation(ParseImageMetadata(image.data(), image.size()));
        orientation = OrientationAfterTurn(before, code);
        if (orientation != Orientation::None && orientation != before) {
            WriteExifOrientation(image.data(), image.size(), orientation);
            if (GetImageOrientation(ParseImageMetadata(image.data(), image.size())) != orientation) {
                problem = "its Orientation tag cannot be updated";
                return std::nullopt;
            }
        }
    }
    const std::vector<ByteSplice> edits = MetadataEditsAfterTurn(image, code, orientation, whole);
    if (edits.empty()) return image;
    std::vector<uint8_t> edited(SplicedSize(image.size(), edits));
    ApplySplices(image, edits, edited.data());
    return edited;
}

}  // namespace

std::optional<std::vector<uint8_t>> TurnListedImage(std::span<const uint8_t> image, Transform code,
                                                    const ListedImageTurn& how, std::string& problem) {
    if (TurboJpegOperation(code) < 0) {
        problem = "unknown transform code";
        return std::nullopt;
    }
    try {
        Header h;
        if (!ReadHeader(image, h) || h.width <= 0 || h.height <= 0) {
            problem = "not a readable JPEG image";
            return std::nullopt;
        }
        if (h.precision != 8) {
            problem = "not an 8-bit JPEG image";
            return std::nullopt;
        }
        const int trimmedWidth = TrimmedSide(h.width, h.imcuWidth, MovesRightEdge(code));
        const int trimmedHeight = TrimmedSide(h.height, h.imcuHeight, MovesBottomEdge(code));
        const int progressive = h.progressive ? TJXOPT_PROGRESSIVE : 0;
        const auto follow = [&](std::optional<std::vector<uint8_t>> turned, bool whole) {
            if (!turned) return turned;
            return FollowTurn(std::move(*turned), code, how.orientationFollows, whole, problem);
        };
        const bool untrimmed = trimmedWidth == h.width && trimmedHeight == h.height;
        if (how.ownPicture) {
            if (trimmedWidth == 0 || trimmedHeight == 0) {
                problem = "the image is smaller than one compression block";
                return std::nullopt;
            }
            return follow(Lossless(image, code, TJXOPT_TRIM | progressive, problem), untrimmed);
        }
        // The share of the picture the main image keeps, in this image's pixels.
        const auto keep = [](int size, double share) {
            return share >= 1.0 ? size : std::clamp(static_cast<int>(std::lround(size * share)), 1, size);
        };
        const int cropWidth = keep(h.width, how.keepWidth), cropHeight = keep(h.height, how.keepHeight);
        if (cropWidth == trimmedWidth && cropHeight == trimmedHeight)
            return follow(Lossless(image, code, TJXOPT_TRIM | progressive, problem), untrimmed);
        return follow(Reencode(image, code, cropWidth, cropHeight, problem),
                      cropWidth == h.width && cropHeight == h.height);
    } catch (const std::bad_alloc&) {
        problem = "out of memory";
        return std::nullopt;
    }
}

}  // namespace orvex
