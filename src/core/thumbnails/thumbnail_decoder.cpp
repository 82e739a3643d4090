// Thumbnail pixels straight from the compressed photo: which picture a
// thumbnail is made from (the EXIF picture, a camera's large preview, the
// photo itself) and which decoder makes it (the DC-only one, the progressive
// one at 1/8, libjpeg-turbo at the DCT scale that covers the cell). The
// library scales the inverse DCT, so a 12-megapixel photo decodes to 1/8 of
// its size without ever holding the full picture.
#include "core/thumbnails/thumbnail_decoder.h"
#include "core/thumbnails/baseline_eighth.h"
#include "core/thumbnails/kept_coefficients.h"
#include "core/thumbnails/progressive_eighth.h"
#include "core/jpeg/jpeg_segments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "core/jpeg/exif_reader.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/multi_picture.h"
#include "core/jpeg/tiff.h"
#include "core/jpeg/turbo_handle.h"
#include "core/files/posix_io.h"

namespace orvex {
namespace {

// The pixels of the last photo this thread decoded, handed back by the caller:
// the next photo decodes into the same memory instead of a fresh buffer whose
// every page the kernel has to clear and map again.
thread_local std::vector<uint8_t> tSparePixels;
constexpr size_t kMaxSparePixelBytes = 16u * 1024 * 1024;

std::vector<uint8_t> TakeSparePixels() {
    std::vector<uint8_t> v;
    v.swap(tSparePixels);
    v.clear();
    return v;
}

int ScaledSize(uint32_t size, int num) {
    // libjpeg-turbo's rounding: ceil(size * num / 8).
    return static_cast<int>((static_cast<uint64_t>(size) * num + 7) / 8);
}

// One decompressor per thread, kept for the thread's life; a file the
// library refused may leave it in a state the next file would trip over, so
// after a failure it is made afresh.
TurboHandle& ThreadState() {
    thread_local TurboHandle d(TurboKind::Decompress);
    return d;
}

tjhandle ThreadDecompressor() { return ThreadState().get(); }

void ResetDecompressor() { ThreadState().renew(); }

// Adobe writes CMYK inverted; the picture is C * K etc.
void CmykToBgrx(std::vector<uint8_t>& pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
        pixels[i] = static_cast<uint8_t>(y * k / 255);
        pixels[i + 1] = static_cast<uint8_t>(m * k / 255);
        pixels[i + 2] = static_cast<uint8_t>(c * k / 255);
        pixels[i + 3] = 255;
    }
}

// Decodes data at scale num/8 into out; false when the library refuses.
bool DecodeScaled(const uint8_t* data, size_t size, uint32_t W, uint32_t H, int colorspace, int num, bool highQuality,
                  ThumbnailPixels& out) {
    tjhandle h = ThreadDecompressor();
    if (!h) return false;
    const int sw = ScaledSize(W, num), sh = ScaledSize(H, num);
    if (sw <= 0 || sh <= 0) return false;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    int flags = 0;
#ifdef TJFLAG_LIMITSCANS
    flags |= TJFLAG_LIMITSCANS;  // a progressive file with thousands of scans is an attack, not a photo
#endif
    if (!highQuality) flags |= TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE;
    out.pixels.assign(static_cast<size_t>(sw) * sh * 4, 0);
    const int r = tjDecompress2(h, data, static_cast<unsigned long>(size), out.pixels.data(), sw, sw * 4, sh,
                                cmyk ? TJPF_CMYK : TJPF_BGRX, flags);
    // A warning (data cut short, a stray marker) still leaves a picture worth showing.
    if (r != 0 && tjGetErrorCode(h) != TJERR_WARNING) {
        ResetDecompressor();
        out.pixels.clear();
        out.pixels.shrink_to_fit();
        return false;
    }
    if (cmyk) CmykToBgrx(out.pixels);
    out.pixelWidth = sw;
    out.pixelHeight = sh;
    out.dctScale = num;
    return true;
}

// The size and colour of a photo whose header TurboJPEG refuses although the
// library reads it: one it only warns about (a stray byte between two
// segments, a JFIF or Adobe header of a version it does not know) or a colour
// sampling TurboJPEG has no name for (3 x 1, 1 x 4, a factor of its own for
// each colour). Other viewers show such photos, and the library decodes them.
bool ReadHeaderThroughLibrary(const uint8_t* data, size_t size, int& width, int& height, int& colorspace) {
    jpeg_decompress_struct cinfo;
    // A warning about the header does not stop it from being read.
    JpegErrors err(JpegWarnings::Ignore);
    cinfo.err = err.install();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    const bool image = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: colorspace = TJCS_GRAY; break;
        case JCS_YCbCr: colorspace = TJCS_YCbCr; break;
        case JCS_RGB: colorspace = TJCS_RGB; break;
        case JCS_CMYK: colorspace = TJCS_CMYK; break;
        case JCS_YCCK: colorspace = TJCS_YCCK; break;
        default: colorspace = -1; break;
    }
    jpeg_destroy_decompress(&cinfo);
    return image && width > 0 && height > 0 && colorspace >= 0;
}

// A photo whose first scan holds not one compressed byte (its header is
// followed at once by a marker or the end of the file) stores no block of its
// picture: the library would make a flat grey field of it.
bool HoldsNoImageData(std::span<const uint8_t> d) {
    JpegSegments walk(d, JpegSegments::Options{.strayBytes = uint64_t(1) << 20});
    JpegSegment s;
    while (walk.next(s))
        if (s.cut) return false;
    if (walk.stop() == JpegSegments::Stop::EndOfImage) return true;
    if (walk.stop() != JpegSegments::Stop::Scan || walk.scan().cut) return false;
    // Only the first bytes after the scan header are looked at: a data byte
    // (a stuffed FF 00 or a restart marker among them) means a picture is stored.
    size_t at = static_cast<size_t>(walk.scan().end);
    if (at < d.size() && d[at] != 0xFF) return false;
    while (at < d.size() && d[at] == 0xFF) ++at;
    return at >= d.size() || (d[at] != 0x00 && (d[at] < 0xD0 || d[at] > 0xD7));
}

struct FileBuffer {
    std::vector<uint8_t> bytes;
};

}  // namespace

ThumbnailTarget ThumbnailSize(uint32_t W, uint32_t H, int colWidth, int rowHeight, bool enlargeSmall) {
    ThumbnailTarget t;
    if (W == 0 || H == 0) return t;
    int64_t tw, th;
    if (W > H) {
        tw = int64_t(colWidth) - 10;
        th = int64_t(H) * (int64_t(colWidth) - 16) / int64_t(W);
    } else {
        th = int64_t(rowHeight) - 30;
        tw = int64_t(W) * (int64_t(rowHeight) - 30) / int64_t(H);
    }
    t.scale = enlargeSmall || int64_t(W) + 10 > colWidth || int64_t(H) + 10 > rowHeight;
    if (t.scale) {
        t.width = static_cast<int>(std::clamp<int64_t>(tw, 1, 1 << 20));
        t.height = static_cast<int>(std::clamp<int64_t>(th, 1, 1 << 20));
    } else {
        t.width = static_cast<int>(W);
        t.height = static_cast<int>(H);
    }
    return t;
}

int ChooseDctScale(uint32_t W, uint32_t H, int needWidth, int needHeight) {
    for (int num = 1; num < 8; ++num) {
        if (ScaledSize(W, num) >= needWidth && ScaledSize(H, num) >= needHeight) return num;
    }
    return 8;
}

bool ExifThumbnailFits(uint32_t tw, uint32_t th, uint32_t W, uint32_t H, int needWidth, int needHeight) {
    if (tw == 0 || th == 0 || W == 0 || H == 0) return false;
    const double a = double(tw) * H, b = double(th) * W;
    if (std::fabs(a - b) > 0.02 * std::max(a, b)) return false;
    return uint64_t(tw) * 2 >= uint64_t(std::max(needWidth, 1)) &&
           uint64_t(th) * 2 >= uint64_t(std::max(needHeight, 1));
}

ByteRange FindExifThumbnail(const uint8_t* data, size_t size) {
    ByteRange none;
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return none;
    // Up to the first scan: where the pixels begin, no EXIF block comes any more.
    JpegSegments walk(std::span<const uint8_t>(data, size));
    JpegSegment segment;
    while (walk.next(segment)) {
        if (segment.cut) return none;
        if (segment.standalone) continue;
        const uint8_t marker = segment.marker;
        const uint8_t* seg = data + segment.payload;
        const size_t segSize = static_cast<size_t>(segment.payloadSize());
        if (marker == 0xE1 && segSize >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
            const uint8_t* tiff = seg + 6;
            const size_t tiffSize = segSize - 6;
            const std::optional<TiffBlock> block = TiffBlock::open({tiff, tiffSize});
            if (!block) return none;
            // IFD0 whole with its link, then IFD1's entries whole.
            const uint32_t ifd0 = block->firstDirectory();
            if (ifd0 < 8) return none;
            const std::optional<TiffDirectory> dir0 = block->directory(ifd0);
            if (!dir0 || !dir0->complete || !dir0->next) return none;
            const uint32_t ifd1 = *dir0->next;
            if (ifd1 < 8) return none;
            const std::optional<TiffDirectory> dir1 = block->directory(ifd1);
            if (!dir1 || !dir1->complete) return none;
            uint32_t offset = 0, count = 0;
            bool haveOffset = false, haveCount = false;
            for (const TiffEntry& e : dir1->entries) {
                const std::optional<uint32_t> v = block->number(&e);
                if (!v) continue;
                if (e.tag == 0x0201) offset = *v, haveOffset = true;
                if (e.tag == 0x0202) count = *v, haveCount = true;
            }
            if (!haveOffset || !haveCount || count < 4 || uint64_t(offset) + count > tiffSize) return none;
            return ByteRange{static_cast<size_t>(tiff - data) + offset, count};
        }
    }
    return none;
}

ThumbnailPixels DecodeThumbnail(const uint8_t* data, size_t size, const ThumbnailRequest& request) {
    ThumbnailPixels out;
    out.pixels = TakeSparePixels();
    tjhandle h = ThreadDecompressor();
    if (!data || size < 4 || !h) return out;
    // The size is judged from our own header reader before the library sees
    // the file: it allocates by the header's word.
    const ImageMetadata meta = ParseImageMetadata(data, size);
    out.width = meta.width;
    out.height = meta.height;
    out.orientation = TagValue(GetImageOrientation(meta));
    out.progressive = meta.progressive;
    const uint64_t declared = uint64_t(meta.width) * uint64_t(meta.height);
    if (declared > request.pixelBudget || (out.progressive && declared > request.progressiveBudget)) {
        out.status = ThumbnailStatus::TooLarge;
        return out;
    }
    int W = 0, H = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &W, &H, &subsamp, &colorspace) != 0 || W <= 0 ||
        H <= 0) {
        ResetDecompressor();
        if (!ReadHeaderThroughLibrary(data, size, W, H, colorspace)) return out;
    }
    if (HoldsNoImageData({data, size})) return out;
    out.width = static_cast<uint32_t>(W);
    out.height = static_cast<uint32_t>(H);
    const uint64_t pixels = uint64_t(W) * uint64_t(H);
    if (pixels > request.pixelBudget || (out.progressive && pixels > request.progressiveBudget)) {
        out.status = ThumbnailStatus::TooLarge;
        return out;
    }

    out.target = ThumbnailSize(out.width, out.height, request.colWidth, request.rowHeight, request.enlargeSmall);
    const double dpr = request.devicePixelRatio > 0 ? request.devicePixelRatio : 1.0;
    int needW = W, needH = H;
    if (out.target.scale) {
        needW = static_cast<int>(std::ceil(out.target.width * dpr));
        needH = static_cast<int>(std::ceil(out.target.height * dpr));
    }

    if ((!request.highQuality || request.embeddedOnly) && request.allowExifThumbnail && out.target.scale) {
        const ByteRange r = FindExifThumbnail(data, size);
        int tw = 0, th = 0, ts = 0, tc = 0;
        bool headerRead = false;
        if (r.length > 0) {
            headerRead = tjDecompressHeader3(ThreadDecompressor(), data + r.offset,
                                             static_cast<unsigned long>(r.length), &tw, &th, &ts, &tc) == 0;
            if (!headerRead) ResetDecompressor();
        }
        if (headerRead && tw > 0 && th > 0 && uint64_t(tw) * uint64_t(th) <= request.pixelBudget &&
            ExifThumbnailFits(uint32_t(tw), uint32_t(th), out.width, out.height, needW, needH) &&
            DecodeScaled(data + r.offset, r.length, uint32_t(tw), uint32_t(th), tc,
                         ChooseDctScale(uint32_t(tw), uint32_t(th), needW, needH), false, out)) {
            out.fromExifThumbnail = true;
            out.status = ThumbnailStatus::Ok;
            return out;
        }
    }

    if (request.embeddedOnly) return out;
    // A camera's large preview turns with the photo (multi_picture.h): when it covers the cell, it is decoded instead.
    if (const std::optional<MpPreview> p = out.target.scale ? FindLargePreview({data, size}) : std::nullopt) {
        int pw = 0, ph = 0, ps = 0, pc = 0;
        if (tjDecompressHeader3(h, data + p->offset, static_cast<unsigned long>(p->length), &pw, &ph, &ps, &pc) != 0)
            ResetDecompressor();
        else if (PreviewCovers(uint32_t(pw), uint32_t(ph), out.width, out.height, needW, needH) &&
                 DecodeScaled(data + p->offset, p->length, uint32_t(pw), uint32_t(ph), pc,
                              ChooseDctScale(uint32_t(pw), uint32_t(ph), needW, needH), request.highQuality, out))
            return out.status = ThumbnailStatus::Ok, out;
    }
    const int num = ChooseDctScale(out.width, out.height, needW, needH);
    if (out.progressive && num == 1) {
        thread_local std::vector<uint8_t> reduced;
        bool cmyk = false;
        const bool ok = ReduceProgressiveForEighth(data, size, reduced) &&
                        DecodeEighthNoSmoothing(reduced.data(), reduced.size(), request.highQuality, out.pixels,
                                                out.pixelWidth, out.pixelHeight, cmyk);
        if (reduced.capacity() > 64u * 1024 * 1024) std::vector<uint8_t>().swap(reduced);
        if (ok) {
            if (cmyk) CmykToBgrx(out.pixels);
            out.dctScale = 1;
            out.status = ThumbnailStatus::Ok;
            return out;
        }
    }
    // What cameras write: the DC coefficients alone make the picture, the rest
    // is stepped over. Anything else, damage included, goes to the library.
    if (num == 1 && !out.progressive && (colorspace == TJCS_YCbCr || colorspace == TJCS_GRAY) &&
        DecodeBaselineEighth(data, size, colorspace == TJCS_GRAY ? BaselineColour::Gray : BaselineColour::YCbCr,
                             request.pixelBudget, out.pixels, out.pixelWidth, out.pixelHeight)) {
        out.dctScale = 1;
        out.status = ThumbnailStatus::Ok;
        return out;
    }
    if (!DecodeScaled(data, size, out.width, out.height, colorspace, num, request.highQuality, out)) return out;
    out.status = ThumbnailStatus::Ok;
    return out;
}

namespace {
std::atomic<ThumbnailOpenHook> gOpenHook{nullptr};
}

void SetThumbnailOpenHook(ThumbnailOpenHook hook) { gOpenHook.store(hook); }

void ReleaseThumbnailDecodeMemory() noexcept { ReleaseKeptCoefficients(); }

void RecycleThumbnailPixels(std::vector<uint8_t>&& pixels) noexcept {
    if (pixels.capacity() <= kMaxSparePixelBytes && pixels.capacity() > tSparePixels.capacity())
        tSparePixels.swap(pixels);
    std::vector<uint8_t>().swap(pixels);
}

ThumbnailPixels DecodeThumbnail(const std::string& path, const ThumbnailRequest& request) {
    ThumbnailPixels out;
    if (ThumbnailOpenHook hook = gOpenHook.load()) hook(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        out.status = ::stat(path.c_str(), &st) == 0 ? ThumbnailStatus::Unreadable : ThumbnailStatus::Missing;
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        uint64_t(st.st_size) > kThumbnailMaxFileBytes) {
        ::close(fd);
        return out;
    }
    // One buffer per worker thread, reused from photo to photo.
    thread_local FileBuffer buffer;
    const size_t size = static_cast<size_t>(st.st_size);
    if (buffer.bytes.size() < size) buffer.bytes.resize(size);
    const size_t got = PreadFull(fd, buffer.bytes.data(), size, 0);
    ::close(fd);
    if (got != size) return out;
    out = DecodeThumbnail(buffer.bytes.data(), size, request);
    // An unusually large photo does not keep its buffer for the thread's life.
    if (buffer.bytes.size() > 64u * 1024 * 1024) std::vector<uint8_t>().swap(buffer.bytes);
    return out;
}

}  // namespace orvex
