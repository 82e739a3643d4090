// The transform layer: losslessness proven on the DCT coefficients, markers kept,
// and every failure leaving the photo untouched with no temporary file behind.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/jpeg/lossless_transform.h"

namespace orvex::test {
namespace {

// ---- Reading a JPEG's coefficients with libjpeg -------------------------------

struct Component {
    // Sampling factors as the frame header gives them, and the component's size in whole 8x8
    // blocks, padding blocks included.
    int hSamp = 0, vSamp = 0;
    int widthInBlocks = 0, heightInBlocks = 0;
    std::vector<int> quant;  // 64 values, natural order
    std::vector<int16_t> coeffs;  // widthInBlocks * heightInBlocks blocks of 64
    // Blocks are stored row by row with 64 coefficients each, so for widthInBlocks 4 the block (1,
    // 2) with k 3 is at index (2 * 4 + 1) * 64 + 3 = 579; k is in natural order, row v times 8
    // plus column u.
    int at(int bx, int by, int k) const { return coeffs[(static_cast<size_t>(by) * widthInBlocks + bx) * 64 + k]; }
};

// One decoded photo as the tests compare it: its frame size, whether it was coded progressively,
// and each component's quantised coefficients.
struct Coefficients {
    int width = 0, height = 0;
    bool progressive = false;
    std::vector<Component> components;
};

// pub must stay the first member: OnError casts the jpeg_error_mgr pointer libjpeg hands it back
// to this struct.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error exit, which ends the process. It formats the message into the
// struct and jumps back to the setjmp in the caller, which then throws.
void OnError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

// Reads the coefficients without an inverse DCT, so two files can be compared exactly rather than
// through rounded pixels. Any libjpeg error is thrown as std::runtime_error, which ends the
// calling test with a failure.
Coefficients ReadCoefficients(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo{};
    ErrorMgr err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    Coefficients r;
    // setjmp returns nonzero only when OnError jumps back. The decompressor is destroyed before
    // the throw so its memory is released.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(std::string("libjpeg: ") + err.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    r.width = static_cast<int>(cinfo.image_width);
    r.height = static_cast<int>(cinfo.image_height);
    r.progressive = cinfo.progressive_mode;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& ci = cinfo.comp_info[c];
        Component comp;
        comp.hSamp = ci.h_samp_factor;
        comp.vSamp = ci.v_samp_factor;
        comp.widthInBlocks = static_cast<int>(ci.width_in_blocks);
        comp.heightInBlocks = static_cast<int>(ci.height_in_blocks);
        // The quantisation table is saved with each component because a transpose also transposes
        // it. Comparisons therefore multiply each coefficient by its own file's table.
        const JQUANT_TBL* q = cinfo.quant_tbl_ptrs[ci.quant_tbl_no];
        for (int k = 0; k < 64; ++k) comp.quant.push_back(q->quantval[k]);
        comp.coeffs.resize(static_cast<size_t>(comp.widthInBlocks) * comp.heightInBlocks * 64);
        for (int by = 0; by < comp.heightInBlocks; ++by) {
            // Fetches one row of blocks read-only (FALSE), so the whole image never has to be held
            // as one array.
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                               static_cast<JDIMENSION>(by), 1, FALSE);
            for (int bx = 0; bx < comp.widthInBlocks; ++bx)
                for (int k = 0; k < 64; ++k)
                    comp.coeffs[(static_cast<size_t>(by) * comp.widthInBlocks + bx) * 64 + k] = row[0][bx][k];
        }
        r.components.push_back(std::move(comp));
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return r;
}

// Where output block (ox, oy), coefficient (u, v) comes from, and its sign.
// u is the horizontal frequency (column), v the vertical one (row).
// A horizontal flip negates odd u, a vertical flip odd v, a transpose swaps u and v.
struct Source {
    int bx, by, u, v, sign;
};

// Maps an output coefficient back to its source, using block counts rather than pixels. Example:
// Rotate90 with outW 3 sends output block (0, 1) to source block (1, 2) and takes coefficient (v,
// u), negated when u is odd.
Source SourceOf(Transform code, int ox, int oy, int u, int v, int outW, int outH) {
    // Returns -1 for an odd frequency: mirroring a block flips the sign of its odd-order cosine
    // terms.
    const auto odd = [](int f) { return (f & 1) ? -1 : 1; };
    switch (code) {
        case Transform::Rotate90:  // transpose, then flip horizontally
            // The output column counted from the right becomes the source row. This works because
            // the trimmed source has exactly outW block rows.
            return {oy, outW - 1 - ox, v, u, odd(u)};
        case Transform::Rotate270:  // transpose, then flip vertically
            return {outH - 1 - oy, ox, v, u, odd(v)};
        // Both axes are mirrored, so a coefficient with odd u and odd v keeps its sign (-1 times
        // -1).
        case Transform::Rotate180: return {outW - 1 - ox, outH - 1 - oy, u, v, odd(u) * odd(v)};
        case Transform::FlipVertical: return {ox, outH - 1 - oy, u, v, odd(v)};
        case Transform::FlipHorizontal: return {outW - 1 - ox, oy, u, v, odd(u)};
        case Transform::None: break;
    }
    // Transform::None and values outside the enum have no source mapping. Reaching this throw
    // aborts the comparison.
    throw std::logic_error("bad code");
}

// The size after trimming the partial blocks of the edges that move.
std::pair<int, int> ExpectedSize(Transform code, int w, int h, int mcuW, int mcuH) {
    // Rounds each side down to a whole number of MCUs. For 37x21 at 4:2:0 (16x16) this gives
    // 32x16, so Rotate90 expects 16 wide and 37 high.
    const int trimmedW = w / mcuW * mcuW, trimmedH = h / mcuH * mcuH;
    switch (code) {
        // A quarter turn to the right moves the bottom edge to the left, so only the height is
        // trimmed. The old right edge becomes the bottom and keeps its partial blocks.
        case Transform::Rotate90: return {trimmedH, w};
        case Transform::Rotate270: return {h, trimmedW};
        case Transform::Rotate180: return {trimmedW, trimmedH};
        case Transform::FlipVertical: return {w, trimmedH};
        case Transform::FlipHorizontal: return {trimmedW, h};
        case Transform::None: break;
    }
    // None has no expected size. The {0, 0} makes any size check on it fail.
    return {0, 0};
}

// Compares dequantised coefficients (a transpose also transposes the quantisation table).
void ExpectMovedLosslessly(const Coefficients& in, const Coefficients& out, Transform code) {
    ASSERT_EQ(in.components.size(), out.components.size());
    // Only the quarter turns swap axes. Sampling factors, and hence block counts, trade places
    // only for these two codes.
    const bool transposed = code == Transform::Rotate90 || code == Transform::Rotate270;
    for (size_t c = 0; c < in.components.size(); ++c) {
        const Component& a = in.components[c];
        const Component& b = out.components[c];
        EXPECT_EQ(transposed ? a.vSamp : a.hSamp, b.hSamp) << "component " << c;
        EXPECT_EQ(transposed ? a.hSamp : a.vSamp, b.vSamp) << "component " << c;
        int mismatches = 0;
        // Walks the output's blocks, so the source's trimmed edge blocks are never visited. The
        // ASSERT_LT checks confirm every mapped source block lies inside the input.
        for (int oy = 0; oy < b.heightInBlocks; ++oy)
            for (int ox = 0; ox < b.widthInBlocks; ++ox)
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) {
                        const Source s = SourceOf(code, ox, oy, u, v, b.widthInBlocks, b.heightInBlocks);
                        ASSERT_LT(s.bx, a.widthInBlocks);
                        ASSERT_LT(s.by, a.heightInBlocks);
                        // Dequantising both sides makes the comparison independent of whether the
                        // table was transposed. Multiplying by the table entry turns quantised
                        // levels into coefficient values.
                        const int want = s.sign * a.at(s.bx, s.by, s.v * 8 + s.u) * a.quant[s.v * 8 + s.u];
                        const int got = b.at(ox, oy, v * 8 + u) * b.quant[v * 8 + u];
                        // Every mismatch is counted, but only the first three are reported, so one
                        // wrong mapping does not flood the log.
                        if (want != got && ++mismatches <= 3)
                            ADD_FAILURE()
                                << "component " << c << " block (" << ox << "," << oy << ") coefficient u=" << u
                                << " v=" << v << ": want " << want << ", got " << got;
                    }
        EXPECT_EQ(0, mismatches) << "component " << c;
    }
}

// ---- Markers ------------------------------------------------------------------

struct Segment {
    uint8_t marker;
    Bytes payload;
    bool operator==(const Segment&) const = default;
};

// The APPn and COM segments before the first scan, in file order.
std::vector<Segment> MetadataSegments(const Bytes& d) {
    // Walks segments from just after SOI. The loop stops at SOS, EOI, the first byte that is not
    // 0xFF, or a length that runs past the end.
    std::vector<Segment> r;
    size_t pos = 2;
    while (pos + 4 <= d.size() && d[pos] == 0xFF) {
        const uint8_t m = d[pos + 1];
        if (m == 0xDA || m == 0xD9) break;
        // The big-endian length counts its own two bytes but not the marker. So FF E1 00 10
        // carries 14 bytes of payload, which is what is copied, and the next segment begins 18
        // bytes on.
        const size_t len = (static_cast<size_t>(d[pos + 2]) << 8) | d[pos + 3];
        if (pos + 2 + len > d.size()) break;
        // Keeps APP0 to APP15 and COM. Quantisation, Huffman and frame segments are left out
        // because a transform may rewrite them.
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE)
            r.push_back({m, Bytes(d.begin() + pos + 4, d.begin() + pos + 2 + len)});
        pos += 2 + len;
    }
    return r;
}

// Reads a SHORT (type 3) or LONG (type 4) value in host byte order. Any other type, or a value too
// short for its type, reads as 0, which fails the size check.
uint32_t NumberOf(const ExifField& item) {
    if (item.type == 3 && item.value.size() >= 2) return *reinterpret_cast<const uint16_t*>(item.value.data());
    if (item.type == 4 && item.value.size() >= 4) return *reinterpret_cast<const uint32_t*>(item.value.data());
    return 0;
}

// Whether an EXIF payload carries an embedded JPEG (the thumbnail).
bool HasThumbnail(const Bytes& exifPayload) {
    // Searches for the SOI marker followed by another marker byte, the start of an embedded JPEG.
    const uint8_t soi[] = {0xFF, 0xD8, 0xFF};
    return std::search(exifPayload.begin(), exifPayload.end(), std::begin(soi), std::end(soi)) != exifPayload.end();
}

// Every APPn and COM segment is kept byte for byte, except what describes the
// pixels: the EXIF size tags (PixelXDimension, PixelYDimension, ImageWidth,
// ImageLength; a SHORT may become a LONG) take the new size, and the EXIF
// block changes length only when its thumbnail turned with the photo.
void ExpectMetadataKept(const Bytes& before, const Bytes& after, int newWidth, int newHeight) {
    // Segments are compared by position, so the transform must keep them in the same count and
    // order.
    const auto a = MetadataSegments(before), b = MetadataSegments(after);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].marker, b[i].marker) << "segment " << i;
        // An APP1 counts as EXIF only when its payload begins with the six-byte Exif identifier.
        // An XMP APP1 goes through the byte-for-byte check.
        const bool exif = a[i].marker == 0xE1 && a[i].payload.size() > 6 &&
                          std::equal(a[i].payload.begin(), a[i].payload.begin() + 6, "Exif\0\0");
        if (!exif) {
            EXPECT_TRUE(a[i].payload == b[i].payload)
                << "segment " << i << " (marker " << int(a[i].marker) << ") changed";
            continue;
        }
        // Without a thumbnail, the EXIF block may only rewrite values in place. A thumbnail that
        // is turned may change size and so shift the whole block.
        if (!HasThumbnail(a[i].payload)) EXPECT_EQ(a[i].payload.size(), b[i].payload.size());
        // Parses the whole file rather than just the segment. This assumes ParseImageMetadata
        // finds this same EXIF block, which holds for the single EXIF segment these tests build.
        const ImageMetadata ma = ParseImageMetadata(before.data(), before.size());
        const ImageMetadata mb = ParseImageMetadata(after.data(), after.size());
        ASSERT_EQ(ma.items.size(), mb.items.size());
        for (size_t k = 0; k < ma.items.size(); ++k) {
            const ExifField &x = ma.items[k], &y = mb.items[k];
            EXPECT_EQ(x.id, y.id);
            // Only tags whose original value is a single SHORT or LONG count as size tags.
            // Anything else with those ids must come through unchanged.
            const bool number = (x.type == 3 || x.type == 4) && x.value.size() == (x.type == 3 ? 2u : 4u);
            // 0xA002 and 0x0100 are the EXIF PixelXDimension and TIFF ImageWidth tags. Their value
            // type may change, which is why NumberOf reads either type.
            if (number && (x.id == 0xA002 || x.id == 0x0100)) {
                EXPECT_EQ(static_cast<uint32_t>(newWidth), NumberOf(y));
            } else if (number && (x.id == 0xA003 || x.id == 0x0101)) {
                EXPECT_EQ(static_cast<uint32_t>(newHeight), NumberOf(y));
            } else {
                EXPECT_TRUE(x.type == y.type && x.value == y.value) << "EXIF tag " << x.id << " changed";
            }
        }
    }
}

// The MCU size in pixels along one axis for the named samplings. S440 falls to the default 8 here,
// so the caller gives its vertical 16 itself.
int Mcu(Sampling s, bool horizontal) {
    switch (s) {
        case Sampling::S420: return 16;
        case Sampling::S422: return horizontal ? 16 : 8;
        default: return 8;
    }
}

// Lists every other entry in the folder, one level deep. A non-empty result means a temporary file
// was left behind.
std::vector<fs::path> LeftoverFiles(const fs::path& folder, const std::string& keep) {
    std::vector<fs::path> r;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != keep) r.push_back(e.path());
    return r;
}

// ---- Losslessness: every code on every sampling, whole-block and odd sizes ----

struct LosslessCase {
    const char* name;
    Sampling sampling;
    bool progressive;
    int width, height;
};

// Odd sizes leave partial MCUs on both edges, which exercises trimming. Whole sizes are multiples
// of every MCU used, so nothing is trimmed.
const LosslessCase kLosslessCases[] = {
    {"s420_whole", Sampling::S420, false, 64, 48},   {"s420_odd", Sampling::S420, false, 37, 21},
    {"s422_whole", Sampling::S422, false, 64, 48},   {"s422_odd", Sampling::S422, false, 45, 27},
    {"s444_whole", Sampling::S444, false, 64, 48},   {"s444_odd", Sampling::S444, false, 37, 21},
    {"gray_whole", Sampling::Gray, false, 64, 48},   {"gray_odd", Sampling::Gray, false, 29, 19},
    {"prog420_whole", Sampling::S420, true, 64, 48}, {"prog420_odd", Sampling::S420, true, 37, 21},
    {"prog444_odd", Sampling::S444, true, 33, 17},   {"s440_odd", Sampling::S440, false, 35, 45},
};

// Each case is run with every transform code, as the Combine below lays out.
class LosslessTransform : public ::testing::TestWithParam<std::tuple<LosslessCase, Transform>> {};

TEST_P(LosslessTransform, CoefficientsMoveExactlyAndPartialEdgesAreTrimmed) {
    // The photo is written to a fresh folder, so LeftoverFiles sees only what TransformJpegFile
    // leaves there.
    const auto& [c, code] = GetParam();
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    const Bytes original = MakeJpeg({.width = c.width,
                                     .height = c.height,
                                     .sampling = c.sampling,
                                     .progressive = c.progressive,
                                     .quality = 85,
                                     .seed = 7});
    WriteFileBytes(photo, original);

    // The file is turned in place: the result is read back from the same path.
    const Result<> done = TransformJpegFile(photo, code);
    ASSERT_TRUE(Ok(done));
    EXPECT_EQ("", ReasonOf(done));

    const Bytes result = ReadFileBytes(photo);
    const Coefficients in = ReadCoefficients(original);
    const Coefficients out = ReadCoefficients(result);
    // The vertical MCU is 16 for S440 and comes from Mcu for the rest.
    const auto [w, h] = ExpectedSize(code, c.width, c.height, Mcu(c.sampling, true),
                                     c.sampling == Sampling::S440 ? 16 : Mcu(c.sampling, false));
    EXPECT_EQ(w, out.width);
    EXPECT_EQ(h, out.height);
    EXPECT_EQ(c.progressive, out.progressive);
    ExpectMovedLosslessly(in, out, code);
    // A successful turn must also leave no temporary file beside the photo.
    EXPECT_TRUE(LeftoverFiles(dir.path(), "photo.jpg").empty());
}

// Test names join the case name and the numeric code, for example s420_odd_code6 when CodeOf gives
// 6.
INSTANTIATE_TEST_SUITE_P(AllCodes, LosslessTransform,
                         ::testing::Combine(::testing::ValuesIn(kLosslessCases), ::testing::ValuesIn(kAllTransforms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_code" +
                                    std::to_string(CodeOf(std::get<1>(info.param)));
                         });

// Four quarter turns make a full turn. At 64x48 on 4:2:0 nothing is trimmed, and the quantisation
// table is transposed an even number of times, so the raw quantised coefficients must come back
// equal.
TEST(LosslessTransform, FourQuarterTurnsGiveBackTheSameCoefficients) {
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    const Bytes original = MakeJpeg({.width = 64, .height = 48, .sampling = Sampling::S420});
    WriteFileBytes(photo, original);
    // Each turn reads the previous turn's output, so any loss would add up over the four passes.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate90)));
    const Coefficients a = ReadCoefficients(original), b = ReadCoefficients(ReadFileBytes(photo));
    ASSERT_EQ(a.components.size(), b.components.size());
    for (size_t c = 0; c < a.components.size(); ++c) EXPECT_EQ(a.components[c].coeffs, b.components[c].coeffs);
}

// ---- Markers and coding kept --------------------------------------------------

TEST(LosslessTransform, KeepsExifXmpIccAndCommentsAndUpdatesTheExifPixelSize) {
    // The size tags use both a SHORT and a LONG, so ExpectMetadataKept sees both types updated.
    const Bytes exif = ExifBuilder(true)
                           .orientation(6)
                           .ascii(ExifBuilder::Ifd0, 0x010F, "Maker")
                           .shortValue(ExifBuilder::ExifIfd, 0xA002, 40)
                           .longValue(ExifBuilder::ExifIfd, 0xA003, 24)
                           .build();
    std::string xmpText = "http://ns.adobe.com/xap/1.0/";
    xmpText.push_back('\0');
    xmpText += "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    const Bytes xmp(xmpText.begin(), xmpText.end());
    Bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    for (int i = 0; i < 3000; ++i) icc.push_back(static_cast<uint8_t>(i * 7));
    const std::string commentText = "a comment \xC3\xA9 kept";
    const Bytes comment(commentText.begin(), commentText.end());
    const Bytes iptc = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0, '8', 'B', 'I', 'M'};

    // Each of the four combinations is built and checked separately. The traces name which one
    // failed.
    for (const auto& [progressive, exifFirst] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        SCOPED_TRACE(exifFirst ? "EXIF before JFIF" : "JFIF first");
        Bytes jpeg = MakeJpeg({.width = 40, .height = 24, .sampling = Sampling::S420, .progressive = progressive});
        // Inserted after APP0, each in front of the previous: the order in the file is the reverse of these lines.
        jpeg = InsertSegment(jpeg, 0xFE, comment);
        jpeg = InsertSegment(jpeg, 0xED, iptc);
        jpeg = InsertSegment(jpeg, 0xE2, icc);
        jpeg = InsertSegment(jpeg, 0xE1, xmp);
        jpeg = InsertSegment(jpeg, 0xE1, exif, !exifFirst);
        const auto before = MetadataSegments(jpeg);
        // The encoder's JFIF APP0 plus the five inserted segments.
        ASSERT_EQ(6u, before.size());  // JFIF, EXIF, XMP, ICC, IPTC, comment

        // Every code starts from the same untouched bytes in a new folder.
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE(code);
            TempDir dir;
            const fs::path photo = dir / "photo.jpg";
            WriteFileBytes(photo, jpeg);
            ASSERT_TRUE(Ok(TransformJpegFile(photo, code)));
            const Bytes result = ReadFileBytes(photo);
            const Coefficients out = ReadCoefficients(result);
            // The new size is read from the turned file itself, so this checks that the EXIF tags
            // agree with the frame.
            ExpectMetadataKept(jpeg, result, out.width, out.height);
            EXPECT_EQ(progressive, out.progressive);
        }
    }
}

// A mode that is not the default, so a replacement file created with default permissions would
// show up here.
TEST(LosslessTransform, KeepsPermissionBits) {
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, MakeJpeg({}));
    ASSERT_EQ(0, ::chmod(photo.c_str(), 0640));
    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate180)));
    struct stat st {};
    ASSERT_EQ(0, ::stat(photo.c_str(), &st));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

// ---- Failures: the original untouched, no temporary file, a reason ------------

struct FailureCase {
    const char* name;
    // The function that makes the file's bytes, so each case produces fresh content.
    Bytes (*content)();  // nullptr: the file does not exist
    Transform code;
    // An empty string matches any reason, because find of "" returns 0. Such cases only require a
    // non-empty reason.
    const char* reasonContains;
};

Bytes Valid() { return MakeJpeg({.width = 48, .height = 32}); }
Bytes NotJpeg() {
    // A PNG signature followed by text, so the file exists but does not start with SOI.
    const std::string png = "\x89PNG\r\n\x1a\n not a photo at all";
    return Bytes(png.begin(), png.end());
}
Bytes Empty() { return {}; }
Bytes Truncated() {
    Bytes b = MakeJpeg({.width = 96, .height = 64});
    // Keeps two thirds of the file, which cuts into the scan data of a 96x64 photo and drops EOI.
    b.resize(b.size() * 2 / 3);
    return b;
}
Bytes HeadersOnly() {
    Bytes b = MakeJpeg({.width = 96, .height = 64});
    // Cuts at the first SOS and closes with EOI, leaving valid tables and frame but no scan.
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            b.resize(i);
            break;
        }
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}
Bytes GarbageInScan() {
    Bytes b = MakeJpeg({.width = 96, .height = 64});
    size_t sos = 0;
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    // A marker that cannot be in the middle of scan data.
    const size_t mid = sos + (b.size() - sos) / 2;
    b[mid] = 0xFF;
    b[mid + 1] = 0xC4;
    b[mid + 2] = 0x00;
    b[mid + 3] = 0x03;
    return b;
}
Bytes TwelveBit() {
    Bytes b = MakeJpeg({.width = 16, .height = 16});
    // Rewrites the first SOF0 to SOF1 (extended sequential) and sets its sample precision byte,
    // four bytes after the marker, to 12.
    for (size_t i = 2; i + 4 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 1] = 0xC1;
            b[i + 4] = 12;
            break;
        }
    return b;
}
// An 8x8 picture is smaller than the 16x16 MCU of 4:2:0, so a transform that trims edges has no
// whole block left.
Bytes Tiny420() { return MakeJpeg({.width = 8, .height = 8, .sampling = Sampling::S420}); }

const FailureCase kFailureCases[] = {
    {"code0", Valid, Transform::None, "transform code"},
    {"code6", Valid, Transform(6), "transform code"},
    {"missing", nullptr, Transform::Rotate90, "not found"},
    {"not_jpeg", NotJpeg, Transform::Rotate90, "not a JPEG"},
    {"empty", Empty, Transform::Rotate90, "not a JPEG"},
    {"truncated", Truncated, Transform::Rotate90, "damaged"},
    {"headers_only", HeadersOnly, Transform::FlipHorizontal, ""},
    {"garbage_in_scan", GarbageInScan, Transform::Rotate180, ""},
    {"twelve_bit", TwelveBit, Transform::Rotate90, "12-bit"},
    {"smaller_than_a_block", Tiny420, Transform::FlipHorizontal, "smaller than one compression block"},
};

class TransformFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TransformFailure, LeavesThePhotoAndTheFolderAsTheyWere) {
    const FailureCase& c = GetParam();
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    Bytes before;
    // Cases with no content function leave the path absent.
    if (c.content) {
        before = c.content();
        WriteFileBytes(photo, before);
    }
    const Result<> done = TransformJpegFile(photo, c.code);
    EXPECT_FALSE(done);
    const std::string reason = ReasonOf(done);
    // Every failure must say why, including the cases whose reasonContains is empty.
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(std::string::npos, reason.find(c.reasonContains)) << reason;
    // The file must keep every byte, and no temporary file may remain beside it.
    if (c.content) {
        EXPECT_EQ(before, ReadFileBytes(photo));
        EXPECT_TRUE(LeftoverFiles(dir.path(), "photo.jpg").empty());
    } else {
        // For the missing file the folder must stay empty: the failure must not create the photo
        // or anything else.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The path ends in .jpg but is a directory. It must be refused by name and left in place.
TEST(TransformFailure, AFolderNamedLikeAPhotoIsRefused) {
    TempDir dir;
    fs::create_directory(dir / "Trip.jpg");
    const Result<> done = TransformJpegFile(dir / "Trip.jpg", Transform::Rotate90);
    EXPECT_FALSE(done);
    EXPECT_NE(std::string::npos, ReasonOf(done).find("folder")) << ReasonOf(done);
    EXPECT_TRUE(fs::is_directory(dir / "Trip.jpg"));
}

// The first call fails and the second, on another file, succeeds. The second Result must carry no
// reason left over from the first.
TEST(TransformFailure, ASuccessClearsTheLastReason) {
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", NotJpeg());
    WriteFileBytes(dir / "b.jpg", Valid());
    const Result<> done = TransformJpegFile(dir / "a.jpg", Transform::Rotate90);
    EXPECT_FALSE(done);
    EXPECT_FALSE(ReasonOf(done).empty());
    const Result<> second = TransformJpegFile(dir / "b.jpg", Transform::Rotate90);
    EXPECT_TRUE(Ok(second));
    EXPECT_EQ("", ReasonOf(second));
}

// ---- Real photos, when present ------------------------------------------------

TEST(LosslessTransformRealPhotos, CameraPhotosTurnLosslesslyAndKeepTheirMarkers) {
    // Makes data, the test data folder used below, available.
    ORVEX_REQUIRE_TESTDATA(data);
    int count = 0;
    for (const auto& e : fs::directory_iterator(data / "cameras")) {
        SCOPED_TRACE(e.path().filename().string());
        const Bytes original = ReadFileBytes(e.path());
        for (Transform code : {Transform::Rotate90, Transform::FlipHorizontal}) {
            TempDir dir;
            const fs::path photo = dir / e.path().filename();
            WriteFileBytes(photo, original);
            const Result<> done = TransformJpegFile(photo, code);
            // A camera photo may be refused only when it is smaller than one block, and then it
            // must be unchanged.
            if (!done) {
                // Only pictures smaller than one block may be refused.
                EXPECT_NE(std::string::npos, ReasonOf(done).find("smaller than one")) << ReasonOf(done);
                EXPECT_EQ(original, ReadFileBytes(photo));
                continue;
            }
            const Bytes result = ReadFileBytes(photo);
            const Coefficients in = ReadCoefficients(original), out = ReadCoefficients(result);
            ExpectMovedLosslessly(in, out, code);
            ExpectMetadataKept(original, result, out.width, out.height);
            ++count;
        }
    }
    // Counts successful turns over both codes, so at least 21 usable camera photos are needed.
    EXPECT_GT(count, 40);
}

TEST(LosslessTransformRealPhotos, UnusualCodings) {
    ORVEX_REQUIRE_TESTDATA(data);
    // true means the turn must succeed and be lossless. false means it must be refused with the
    // file unchanged.
    const std::map<std::string, bool> expectSuccess = {
        {"testimgari.jpg", true},  // arithmetic coding: same coefficients, Huffman-coded
        {"monkey12.jpg", false},  // 12-bit
        {"jpeg_lossless_sel1.jpg", false},  // lossless JPEG
        {"jpg-cmyk-1.jpg", true},          {"restarts.jpg", true},
    };
    for (const auto& [file, ok] : expectSuccess) {
        SCOPED_TRACE(file);
        const fs::path source = data / "unusual" / file;
        // A file that is not in the test data is skipped rather than failed.
        if (!fs::exists(source)) continue;
        TempDir dir;
        const fs::path photo = dir / file;
        const Bytes original = ReadFileBytes(source);
        WriteFileBytes(photo, original);
        const Result<> done = TransformJpegFile(photo, Transform::Rotate270);
        // The reason is streamed only to explain a failure of this check.
        EXPECT_EQ(ok, done.has_value()) << ReasonOf(done);
        if (ok && done) {
            ExpectMovedLosslessly(ReadCoefficients(original), ReadCoefficients(ReadFileBytes(photo)),
                                  Transform::Rotate270);
        } else {
            EXPECT_EQ(original, ReadFileBytes(photo));
        }
        // Checked on both outcomes: neither success nor refusal may leave another file in the
        // folder.
        EXPECT_TRUE(LeftoverFiles(dir.path(), file).empty());
    }
}

// Any outcome is accepted, as long as a refusal leaves the bytes unchanged and gives a reason, and
// a success is lossless.
TEST(LosslessTransformRealPhotos, MalformedFilesFailCleanlyOrTurnLosslessly) {
    ORVEX_REQUIRE_TESTDATA(data);
    for (const auto& e : fs::directory_iterator(data / "malformed")) {
        SCOPED_TRACE(e.path().filename().string());
        TempDir dir;
        const fs::path photo = dir / e.path().filename();
        const Bytes original = ReadFileBytes(e.path());
        WriteFileBytes(photo, original);
        if (const Result<> done = TransformJpegFile(photo, Transform::Rotate180); !done) {
            EXPECT_FALSE(ReasonOf(done).empty());
            EXPECT_EQ(original, ReadFileBytes(photo));
        } else {
            ExpectMovedLosslessly(ReadCoefficients(original), ReadCoefficients(ReadFileBytes(photo)),
                                  Transform::Rotate180);
        }
        EXPECT_TRUE(LeftoverFiles(dir.path(), e.path().filename().string()).empty());
    }
}

}  // namespace
}  // namespace orvex::test

// A frame larger than JPEG allows is reported as what it is.
TEST(TransformFailure, ASizeOverTheJpegLimitIsNamed) {
    orvex::test::TempDir dir;
    orvex::test::Bytes jpeg = orvex::test::MakeJpeg({});
    const uint8_t sof[] = {0xFF, 0xC0};
    // The offset of the first FF C0. After it come two length bytes and one precision byte, then
    // the two-byte height.
    const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(sof), std::end(sof)) - jpeg.begin();
    // Both height bytes set to 0xFF make the frame 65535 rows high.
    jpeg[at + 5] = 0xFF;  // height 65535
    jpeg[at + 6] = 0xFF;
    orvex::test::WriteFileBytes(dir / "huge.jpg", jpeg);
    const orvex::Result<> done = orvex::TransformJpegFile(dir / "huge.jpg", orvex::Transform::Rotate90);
    EXPECT_FALSE(done);
    const std::string reason = orvex::test::ReasonOf(done);
    // The reason must name the 65500 limit and must not mention SOI.
    EXPECT_NE(std::string::npos, reason.find("65500")) << reason;
    EXPECT_EQ(std::string::npos, reason.find("SOI")) << reason;
    EXPECT_EQ(jpeg, orvex::test::ReadFileBytes(dir / "huge.jpg"));
}

namespace orvex::test {
namespace {

// A colour sampling the JPEG library itself refuses (luma 4x4 beside two
// colour blocks: more blocks than an MCU may hold) is refused with the reason
// in words, and the photo stays as it was.
TEST(LosslessTransform, AnUnnamedSamplingIsRefusedWithItsReason) {
    // 4:4:4 starts every component at 1x1, so only the first component's byte needs changing.
    Bytes jpeg = MakeJpeg({.width = 64, .height = 64, .sampling = Sampling::S444});
    const uint8_t sof[] = {0xFF, 0xC0};
    const auto at = std::search(jpeg.begin(), jpeg.end(), std::begin(sof), std::end(sof));
    ASSERT_NE(jpeg.end(), at);
    *(at + 11) = 0x44;  // the first component's factors: 4 across, 4 down
    TempDir dir;
    const fs::path photo = dir / "p.jpg";
    WriteFileBytes(photo, jpeg);
    const Result<> done = TransformJpegFile(photo, Transform::Rotate90);
    EXPECT_FALSE(done);
    // The whole reason is compared, the factors included, not just a substring.
    EXPECT_EQ("its colour sampling (4x4) is one this program cannot turn losslessly; the photo was left as it was",
              ReasonOf(done));
    EXPECT_EQ(jpeg, ReadFileBytes(photo));
}

// ---- Photos TurboJPEG refuses that the library and jpegtran turn ----------------

bool JpegtranPresent() {
    // The shell lookup runs once per process. The static keeps its result for every later call.
    static const bool present = std::system("command -v jpegtran >/dev/null 2>&1") == 0;
    return present;
}

// jpegtran's own turn of the photo, its moving edges trimmed as ours are.
Bytes JpegtranTurn(const Bytes& jpeg, Transform code) {
    // jpegtran's option for each code. Transform::None has no entry, and at() throws for it.
    static const std::map<Transform, std::string> how = {{Transform::Rotate90, "-rotate 90"},
                                                         {Transform::Rotate180, "-rotate 180"},
                                                         {Transform::Rotate270, "-rotate 270"},
                                                         {Transform::FlipVertical, "-flip vertical"},
                                                         {Transform::FlipHorizontal, "-flip horizontal"}};
    TempDir dir;
    WriteFileBytes(dir / "in.jpg", jpeg);
    // -copy all keeps every marker, and -trim drops the partial edge blocks that would move,
    // matching ExpectedSize. The paths are single-quoted for the shell.
    const std::string command = "jpegtran -copy all -trim " + how.at(code) + " -outfile '" +
                                (dir / "out.jpg").string() + "' '" + (dir / "in.jpg").string() + "' 2>/dev/null";
    // It ends with status 2 after warnings it went on from.
    const int status = std::system(command.c_str());
    // Exit status 0, or 2 after warnings, is accepted. Any other status, or an abnormal end,
    // throws.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        throw std::runtime_error("jpegtran failed: " + command);
    return ReadFileBytes(dir / "out.jpg");
}

// A full RGB decode, compared whole, so two files match only if every decoded pixel is equal.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool operator==(const Decoded&) const = default;
};

// The photo's full picture as the library decodes it.
Decoded Pixels(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo{};
    ErrorMgr err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    // Warnings are silenced. This lambda captures nothing, so it converts to the function pointer
    // libjpeg expects.
    err.pub.emit_message = [](j_common_ptr, int) {};
    Decoded d;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(std::string("libjpeg: ") + err.message);
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Asking for RGB makes files whose colour spaces are signalled differently comparable in one
    // form.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
    // Reads one scanline at a time, each into its own row of the buffer, located by the current
    // output_scanline.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// Colour samplings TurboJPEG has no name for: every code moves every
// coefficient exactly, trims the partial blocks of the real MCU size (which the
// crop warning's rule reads from the header), and gives jpegtran's pixels.
TEST(LosslessTransform, UnnamedSamplingsTurnAsJpegtranTurnsThem) {
    // Sampling factors for three components, {h, v} each, plus whether the photo is coded
    // progressively.
    struct Case {
        std::vector<Factors> factors;
        bool progressive;
    };
    const Case cases[] = {
        {{{4, 2}, {1, 1}, {1, 1}}, false}, {{{2, 4}, {1, 1}, {1, 1}}, false}, {{{3, 1}, {1, 1}, {1, 1}}, false},
        {{{1, 3}, {1, 1}, {1, 1}}, false}, {{{3, 2}, {1, 1}, {1, 1}}, false}, {{{2, 3}, {1, 1}, {1, 1}}, false},
        {{{1, 4}, {1, 1}, {1, 1}}, false}, {{{2, 2}, {1, 2}, {2, 1}}, false}, {{{2, 1}, {1, 1}, {2, 1}}, false},
        {{{3, 1}, {1, 1}, {1, 1}}, true},  {{{2, 2}, {1, 2}, {2, 1}}, true},
    };
    if (!JpegtranPresent()) std::printf("jpegtran not on the PATH: pixels are not compared with its turn\n");
    for (const Case& c : cases)
        for (const auto& [width, height] : {std::pair{61, 45}, std::pair{96, 96}}) {
            const Bytes original = MakeJpegSampled(width, height, c.factors, c.progressive, 5);
            // The MCU is 8 pixels times the largest factor on each axis. For {3, 1}, {1, 1}, {1,
            // 1} that is 24x8.
            int maxH = 1, maxV = 1;
            for (const Factors& f : c.factors) maxH = std::max(maxH, f.h), maxV = std::max(maxV, f.v);
            const ImageMetadata meta = ParseImageMetadata(original.data(), original.size());
            // The header's block size must match the MCU worked out from the factors.
            EXPECT_EQ(meta.blockWidth, 8 * maxH);
            EXPECT_EQ(meta.blockHeight, 8 * maxV);
            for (Transform code : kAllTransforms) {
                SCOPED_TRACE(testing::Message() << c.factors[0].h << "x" << c.factors[0].v << " " << c.factors[1].h
                                                << "x" << c.factors[1].v << " " << c.factors[2].h << "x"
                                                << c.factors[2].v << (c.progressive ? " progressive" : "") << ", "
                                                << width << " x " << height << ", code " << code);
                TempDir dir;
                const fs::path photo = dir / "p.jpg";
                WriteFileBytes(photo, original);
                ASSERT_TRUE(Ok(TransformJpegFile(photo, code)));
                const Bytes result = ReadFileBytes(photo);
                const Coefficients in = ReadCoefficients(original), out = ReadCoefficients(result);
                // For {3, 1} at 61x45, Rotate90 trims the height to 40 and keeps 61, so the result
                // is 40 wide and 61 high.
                const auto [w, h] = ExpectedSize(code, width, height, 8 * maxH, 8 * maxV);
                EXPECT_EQ(w, out.width);
                EXPECT_EQ(h, out.height);
                // The trim flags are computed from the original size and block size. They must
                // agree with which sides actually shrank.
                const EdgeTrim trim =
                    TrimOfTransform(uint32_t(width), uint32_t(height), meta.blockWidth, meta.blockHeight, code);
                const bool transposed = code == Transform::Rotate90 || code == Transform::Rotate270;
                // After a quarter turn the original width runs down the output, so out.height is
                // the value compared with width.
                EXPECT_EQ(trim.right, (transposed ? out.height : out.width) < width);
                EXPECT_EQ(trim.bottom, (transposed ? out.width : out.height) < height);
                EXPECT_EQ(c.progressive, out.progressive);
                ExpectMovedLosslessly(in, out, code);
                ExpectMetadataKept(original, result, w, h);
                if (JpegtranPresent()) EXPECT_TRUE(Pixels(result) == Pixels(JpegtranTurn(original, code)));
            }
        }
}

// Headers the library only warns about say nothing of the compressed pixels:
// the photo turns, its pixels are jpegtran's and those of the same photo with a
// clean header, and its segments are kept.
TEST(LosslessTransform, HeadersTheLibraryOnlyWarnsAboutDoNotStopTheTurn) {
    // The same seed is used with and without the quirk, so the quirky turn can be compared with a
    // turn of identical pixel data.
    const Bytes clean = MakeJpeg({.width = 61, .height = 45, .sampling = Sampling::S420, .seed = 4});
    for (HeaderQuirk quirk :
         {HeaderQuirk::StrayByteBeforeTables, HeaderQuirk::JfifVersion2, HeaderQuirk::AdobeTransform2})
        for (bool progressive : {false, true}) {
            // The progressive source uses the default sampling rather than 4:2:0, so it is a
            // different photo from clean.
            const Bytes source =
                progressive ? MakeJpeg({.width = 61, .height = 45, .progressive = true, .seed = 4}) : clean;
            const Bytes quirky = WithHeaderQuirk(source, quirk);
            for (Transform code : kAllTransforms) {
                SCOPED_TRACE(testing::Message()
                             << "quirk " << int(quirk) << (progressive ? " progressive" : "") << ", code " << code);
                TempDir dir;
                WriteFileBytes(dir / "clean.jpg", source);
                WriteFileBytes(dir / "quirky.jpg", quirky);
                ASSERT_TRUE(Ok(TransformJpegFile(dir / "clean.jpg", code)));
                ASSERT_TRUE(Ok(TransformJpegFile(dir / "quirky.jpg", code)));
                const Bytes turned = ReadFileBytes(dir / "quirky.jpg");
                // Turning the quirky file and the clean file must give the same pixels.
                EXPECT_TRUE(Pixels(turned) == Pixels(ReadFileBytes(dir / "clean.jpg")));
                ExpectMovedLosslessly(ReadCoefficients(quirky), ReadCoefficients(turned), code);
                if (JpegtranPresent()) EXPECT_TRUE(Pixels(turned) == Pixels(JpegtranTurn(quirky, code)));
                // The APP14 segment's last payload byte is the transform flag. It must still be 2
                // after the turn.
                if (quirk == HeaderQuirk::AdobeTransform2) {
                    // The Adobe header is kept as it was; the encoder's JFIF header says YCbCr.
                    const auto segments = MetadataSegments(turned);
                    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const Segment& s) {
                        return s.marker == 0xEE && s.payload.back() == 2;
                    }));
                }
            }
        }
}

// A stray byte between two segments hides nothing of the frame: the turn knows
// the photo's blocks as it knows a clean one's, so its EXIF thumbnail meets the
// same fate (made afresh where its own blocks would crop it and the photo's do not).
TEST(LosslessTransform, AStrayByteBetweenSegmentsLeavesTheThumbnailsFateAsItWas) {
    // 40x30 on 4:2:0 is not a whole number of 16x16 MCUs, so the thumbnail has partial blocks of
    // its own.
    const Bytes thumb = MakeJpeg({.width = 40, .height = 30, .sampling = Sampling::S420, .seed = 2});
    auto exif = [&](uint32_t offset) {
        ExifBuilder b;
        b.orientation(1)
            .longValue(ExifBuilder::Ifd1, 0x0201, offset)
            .longValue(ExifBuilder::Ifd1, 0x0202, uint32_t(thumb.size()));
        return b.build();
    };
    // First build with offset 0, only to learn the block's length.
    Bytes app1 = exif(0);
    // The offset counts from the TIFF header, six bytes into the payload. The rebuild changes only
    // this value, so when both builds are the same length it points just past the TIFF data.
    app1 = exif(uint32_t(app1.size() - 6));
    // The thumbnail is appended right where the offset points.
    app1.insert(app1.end(), thumb.begin(), thumb.end());
    const Bytes photo = MakeJpeg({.width = 64, .height = 48, .sampling = Sampling::S420, .seed = 3});
    for (Transform code : kAllTransforms) {
        SCOPED_TRACE(code);
        TempDir dir;
        WriteFileBytes(dir / "clean.jpg", WithExif(photo, app1));
        WriteFileBytes(dir / "stray.jpg", WithExif(WithHeaderQuirk(photo, HeaderQuirk::StrayByteBeforeTables), app1));
        // LosslessTransformFile also reports what happened to the thumbnail, which is compared
        // across the clean and stray versions.
        const Result<TurnOutcome> clean = LosslessTransformFile(dir / "clean.jpg", code, TurnRequest{});
        const Result<TurnOutcome> stray = LosslessTransformFile(dir / "stray.jpg", code, TurnRequest{});
        ASSERT_TRUE(Ok(clean));
        ASSERT_TRUE(Ok(stray));
        // This thumbnail must meet some fate other than None on every code.
        EXPECT_NE(clean->thumbnail, ThumbnailFate::None);
        EXPECT_EQ(clean->thumbnail, stray->thumbnail);
    }
}

// What the header says never excuses damaged compressed data: cut short, a
// bad code, bytes left over after the scan are refused with the photo
// untouched, behind a clean header or one the library only warns about.
TEST(LosslessTransform, DamagedDataStayRefusedWhateverTheHeader) {
    // One case per base photo: a clean one, the same photo behind a stray byte, and one with the
    // unnamed 3x1 sampling.
    const Bytes clean = MakeJpeg({.width = 64, .height = 48, .seed = 9});
    const Bytes sampled = MakeJpegSampled(64, 48, {{3, 1}, {1, 1}, {1, 1}}, false, 9);
    // eoi is the offset of the final marker, taken before any change, so case 1 inserts just
    // before it.
    auto damage = [](Bytes j, int how) {
        const size_t eoi = j.size() - 2;
        switch (how) {
            // Drops the last third, which loses the end of the scan and EOI.
            case 0: j.resize(j.size() * 2 / 3); break;  // cut short
            // Inserts 64 bytes of 0x5A between the scan's end and EOI.
            case 1: j.insert(j.begin() + std::ptrdiff_t(eoi), 64, 0x5A); break;  // bytes left over after the scan
            // The overlapping writes leave a run of 0xFF bytes ending in 0xD5, 100 bytes before
            // EOI, inside the scan data.
            case 2:
                for (size_t i = eoi - 120; i < eoi - 100; ++i)
                    j[i] = 0xFF, j[i + 1] = 0xD5;  // restart markers nobody asked for
                break;
        }
        return j;
    };
    for (const Bytes& base : {clean, WithHeaderQuirk(clean, HeaderQuirk::StrayByteBeforeTables), sampled})
        for (int how : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "damage " << how << ", photo of " << base.size() << " bytes");
            const Bytes damaged = damage(base, how);
            TempDir dir;
            WriteFileBytes(dir / "p.jpg", damaged);
            const Result<> done = TransformJpegFile(dir / "p.jpg", Transform::Rotate90);
            EXPECT_FALSE(done);
            // rfind with position 0 returns 0 only when the reason begins with this prefix.
            EXPECT_EQ(0u, ReasonOf(done).rfind("damaged JPEG data: ", 0)) << ReasonOf(done);
            // A refusal must leave the damaged bytes exactly as they were written.
            EXPECT_EQ(damaged, ReadFileBytes(dir / "p.jpg"));
        }
}

}  // namespace
}  // namespace orvex::test
