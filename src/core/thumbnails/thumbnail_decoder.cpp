// Thumbnail pixels straight from the compressed photo: libjpeg-turbo scales
// the inverse DCT, so a 12-megapixel photo decodes to 1/8 of its size without
// ever holding the full picture.
#include "core/thumbnails/thumbnail_decoder.h"
#include "core/thumbnails/baseline_eighth.h"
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
#include <deque>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "core/jpeg/exif_reader.h"
#include "core/jpeg/multi_picture.h"
#include "core/files/page_buffer.h"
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
struct Decompressor {
    tjhandle handle = tjInitDecompress();
    ~Decompressor() {
        if (handle) tjDestroy(handle);
    }
};

Decompressor& ThreadState() {
    thread_local Decompressor d;
    return d;
}

tjhandle ThreadDecompressor() { return ThreadState().handle; }

void ResetDecompressor() {
    Decompressor& d = ThreadState();
    if (d.handle) tjDestroy(d.handle);
    d.handle = tjInitDecompress();
}

uint16_t Read16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Read32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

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
bool DecodeScaled(const uint8_t* data, size_t size, uint32_t W, uint32_t H, int colorspace, int num,
                  bool highQuality, ThumbnailPixels& out) {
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

// A progressive photo at 1/8 of its size needs only a few coefficients of
// each block: the DC of the brightness, and for subsampled colour the lowest
// frequencies too (the library scales colour up through a small inverse DCT
// rather than by interpolation). The scans that carry nothing of those (the
// brightness's higher frequencies, the bulk of the file) are left out of a
// copy of the stream, which then decodes to the very picture the whole file
// gives at 1/8. False when the stream is not one we can reduce.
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
            case JpegSegments::Stop::EndOfImage:
                more = false;
                break;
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
            default:
                return false;
        }
    }
    if (!sawScan) return false;
    out.push_back(0xFF);
    out.push_back(0xD9);
    return true;
}

// Decodes the reduced stream at 1/8 through the library's own interface,
// which can switch off block smoothing: the smoothing would otherwise guess at
// the coefficients left out and change the picture.
struct LibErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void LibErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<LibErrorManager*>(cinfo->err)->jump, 1); }
void LibQuiet(j_common_ptr, int) {}

// The whole-frame coefficients a progressive photo needs (about 3 bytes a
// pixel: 36 MB for 12 megapixels) come from memory this thread keeps from
// photo to photo: fresh memory from the system would cost nearly as much as
// the decoding, every page faulted in and cleared by the kernel before the
// library clears it again. The library asks its memory manager for these
// arrays through a table of functions; the three that concern them are
// replaced for this one decompressor, the rest stay the library's.
// Tens of megabytes are mapped on their own in 2 MB pages where the system
// allows (PageBuffer): in 4 KB pages they are thousands of page faults for the
// first photos a worker decodes (the ones the first screen waits for), and the
// library walks the arrays row by row across all of them.
class CoefficientMemory {
public:
    JCOEF* data() const { return reinterpret_cast<JCOEF*>(buffer_.data()); }
    size_t size() const { return buffer_.capacity() / sizeof(JCOEF); }  // in coefficients
    // Fresh from the system: every coefficient is already zero.
    bool fresh() const { return fresh_; }

    // At least count coefficients; false when the system has no memory.
    bool reserve(size_t count) {
        if (count <= size()) {
            fresh_ = false;
            return true;
        }
        if (!buffer_.allocate(count * sizeof(JCOEF))) return false;
        fresh_ = buffer_.mapped();
        return true;
    }

    void release() noexcept {
        buffer_.release();
        fresh_ = false;
    }

private:
    PageBuffer buffer_;
    bool fresh_ = false;
};

struct KeptCoefficients {
    struct Array {
        JDIMENSION blocksPerRow = 0, rows = 0;
        bool zero = false;
        size_t offset = 0;  // in coefficients, into coefficients
        std::vector<JBLOCKROW> rowPointers;
    };
    std::deque<Array> arrays;  // a deque: the library holds pointers to them
    CoefficientMemory coefficients;
    void (*libraryRealize)(j_common_ptr) = nullptr;
    j_common_ptr owner = nullptr;
};
thread_local KeptCoefficients tKept;
// Kept from photo to photo no larger than this (a 16-megapixel photo's).
constexpr size_t kMaxKeptCoefficientBytes = 48u * 1024 * 1024;

// Ends the decoding the library's way (a long jump): never returns.
[[noreturn]] void FailDecode(j_common_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    cinfo->err->error_exit(cinfo);
    std::abort();
}

jvirt_barray_ptr KeptRequest(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                             JDIMENSION rows, JDIMENSION) {
    if (pool != JPOOL_IMAGE || cinfo != tKept.owner) FailDecode(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    KeptCoefficients::Array* a = nullptr;
    try {
        a = &tKept.arrays.emplace_back();
    } catch (...) {
        a = nullptr;  // no long jump out of a handler
    }
    if (!a) FailDecode(cinfo, JERR_OUT_OF_MEMORY);
    a->blocksPerRow = blocksPerRow;
    a->rows = rows;
    a->zero = preZero;
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void KeptRealize(j_common_ptr cinfo) {
    tKept.libraryRealize(cinfo);  // the library's own arrays of samples, if any
    size_t total = 0;
    for (KeptCoefficients::Array& a : tKept.arrays) {
        a.offset = total;
        total += size_t(a.blocksPerRow) * a.rows * DCTSIZE2;
    }
    bool ok = true;
    try {
        // Grown, never shrunk here: a larger photo's memory serves the smaller ones after it.
        ok = tKept.coefficients.reserve(total);
        for (KeptCoefficients::Array& a : tKept.arrays) a.rowPointers.resize(a.rows);
    } catch (...) {
        ok = false;
    }
    if (!ok) FailDecode(cinfo, JERR_OUT_OF_MEMORY);
    for (KeptCoefficients::Array& a : tKept.arrays) {
        JCOEF* first = tKept.coefficients.data() + a.offset;
        const size_t perRow = size_t(a.blocksPerRow) * DCTSIZE2;
        if (a.zero && !tKept.coefficients.fresh()) std::memset(first, 0, perRow * a.rows * sizeof(JCOEF));
        for (JDIMENSION r = 0; r < a.rows; ++r) a.rowPointers[r] = reinterpret_cast<JBLOCKROW>(first + r * perRow);
    }
}

JBLOCKARRAY KeptAccess(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION startRow, JDIMENSION numRows, boolean) {
    auto* a = reinterpret_cast<KeptCoefficients::Array*>(ptr);
    if (a->rowPointers.size() != a->rows || uint64_t(startRow) + numRows > a->rows)
        FailDecode(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return a->rowPointers.data() + startRow;
}

// The decompressor's coefficient arrays come from this thread's kept memory.
void UseKeptCoefficients(jpeg_decompress_struct& cinfo) {
    tKept.arrays.clear();
    tKept.owner = reinterpret_cast<j_common_ptr>(&cinfo);
    tKept.libraryRealize = cinfo.mem->realize_virt_arrays;
    cinfo.mem->request_virt_barray = KeptRequest;
    cinfo.mem->realize_virt_arrays = KeptRealize;
    cinfo.mem->access_virt_barray = KeptAccess;
}

void DoneWithKeptCoefficients() {
    tKept.arrays.clear();
    tKept.owner = nullptr;
    if (tKept.coefficients.size() * sizeof(JCOEF) > kMaxKeptCoefficientBytes) tKept.coefficients.release();
}

bool DecodeEighthNoSmoothing(const uint8_t* data, size_t size, bool highQuality, ThumbnailPixels& out) {
    jpeg_decompress_struct cinfo;
    LibErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = LibErrorExit;
    err.pub.emit_message = LibQuiet;
    // No object with a destructor is made in this frame after this point.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        DoneWithKeptCoefficients();
        out.pixels.clear();
        out.pixels.shrink_to_fit();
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
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_block_smoothing = FALSE;
    cinfo.dct_method = highQuality ? JDCT_ISLOW : JDCT_IFAST;
    cinfo.do_fancy_upsampling = highQuality ? TRUE : FALSE;
    jpeg_start_decompress(&cinfo);
    const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
    out.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<size_t>(cinfo.output_scanline) * w * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    DoneWithKeptCoefficients();
    if (cmyk) CmykToBgrx(out.pixels);
    out.pixelWidth = w;
    out.pixelHeight = h;
    out.dctScale = 1;
    return true;
}

// The size and colour of a photo whose header TurboJPEG refuses although the
// library reads it: one it only warns about (a stray byte between two
// segments, a JFIF or Adobe header of a version it does not know) or a colour
// sampling TurboJPEG has no name for (3 x 1, 1 x 4, a factor of its own for
// each colour). Other viewers show such photos, and the library decodes them.
bool ReadHeaderThroughLibrary(const uint8_t* data, size_t size, int& width, int& height, int& colorspace) {
    jpeg_decompress_struct cinfo;
    LibErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = LibErrorExit;
    err.pub.emit_message = LibQuiet;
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
            bool big;
            if (tiff[0] == 'I' && tiff[1] == 'I') big = false;
            else if (tiff[0] == 'M' && tiff[1] == 'M') big = true;
            else return none;
            if (Read16(tiff + 2, big) != 42) return none;
            const uint32_t ifd0 = Read32(tiff + 4, big);
            if (ifd0 < 8 || uint64_t(ifd0) + 2 > tiffSize) return none;
            const uint32_t n0 = Read16(tiff + ifd0, big);
            const uint64_t next = uint64_t(ifd0) + 2 + uint64_t(n0) * 12;
            if (next + 4 > tiffSize) return none;
            const uint32_t ifd1 = Read32(tiff + next, big);
            if (ifd1 < 8 || uint64_t(ifd1) + 2 > tiffSize) return none;
            const uint32_t n1 = Read16(tiff + ifd1, big);
            if (uint64_t(ifd1) + 2 + uint64_t(n1) * 12 > tiffSize) return none;
            uint32_t offset = 0, count = 0;
            bool haveOffset = false, haveCount = false;
            for (uint32_t i = 0; i < n1; ++i) {
                const uint8_t* e = tiff + ifd1 + 2 + size_t(i) * 12;
                const uint16_t tag = Read16(e, big), type = Read16(e + 2, big);
                const uint32_t n = Read32(e + 4, big);
                if (n != 1 || (type != 3 && type != 4)) continue;
                const uint32_t v = type == 3 ? Read16(e + 8, big) : Read32(e + 8, big);
                if (tag == 0x0201) offset = v, haveOffset = true;
                if (tag == 0x0202) count = v, haveCount = true;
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
    if (tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &W, &H, &subsamp, &colorspace) != 0 ||
        W <= 0 || H <= 0) {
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
        const bool ok = ReduceProgressiveForEighth(data, size, reduced) &&
                        DecodeEighthNoSmoothing(reduced.data(), reduced.size(), request.highQuality, out);
        if (reduced.capacity() > 64u * 1024 * 1024) std::vector<uint8_t>().swap(reduced);
        if (ok) {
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

void ReleaseThumbnailDecodeMemory() noexcept { tKept.coefficients.release(); }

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
