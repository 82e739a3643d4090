// Photos that carry more images than the main one (an HDR gain map, a
// camera's preview, a stereo pair's second frame): the index is found and
// read in either byte order, every listed image turns with the photo, the
// index and the XMP's GContainer lengths follow the new layout, and a photo
// whose listed image cannot be turned is left exactly as it was.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"
#include "support/exiftool.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/jpeg/lossless_transform.h"
#include "core/jpeg/multi_picture.h"
#include "core/thumbnails/thumbnail_decoder.h"

namespace {

using namespace orvex;
using namespace orvex::test;

// Writes a 16-bit value at `at` in the chosen byte order, and b must already be long enough. For
// example 0xB000 becomes 00 B0 when le is true and B0 00 otherwise, matching the II and MM headers
// MpfPayload writes.
void Put16(Bytes& b, size_t at, uint16_t v, bool le) {
    b[at + (le ? 0 : 1)] = uint8_t(v);
    b[at + (le ? 1 : 0)] = uint8_t(v >> 8);
}
// Byte i of the value, counting from the lowest, lands at at + i for little-endian and at at + 3 -
// i for big-endian, so 8 is written 08 00 00 00 or 00 00 00 08.
void Put32(Bytes& b, size_t at, uint32_t v, bool le) {
    for (int i = 0; i < 4; ++i) b[at + (le ? i : 3 - i)] = uint8_t(v >> (8 * i));
}

// An MPF APP2 payload with n entries (all zero; filled in by the layout).
Bytes MpfPayload(size_t n, bool le, bool withAttributeIfd = false) {
    // The payload is four identifier bytes, then an MP header at h = 4. Every offset inside the
    // payload counts from h, the same base the tests later add to MpIndex::headerAt. The n entries
    // are left zero so MakeMultiPicture can fill them once it knows the final layout.
    Bytes p = {'M', 'P', 'F', 0};
    const size_t h = p.size();
    // Eight header bytes, a two-byte entry count, three 12-byte IFD entries, a four-byte next-IFD
    // offset, then 16 bytes per image: for n = 2 that is 4 + 8 + 2 + 36 + 4 + 32 = 86 bytes, all
    // zero to start.
    p.resize(h + 8 + 2 + 3 * 12 + 4 + 16 * n, 0);
    if (le) std::memcpy(&p[h], "II*\0", 4);
    else std::memcpy(&p[h], "MM\0*", 4);
    // The first IFD follows the eight-byte header directly, so its offset is 8.
    Put32(p, h + 4, 8, le);
    Put16(p, h + 8, 3, le);
    // Each entry is tag, type, count and a four-byte value. B000 holds four bytes inline, B001
    // holds the image count n as a LONG, and B002 gives the length and offset of the entry list,
    // 16 bytes per image. The damage test flips bytes at these fixed places.
    size_t e = h + 10;
    Put16(p, e, 0xB000, le), Put16(p, e + 2, 7, le), Put32(p, e + 4, 4, le), std::memcpy(&p[e + 8], "0100", 4);
    e += 12;
    Put16(p, e, 0xB001, le), Put16(p, e + 2, 4, le), Put32(p, e + 4, 1, le), Put32(p, e + 8, uint32_t(n), le);
    e += 12;
    Put16(p, e, 0xB002, le), Put16(p, e + 2, 7, le), Put32(p, e + 4, uint32_t(16 * n), le);
    // The entry list starts right after the IFD, at 8 + 2 + 36 + 4 = 50 from h. The damage test's
    // "first image not at offset 0" case writes at h + 50 + 11, the low byte of the first entry's
    // offset field.
    Put32(p, e + 8, uint32_t(8 + 2 + 36 + 4), le);
    if (withAttributeIfd) {
        // A next-IFD offset after the entries: an Attribute IFD with one entry.
        const uint32_t attr = uint32_t(8 + 2 + 36 + 4 + 16 * n);
        // The attribute IFD starts after the entry list, at 50 + 16n from h. Its offset goes into
        // the next-IFD field at h + 46, which otherwise stays zero.
        Put32(p, h + 8 + 2 + 36, attr, le);
        const size_t a = p.size();
        p.resize(a + 2 + 12 + 4, 0);
        // One entry with count 1: tag B101 as a LONG with value 1. The four bytes after it stay
        // zero from the resize and end the IFD chain.
        Put16(p, a, 1, le), Put16(p, a + 2, 0xB101, le), Put16(p, a + 4, 4, le), Put32(p, a + 6, 1, le);
        Put32(p, a + 10, 1, le);
    }
    return p;
}

const char kXmpNs[] = "http://ns.adobe.com/xap/1.0/";

Bytes XmpPayload(const std::string& packet) {
    // sizeof kXmpNs counts the terminator, so the payload is the namespace text, one zero byte,
    // then the packet.
    const std::string payload = std::string(kXmpNs, sizeof kXmpNs) + packet;
    return Bytes(payload.begin(), payload.end());
}

std::string ContainerPacket(const std::vector<uint64_t>& lengths, const std::string& moreAttributes = "") {
    // One Primary item without a length, one JPEG item per entry of lengths, then a video item of
    // length 7 that the length test checks is left alone. moreAttributes is spliced into
    // rdf:Description as it stands, so it must end with a space.
    std::string s =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" " +
        moreAttributes +
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
        "Item:Mime=\"image/jpeg\"/></rdf:li>";
    for (uint64_t l : lengths)
        s += "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" "
             "Item:Length=\"" +
             std::to_string(l) + "\"/></rdf:li>";
    s += "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"MotionPhoto\" Item:Mime=\"video/mp4\" "
         "Item:Length=\"7\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>"
         "<?xpacket end=\"w\"?>";
    return s;
}

// A GContainer directory: the primary (with the padding after it), then the
// items, each with its own length.
std::string DirectoryPacket(uint64_t primaryPadding, const std::vector<std::pair<std::string, uint64_t>>& items) {
    // Unlike ContainerPacket there is no xpacket wrapper and no video item. Each item takes its
    // semantic from the caller, and Item:Padding appears only when primaryPadding is nonzero.
    std::string s =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"";
    if (primaryPadding) s += " Item:Padding=\"" + std::to_string(primaryPadding) + "\"";
    s += "/></rdf:li>";
    for (const auto& [semantic, length] : items)
        s += "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"" + semantic +
             "\" Item:Mime=\"image/jpeg\" Item:Length=\"" + std::to_string(length) + "\"/></rdf:li>";
    return s + "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Every Item:Length of a file's XMP, in directory order.
std::vector<uint64_t> ContainerLengthsOf(const Bytes& file) {
    // The whole file is searched as text, so any Item:Length in any segment counts. The Primary
    // item carries none, so entry k is the k-th item after it.
    const std::string text(file.begin(), file.end());
    const std::regex length("Item:Length=\"([0-9]+)\"");
    std::vector<uint64_t> lengths;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), length); m != std::sregex_iterator(); ++m)
        lengths.push_back(std::stoull((*m)[1].str()));
    return lengths;
}

// Inserts a segment right before the first scan.
Bytes InsertBeforeScan(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
    // Starts after SOI and hops segment by segment using each big-endian length, which counts its
    // own two bytes but not the marker. The input must reach an FF DA marker on a segment
    // boundary, and the new segment is placed right there.
    size_t pos = 2;
    while (!(jpeg[pos] == 0xFF && jpeg[pos + 1] == 0xDA)) pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
    // The length field counts the payload plus its own two bytes: an 86-byte payload gives 88,
    // written 00 58.
    Bytes seg = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    seg.insert(seg.end(), payload.begin(), payload.end());
    Bytes out(jpeg.begin(), jpeg.begin() + long(pos));
    out.insert(out.end(), seg.begin(), seg.end());
    out.insert(out.end(), jpeg.begin() + long(pos), jpeg.end());
    return out;
}

// One image to append after the main image: its bytes, the value for its MP entry's attribute
// field, how many filler bytes precede it, and whether the index lists it.
struct Listed {
    Bytes image;
    // Copied as is into the entry's first 32-bit field. The tests pass 0 for gain maps and named
    // type constants for previews and frames.
    uint32_t attribute = 0;
    // Number of 0x5A filler bytes written between the end of whatever precedes it and this image.
    size_t gapBefore = 0;
    bool inIndex = true;  // false: appended, but only an XMP container may name it
};

// How MakeMultiPicture inserts its MPF segment: through InsertSegment, or just before the first
// scan through InsertBeforeScan.
enum class Where { AfterApp0, BeforeScan };

// A photo with an index over itself and the listed images, laid out after its
// end marker, each after its gap; then `tail`.
Bytes MakeMultiPicture(Bytes main, const std::vector<Listed>& listed, bool le, const Bytes& tail = {},
                       Where where = Where::AfterApp0, bool containerXmp = false, uint32_t mainSizeSays = 0) {
    // The XMP goes in before the MPF segment so every segment is in place before any size or
    // offset is taken. Its lengths are the listed images' byte counts as given, padding included.
    if (containerXmp) {
        std::vector<uint64_t> lengths;
        for (const Listed& l : listed) lengths.push_back(l.image.size());
        main = InsertSegment(main, 0xE1, XmpPayload(ContainerPacket(lengths)));
    }
    // The index holds one entry for the main image plus one per image with inIndex set. When no
    // image is in the index no MPF segment is written, and the result is the main image followed
    // by the appended bytes.
    const size_t inIndex =
        size_t(std::count_if(listed.begin(), listed.end(), [](const Listed& l) { return l.inIndex; }));
    const Bytes mpf = MpfPayload(inIndex + 1, le, true);
    if (inIndex > 0)
        main = where == Where::AfterApp0 ? InsertSegment(main, 0xE2, mpf) : InsertBeforeScan(main, 0xE2, mpf);
    // The index is read back from the segment just written, to learn where each entry's fields sit
    // in the file (fieldsAt) and where the MP header starts (headerAt). An empty result tells the
    // caller the entry count did not come out as built.
    const MpIndex index = ReadMpIndex(main);
    EXPECT_EQ(index.status, inIndex > 0 ? MpIndex::kOk : MpIndex::kAbsent);
    if (inIndex > 0 && index.entries.size() != inIndex + 1) return {};
    Bytes out = main;
    if (inIndex > 0) {
        const size_t e0 = index.entries[0].fieldsAt;
        // The main image's entry takes attribute 0x20030000 and a size of main.size(), unless
        // mainSizeSays gives another number. Its offset stays 0, which the damage test shows
        // ReadMpIndex requires.
        Put32(out, e0, 0x20030000, le);
        Put32(out, e0 + 4, mainSizeSays ? mainSizeSays : uint32_t(main.size()), le);
    }
    // `entry` advances only for images in the index. An image the index does not name still takes
    // its place in the byte stream, without shifting the entry numbering.
    for (size_t i = 0, entry = 1; i < listed.size(); ++i) {
        out.resize(out.size() + listed[i].gapBefore, 0x5A);
        if (listed[i].inIndex) {
            const size_t e = index.entries[entry++].fieldsAt;
            Put32(out, e, listed[i].attribute, le);
            Put32(out, e + 4, uint32_t(listed[i].image.size()), le);
            // Offsets count from the MP header, not from the file start. The gap is already
            // written, so the value points at the image itself: a header at 30 and an image
            // starting at 5000 give 4970.
            Put32(out, e + 8, uint32_t(out.size() - index.headerAt), le);
        }
        out.insert(out.end(), listed[i].image.begin(), listed[i].image.end());
    }
    // The tail follows the last image, and neither the index nor the XMP names it.
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Decoded 8-bit grey samples in rows packed with no padding: width * height bytes, or none when
// decoding failed.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> data;  // grey
};

Pixels DecodeGrey(const uint8_t* jpeg, size_t size) {
    Pixels p;
    // The header is read first for the size, then the image decodes straight to one grey byte per
    // pixel, whatever its colour layout. A failed header leaves 0 x 0 and no data, and a failed
    // decode clears the data, so either way MeanDifference reports a mismatch.
    tjhandle h = tjInitDecompress();
    int sub = 0, cs = 0;
    if (tjDecompressHeader3(h, jpeg, static_cast<unsigned long>(size), &p.width, &p.height, &sub, &cs) == 0) {
        p.data.resize(size_t(p.width) * p.height);
        if (tjDecompress2(h, jpeg, static_cast<unsigned long>(size), p.data.data(), p.width, 0, p.height, TJPF_GRAY,
                          0) != 0)
            p.data.clear();
    }
    tjDestroy(h);
    return p;
}
Pixels DecodeGrey(const Bytes& b) { return DecodeGrey(b.data(), b.size()); }

Bytes LosslessTurn(const Bytes& jpeg, Transform code) {
    // Indexed by CodeOf(code). The order (none, quarter turn, half turn, three-quarter turn,
    // vertical flip, horizontal flip) must match the codes 0 to 5 that TurnPixels also uses.
    static const int ops[] = {0, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270, TJXOP_VFLIP, TJXOP_HFLIP};
    tjhandle h = tjInitTransform();
    tjtransform xf{};
    xf.op = ops[CodeOf(code)];
    // TJXOPT_TRIM drops partial edge blocks that cannot move losslessly, giving the exact
    // reference every turned image is compared with.
    xf.options = TJXOPT_TRIM;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // One transform is applied to one image; the result is copied into a Bytes before TurboJPEG's
    // buffer is freed.
    EXPECT_EQ(tjTransform(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &out, &size, &xf, 0), 0);
    Bytes r(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return r;
}

// The turn of a picture's pixels: its top left w x h turned by code.
Pixels TurnPixels(const Pixels& p, int w, int h, Transform code) {
    Pixels o;
    // Codes 1 and 3 are the quarter turns and swap the output's width and height. Only the
    // top-left w x h of p is read, so the region a trim keeps can be turned on its own.
    const bool t = CodeOf(code) == 1 || CodeOf(code) == 3;
    o.width = t ? h : w;
    o.height = t ? w : h;
    o.data.resize(size_t(o.width) * o.height);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
            int sx, sy;
            switch (CodeOf(code)) {
                // Each output pixel is pulled from its source. For code 1, output (x, y) reads
                // source (y, h - 1 - x), so with h = 15 output (0, 0) comes from (0, 14), the
                // bottom-left: a clockwise quarter turn.
                case 1: sx = y, sy = h - 1 - x; break;
                case 2: sx = w - 1 - x, sy = h - 1 - y; break;
                case 3: sx = w - 1 - y, sy = x; break;
                case 4: sx = x, sy = h - 1 - y; break;
                default: sx = w - 1 - x, sy = y; break;
            }
            o.data[size_t(y) * o.width + x] = p.data[size_t(sy) * p.width + sx];
        }
    return o;
}

double MeanDifference(const Pixels& a, const Pixels& b) {
    // Differing sizes or empty data return 1e9. An EXPECT_EQ against 0.0 or an EXPECT_LT against a
    // tolerance then fails rather than passing on nothing.
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size() || a.data.empty()) return 1e9;
    double sum = 0;
    // 0.0 means identical samples; a tolerance such as 3.0 allows an average error of three grey
    // levels per pixel.
    for (size_t i = 0; i < a.data.size(); ++i) sum += std::abs(int(a.data[i]) - int(b.data[i]));
    return sum / double(a.data.size());
}

// The images the turned file's index lists after the first, each checked to be
// a JPEG that ends exactly at offset + size.
std::vector<Bytes> ListedImagesOf(const Bytes& file, bool mainSizeTrusted = true) {
    // Cuts each listed image out of a file at headerAt + offset, with the entry's size, and checks
    // that it ends exactly at its last byte. Passing mainSizeTrusted as false skips the check on
    // the main entry's size, for files that give the main image another size.
    std::vector<Bytes> images;
    const MpIndex index = ReadMpIndex(file);
    EXPECT_EQ(index.status, MpIndex::kOk) << index.problem;
    if (index.status != MpIndex::kOk) return images;
    const std::optional<size_t> mainEnd = JpegImageEnd(file);
    EXPECT_TRUE(mainEnd);
    if (mainSizeTrusted) {
        // The main entry's size must equal the main image's length through its end marker, which
        // is where JpegImageEnd places it.
        EXPECT_EQ(index.entries[0].size, mainEnd.value_or(0)) << "the main image's size in the index";
    }
    for (size_t i = 1; i < index.entries.size(); ++i) {
        const MpEntry& e = index.entries[i];
        const size_t at = index.headerAt + e.offset;
        EXPECT_LE(at + e.size, file.size());
        // Stops at the first entry that reaches past the file, so nothing is cut out of range; the
        // images before it are still returned.
        if (at + e.size > file.size()) return images;
        Bytes image(file.begin() + long(at), file.begin() + long(at + e.size));
        EXPECT_TRUE(JpegEndsExactly(image)) << "entry " << i;
        images.push_back(std::move(image));
    }
    return images;
}

class MultiPictureFile : public ::testing::Test {
protected:
    TempDir dir;
    // Writes the bytes under the test's own temporary directory and returns the path. photo.jpg is
    // the default, so loops that omit the name reuse one path.
    fs::path put(const Bytes& b, const std::string& name = "photo.jpg") {
        const fs::path p = dir / name;
        WriteFileBytes(p, b);
        return p;
    }
};

// ---------------------------------------------------------------- the index

TEST(MpIndexReading, FoundWhereverItStandsInEitherByteOrder) {
    const Bytes main = MakeJpeg({.width = 32, .height = 16});
    const Bytes gain = MakeJpeg({.width = 8, .height = 8, .sampling = Sampling::Gray});
    // Four layouts: each byte order, with the segment placed by InsertSegment or just before the
    // scan. Each must give a two-entry index whose byte order matches.
    for (bool le : {false, true})
        for (Where where : {Where::AfterApp0, Where::BeforeScan}) {
            SCOPED_TRACE(std::string(le ? "II" : "MM") + (where == Where::AfterApp0 ? " first" : " before SOS"));
            const Bytes file = MakeMultiPicture(main, {{gain, 0, 3}}, le, {}, where);
            const MpIndex index = ReadMpIndex(file);
            ASSERT_EQ(index.status, MpIndex::kOk);
            EXPECT_EQ(index.littleEndian, le);
            ASSERT_EQ(index.entries.size(), 2u);
            EXPECT_EQ(index.entries[1].size, gain.size());
            std::string problem;
            // PlaceListedImages takes the main image's end and the file size and returns where
            // each listed image starts, or nothing with the reason in problem. With an empty tail,
            // the gain map must end at the file's end.
            const auto places = PlaceListedImages(index, *JpegImageEnd(file), file.size(), problem);
            ASSERT_TRUE(places) << problem;
            ASSERT_EQ(places->size(), 1u);
            EXPECT_EQ((*places)[0].at, file.size() - gain.size());
        }
}

TEST(MpIndexReading, DamagedIndexesAreToldApartFromNone) {
    const Bytes main = MakeJpeg({.width = 16, .height = 16});
    // A plain JPEG reads as kAbsent. Each case below changes one byte of a good big-endian payload
    // and must read as kDamaged, never as kAbsent.
    EXPECT_EQ(ReadMpIndex(main).status, MpIndex::kAbsent);
    const Bytes good = MpfPayload(2, false);
    // Counting from h, the IFD's entries start at 10 and are 12 bytes each. So h + 10 + 24 is the
    // third entry, + 7 the low byte of its count and + 11 the low byte of its value; h + 7 is the
    // low byte of the first IFD's offset.
    const size_t h = 4;  // the MP header within the payload
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"byte order mark", h + 1, 'X'},
        {"IFD past the segment", h + 7, 0xF0},
        {"entries past the segment", h + 10 + 24 + 11, 0xF0},
        {"entry count not a multiple of 16", h + 10 + 24 + 7, 0x21},
        {"number of images disagrees", h + 10 + 12 + 11, 5},
        {"first image not at offset 0", h + 50 + 11, 1},
    };
    for (const Case& c : cases) {
        Bytes p = good;
        p[c.at] = c.value;
        EXPECT_EQ(ReadMpIndex(InsertSegment(main, 0xE2, p)).status, MpIndex::kDamaged) << c.what;
    }
    // A listed image's own MPF segment (attributes, no index) lists nothing.
    Bytes attributesOnly = good;
    attributesOnly[h + 10 + 24 + 1] = 0x03;  // tag B002 becomes B003
    // kAbsent rather than kDamaged: a segment without an entry list counts as listing nothing,
    // which the later test with an attribute-only segment before the index relies on.
    EXPECT_EQ(ReadMpIndex(InsertSegment(main, 0xE2, attributesOnly)).status, MpIndex::kAbsent);
}

TEST(MpIndexReading, PlacesThatCannotHoldAnImageAreRefused) {
    const Bytes main = MakeJpeg({.width = 16, .height = 16});
    const Bytes gain = MakeJpeg({.width = 8, .height = 8, .sampling = Sampling::Gray});
    // Two gain maps back to back, with no gaps and a consistent index. Each altered copy below
    // breaks one placement rule: ending past the file, overlapping the previous image, or starting
    // inside the main image.
    const Bytes file = MakeMultiPicture(main, {{gain, 0, 0}, {gain, 0, 0}}, false);
    MpIndex index = ReadMpIndex(file);
    const uint64_t mainEnd = *JpegImageEnd(file);
    std::string problem;
    EXPECT_FALSE(PlaceListedImages(index, mainEnd, file.size() - 1, problem)) << "past the end";
    MpIndex overlapping = index;
    // The second listed image now starts four bytes into the first.
    overlapping.entries[2].offset = overlapping.entries[1].offset + 4;
    EXPECT_FALSE(PlaceListedImages(overlapping, mainEnd, file.size(), problem));
    MpIndex inMain = index;
    // An offset of 10 from the MP header falls before mainEnd, inside the main image.
    inMain.entries[1].offset = 10;
    EXPECT_FALSE(PlaceListedImages(inMain, mainEnd, file.size(), problem));
    // The size the index gives the main image plays no part.
    index.entries[0].size = 12345;
    EXPECT_TRUE(PlaceListedImages(index, mainEnd, file.size(), problem));
}

TEST(MpIndexReading, ContainerLengthsFollowTheJpegItemsInOrder) {
    const std::string packet = ContainerPacket({100, 2000});
    // Returns the edited packet, or nothing when every JPEG length already matches. The lengths go
    // to the JPEG items in order and the video is skipped, so the second JPEG's new 7 equals the
    // video's; the searches tell the two apart by the Mime before each.
    const auto changed = SetContainerLengths(packet, {123456, 7});
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->find("Item:Length=\"123456\""), std::string::npos);
    EXPECT_NE(changed->find("Item:Mime=\"image/jpeg\" Item:Length=\"7\""), std::string::npos);
    EXPECT_NE(changed->find("video/mp4\" Item:Length=\"7\""), std::string::npos) << "the video keeps its length";
    EXPECT_EQ(changed->find("\"100\""), std::string::npos);
    EXPECT_FALSE(SetContainerLengths(packet, {100, 2000})) << "nothing to change";
}

TEST(MpIndexReading, ContainerItemsAreReadAndPlacedByWhereTheyStand) {
    // The Primary is not among the items. The three items are the two JPEG items and the video,
    // each with its length and a flag saying whether it is a JPEG.
    const ContainerDirectory read = ParseContainerDirectory(ContainerPacket({100, 2000}));
    EXPECT_EQ(read.primaryPadding, 0u);
    ASSERT_EQ(read.items.size(), 3u);
    EXPECT_TRUE(read.items[0].jpeg && read.items[1].jpeg && !read.items[2].jpeg);
    EXPECT_EQ(read.items[1].length, 2000u);
    EXPECT_EQ(read.items[2].length, 7u) << "the video";
    EXPECT_EQ(ParseContainerDirectory(DirectoryPacket(6, {{"Depth", 12}})).primaryPadding, 6u);

    // The main image ends at 100; the index lists images at 110 (50 bytes)
    // and 200 (30 bytes); a JPEG it does not list stands at 100.
    const std::vector<MpPlace> listed = {{1, 110, 50}, {2, 200, 30}};
    // Answers whether a JPEG begins at a given offset: here only at 100, the main image's end.
    const auto jpegAt = [](uint64_t at, uint64_t) { return at == 100; };
    // Not a JPEG, 40 bytes long.
    const ContainerItem video{false, 40, 0};
    const auto jpeg = [](std::optional<uint64_t> length) { return ContainerItem{true, length, 0}; };
    using Places = std::vector<std::optional<uint64_t>>;
    const struct {
        const char* what;
        ContainerDirectory directory;
        Places expected;
    } cases[] = {
        {"an item the index does not list, then the index's images after a gap nobody declared",
         {0, {jpeg(10), jpeg(50), jpeg(30)}},
         {100, 110, 200}},
        {"padding the primary declares", {10, {jpeg(50)}}, {110}},
        {"a video between the images", {0, {jpeg(10), jpeg(50), video, jpeg(30)}}, {100, 110, 160, 200}},
        {"an item without a length: the next is found by the index",
         {0, {jpeg(std::nullopt), jpeg(50), jpeg(30)}},
         {std::nullopt, 110, 200}},
        {"neither where the directory says nor of an indexed image's size", {0, {jpeg(77)}}, {std::nullopt}},
        {"past the end of the file",
         {0, {jpeg(10), jpeg(50), jpeg(30), ContainerItem{false, 1000, 0}}},
         {100, 110, 200, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceContainerItems(c.directory, listed, 100, 300, jpegAt), c.expected) << c.what;
}

// ---------------------------------------------------------------- turning

TEST_F(MultiPictureFile, GainMapAndMainImageTurnTogetherAndTheIndexFollows) {
    const Bytes main = MakeJpeg({.width = 64, .height = 48, .sampling = Sampling::S420, .seed = 3});
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 4});
    const Bytes tail = {'v', 'i', 'd', 'e', 'o', 0, 1, 2};
    for (bool le : {false, true})
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE("code " + std::to_string(CodeOf(code)) + (le ? " II" : " MM"));
            // mainSizeSays 999 puts a wrong main size into the index, and ListedImagesOf then
            // requires the turned file to give the true one. The gain map follows a 5-byte gap and
            // the tail comes last.
            const Bytes original = MakeMultiPicture(main, {{gain, 0, 5}}, le, tail, Where::AfterApp0, true, 999);
            const fs::path p = put(original);
            ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
            const Bytes turned = ReadFileBytes(p);
            const std::vector<Bytes> listed = ListedImagesOf(turned);
            ASSERT_EQ(listed.size(), 1u);
            // Pixel for pixel the lossless turn of the original gain map; main too.
            EXPECT_EQ(MeanDifference(DecodeGrey(listed[0]), DecodeGrey(LosslessTurn(gain, code))), 0.0);
            // This compares the turned photo's decoded pixels with TurboJPEG's turn of the whole
            // original file.
            EXPECT_EQ(MeanDifference(DecodeGrey(turned), DecodeGrey(LosslessTurn(original, code))), 0.0);
            // The gap before the gain map and the trailer after it stay, the trailer last.
            ASSERT_GE(turned.size(), tail.size());
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), turned.end() - long(tail.size())));
            const MpIndex index = ReadMpIndex(turned);
            const size_t mapAt = index.headerAt + index.entries[1].offset;
            // The 5-byte gap survives: the gain map starts exactly five bytes after the turned
            // main image's end.
            EXPECT_EQ(mapAt - *JpegImageEnd(turned), 5u);
            // GContainer's length is the turned gain map's.
            const std::string text(turned.begin(), turned.end());
            // The searched length is the turned gain map's size, which need not equal the
            // original's.
            EXPECT_NE(text.find("Item:Length=\"" + std::to_string(listed[0].size()) + "\""), std::string::npos);
        }
}

// A photo with a second name is written over its own inode with a safe copy
// kept first; the gaps between its images and its tail must reach that copy
// and the photo exactly as a rename would have laid them out.
TEST_F(MultiPictureFile, AHardLinkedPhotoComesOutAsARenamedOneWould) {
    const Bytes main = MakeJpeg({.width = 64, .height = 48, .sampling = Sampling::S420, .seed = 8});
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 9});
    const Bytes preview = MakeJpeg({.width = 32, .height = 24, .sampling = Sampling::S422, .seed = 10});
    const Bytes tail = {'t', 'r', 'a', 'i', 'l', 'e', 'r'};
    for (Transform code : kAllTransforms) {
        SCOPED_TRACE("code " + std::to_string(CodeOf(code)));
        // A preview after 3 filler bytes and a gain map after 5, little-endian, with the container
        // XMP. The same original is first turned under a single name to give the expected bytes,
        // then under a name that has a second hard link.
        const Bytes original =
            MakeMultiPicture(main, {{preview, 0x010001, 3}, {gain, 0, 5}}, true, tail, Where::AfterApp0, true);
        const fs::path renamed = put(original, "renamed.jpg");
        ASSERT_TRUE(Ok(LosslessTransformFile(renamed, code, Orientation::None)));
        const Bytes expected = ReadFileBytes(renamed);
        const fs::path linked = put(original, "linked.jpg");
        const fs::path otherName = linked.string() + ".link";
        // Both names share one inode, so reading otherName shows whether the turn wrote into the
        // inode rather than replacing the directory entry.
        fs::create_hard_link(linked, otherName);
        ASSERT_TRUE(Ok(LosslessTransformFile(linked, code, Orientation::None)));
        EXPECT_EQ(ReadFileBytes(linked), expected);
        EXPECT_EQ(ReadFileBytes(otherName), expected) << "the other name sees the turned photo";
        // Removed each round because create_hard_link throws when the new name already exists.
        fs::remove(otherName);
    }
}

TEST_F(MultiPictureFile, StereoFramesAndPreviewsAreTurnedWithTrimmingLikeTheMainImage) {
    // 72 x 56 at 4:2:0: partial blocks on the right and at the bottom.
    const Bytes left = MakeJpeg({.width = 72, .height = 56, .sampling = Sampling::S420, .seed = 5});
    const Bytes right = MakeJpeg({.width = 72, .height = 56, .sampling = Sampling::S420, .seed = 6});
    const Bytes preview = MakeJpeg({.width = 40, .height = 30, .sampling = Sampling::S422, .seed = 7});
    for (Transform code : kAllTransforms) {
        SCOPED_TRACE("code " + std::to_string(CodeOf(code)));
        // A preview right after the main image, then the right frame after one filler byte, in
        // big-endian. Both must match TurboJPEG's trimmed turn exactly.
        const Bytes original = MakeMultiPicture(left, {{preview, 0x010001, 0}, {right, kMpTypeDisparity, 1}}, false);
        const fs::path p = put(original);
        ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
        const std::vector<Bytes> listed = ListedImagesOf(ReadFileBytes(p));
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(MeanDifference(DecodeGrey(listed[0]), DecodeGrey(LosslessTurn(preview, code))), 0.0);
        EXPECT_EQ(MeanDifference(DecodeGrey(listed[1]), DecodeGrey(LosslessTurn(right, code))), 0.0);
    }
}

TEST_F(MultiPictureFile, AGainMapKeepsRegisteringWhereItsOwnBlocksWouldNot) {
    struct Case {
        const char* what;
        int mainWidth, mainHeight, mapWidth, mapHeight;
    } cases[] = {
        // The main image turns perfectly, the gain map's blocks do not.
        {"perfect main, partial map", 64, 48, 20, 15},
        // The main image loses its partial edge: the map loses the same share.
        {"trimmed main", 72, 56, 36, 28},
    };
    for (const Case& c : cases)
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE(std::string(c.what) + ", code " + std::to_string(CodeOf(code)));
            const Bytes main = MakeJpeg({.width = c.mainWidth, .height = c.mainHeight, .seed = 8});
            // A gain map as phones write it: no JFIF header, its own XMP.
            Bytes gain = MakeJpeg(
                {.width = c.mapWidth, .height = c.mapHeight, .sampling = Sampling::Gray, .quality = 95, .seed = 9});
            // If the image starts with APP0 after SOI, bytes 2 up to that segment's end are cut.
            // Its big-endian length at bytes 4 and 5 counts from byte 4.
            if (gain[3] == 0xE0) gain.erase(gain.begin() + 2, gain.begin() + 4 + (gain[4] << 8 | gain[5]));
            const Bytes hdrgm = XmpPayload("<x:xmpmeta hdrgm:Version=\"1.0\" hdrgm:GainMapMax=\"3\"/>");
            gain = InsertSegment(gain, 0xE1, hdrgm, false);
            const fs::path p = put(MakeMultiPicture(main, {{gain, 0, 0}}, true));
            ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
            const Bytes turned = ReadFileBytes(p);
            const std::vector<Bytes> listed = ListedImagesOf(turned);
            ASSERT_EQ(listed.size(), 1u);
            // The share of the main image kept, applied to the map.
            const bool rightMoves = CodeOf(code) == 2 || CodeOf(code) == 3 || CodeOf(code) == 5;
            const bool bottomMoves = CodeOf(code) == 1 || CodeOf(code) == 2 || CodeOf(code) == 4;
            const int keptW = rightMoves ? c.mainWidth / 16 * 16 : c.mainWidth;
            const int keptH = bottomMoves ? c.mainHeight / 16 * 16 : c.mainHeight;
            const int mapW = int(std::lround(double(c.mapWidth) * keptW / c.mainWidth));
            const int mapH = int(std::lround(double(c.mapHeight) * keptH / c.mainHeight));
            // Its own segments byte for byte, and no header it did not have.
            EXPECT_NE(std::search(listed[0].begin(), listed[0].end(), hdrgm.begin(), hdrgm.end()), listed[0].end());
            // Byte 3 is the first segment's marker, so the turned gain map must not have gained an
            // APP0.
            EXPECT_NE(listed[0][3], 0xE0);
            const Pixels expected = TurnPixels(DecodeGrey(gain), mapW, mapH, code);
            const Pixels got = DecodeGrey(listed[0]);
            ASSERT_EQ(got.width, expected.width);
            ASSERT_EQ(got.height, expected.height);
            EXPECT_LT(MeanDifference(got, expected), 3.0) << "encoded again at its own quality";
            // The map still covers the main image at its own scale.
            const Pixels mainPixels = DecodeGrey(turned);
            const bool swapped = CodeOf(code) == 1 || CodeOf(code) == 3;
            const double scaleX = double(c.mapWidth) / c.mainWidth, scaleY = double(c.mapHeight) / c.mainHeight;
            // The map's scale against the main image must hold within 0.02 after the turn, with
            // the axes swapped for quarter turns: for a 36 x 28 map against 72 x 56, both ratios
            // are 0.5.
            EXPECT_NEAR(double(got.width) / mainPixels.width, swapped ? scaleY : scaleX, 0.02);
            EXPECT_NEAR(double(got.height) / mainPixels.height, swapped ? scaleX : scaleY, 0.02);
        }
}

TEST_F(MultiPictureFile, APhotoWhoseListedImageCannotBeTurnedIsLeftAsItWas) {
    const Bytes main = MakeJpeg({.width = 64, .height = 48});
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray});
    Bytes notJpeg(gain.size(), 0x11);
    Bytes cutShort(gain.begin(), gain.end() - 40);
    cutShort.push_back(0xFF), cutShort.push_back(0xD9);
    // notJpeg fills the listed image's place with 0x11. cutShort loses 40 bytes but gets an end
    // marker back. pastEnd loses its last 10 bytes, so the listed image's size reaches past the
    // file.
    Bytes pastEnd = MakeMultiPicture(main, {{gain, 0, 0}}, false);
    pastEnd.resize(pastEnd.size() - 10);
    struct Case {
        const char* what;
        Bytes file;
        const char* says;
    } cases[] = {
        {"not a JPEG where the index points", MakeMultiPicture(main, {{notJpeg, 0, 0}}, false),
         "its second image is not where the image index says"},
        {"damaged gain map", MakeMultiPicture(main, {{cutShort, 0, 0}}, true), "its second image cannot be turned"},
        {"gain map without its end", MakeMultiPicture(main, {{Bytes(gain.begin(), gain.end() - 40), 0, 0}}, true),
         "its second image does not end within the size the image index gives it"},
        {"index past the end", pastEnd, "past the end of the file"},
        {"damaged index", InsertSegment(main, 0xE2, Bytes{'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 99}),
         "its image index is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = put(c.file);
        const Result<> done = LosslessTransformFile(p, Transform::Rotate90, Orientation::None);
        EXPECT_FALSE(done);
        EXPECT_NE(ReasonOf(done).find(c.says), std::string::npos) << ReasonOf(done);
        // A refused turn leaves the file exactly as written, and its reason contains the case's
        // phrase.
        EXPECT_EQ(ReadFileBytes(p), c.file);
    }
}

TEST_F(MultiPictureFile, TheXmpTakesTheNewOrientationAndTheNewLengthsTogether) {
    // The Orientation edit and the length edit fall on the same XMP segment.
    Bytes main = MakeJpeg({.width = 64, .height = 48, .seed = 12});
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 13});
    // The XMP carries both tiff:Orientation 6 and a container length, and the EXIF says 6 as well.
    main = InsertSegment(main, 0xE1,
                         XmpPayload(ContainerPacket({gain.size()},
                                                    "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
                                                    "tiff:Orientation=\"6\" ")));
    main = WithExif(main, ExifBuilder().orientation(6).build());
    const fs::path p = put(MakeMultiPicture(main, {{gain, 0, 0}}, false));
    // Orientation::Normal asks for an upright result: the pixels turn a quarter, and the one
    // packet must both say 1 and give the turned gain map's length.
    ASSERT_TRUE(Ok(LosslessTransformFile(p, Transform::Rotate90, Orientation::Normal)));
    const Bytes turned = ReadFileBytes(p);
    const std::vector<Bytes> listed = ListedImagesOf(turned);
    ASSERT_EQ(listed.size(), 1u);
    const std::string text(turned.begin(), turned.end());
    EXPECT_NE(text.find("tiff:Orientation=\"1\""), std::string::npos);
    EXPECT_NE(text.find("Item:Length=\"" + std::to_string(listed[0].size()) + "\""), std::string::npos);
    EXPECT_EQ(MeanDifference(DecodeGrey(listed[0]), DecodeGrey(LosslessTurn(gain, Transform::Rotate90))), 0.0);
}

// Some software writes an MPF segment of attributes only before the one that
// holds the index: the index is still found, and the gain map turns.
TEST_F(MultiPictureFile, AnMpfSegmentListingNothingDoesNotHideTheIndexAfterIt) {
    Bytes attributesOnly = MpfPayload(2, false);
    attributesOnly[4 + 10 + 24 + 1] = 0x03;  // its tag B002 becomes B003: no index
    // The attribute-only segment goes in first. MakeMultiPicture later puts the real index just
    // before the scan, so the index comes after it in the file.
    const Bytes main = InsertSegment(MakeJpeg({.width = 64, .height = 48, .seed = 14}), 0xE2, attributesOnly);
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 15});
    for (bool le : {false, true})
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE("code " + std::to_string(CodeOf(code)) + (le ? " II" : " MM"));
            const Bytes original = MakeMultiPicture(main, {{gain, 0, 2}}, le, {}, Where::BeforeScan);
            ASSERT_FALSE(original.empty());
            const fs::path p = put(original);
            ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
            const Bytes turned = ReadFileBytes(p);
            const std::vector<Bytes> listed = ListedImagesOf(turned);
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(MeanDifference(DecodeGrey(listed[0]), DecodeGrey(LosslessTurn(gain, code))), 0.0);
            // The attribute-only segment's bytes must still appear in the turned file unchanged.
            EXPECT_NE(std::search(turned.begin(), turned.end(), attributesOnly.begin(), attributesOnly.end()),
                      turned.end())
                << "the segment that lists nothing stays as it was";
        }
}

// Some writers pad a listed image inside the size the index gives it: the
// image turns, and the padding stays after it, inside its new size.
TEST_F(MultiPictureFile, PaddingInsideAListedImagesSizeStaysWithIt) {
    const Bytes main = MakeJpeg({.width = 64, .height = 48, .seed = 16});
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 17});
    const Bytes tail = {'e', 'n', 'd'};
    const struct {
        const char* what;
        Bytes padding;
    } cases[] = {
        {"zeros", Bytes(37, 0)},
        {"fill bytes", Bytes(5, 0xFF)},
        {"a writer's own bytes", {'p', 'a', 'd', 0, 1, 0xFF, 0xD9}},
    };
    for (const auto& c : cases)
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE(std::string(c.what) + ", code " + std::to_string(CodeOf(code)));
            Bytes padded = gain;
            padded.insert(padded.end(), c.padding.begin(), c.padding.end());
            // The padding sits after the gain map's end marker but inside its entry, because
            // MakeMultiPicture records the padded size. The gap before it is 3 bytes and the tail
            // follows.
            const fs::path p = put(MakeMultiPicture(main, {{padded, 0, 3}}, true, tail, Where::AfterApp0, true));
            ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
            const Bytes turned = ReadFileBytes(p);
            const MpIndex index = ReadMpIndex(turned);
            ASSERT_EQ(index.status, MpIndex::kOk);
            const MpEntry& e = index.entries[1];
            const size_t at = index.headerAt + e.offset;
            ASSERT_LE(at + e.size, turned.size());
            const Bytes image(turned.begin() + long(at), turned.begin() + long(at + e.size));
            const std::optional<size_t> end = JpegImageEnd(image);
            ASSERT_TRUE(end);
            // JpegImageEnd finds where the turned gain map ends inside its slice. The third case's
            // padding itself contains FF D9, so the end must be the image's own, with every
            // padding byte after it.
            EXPECT_EQ(MeanDifference(DecodeGrey(image.data(), *end), DecodeGrey(LosslessTurn(gain, code))), 0.0);
            EXPECT_EQ(Bytes(image.begin() + long(*end), image.end()), c.padding);
            EXPECT_EQ(at - *JpegImageEnd(turned), 3u) << "the gap before it stays";
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), turned.end() - long(tail.size())))
                << "the tail stays last";
            const std::string text(turned.begin(), turned.end());
            // The container's length for the gain map covers its whole entry, padding included.
            EXPECT_NE(text.find("Item:Length=\"" + std::to_string(e.size) + "\""), std::string::npos);
        }
}

// The XMP container may name items the index does not list (a depth map),
// before the gain map: each item is told by where it stands, every JPEG item
// turns, and each takes its own new length.
TEST_F(MultiPictureFile, ContainerItemsAreToldByTheirPlaceAndEveryJpegItemTurns) {
    const Bytes main = MakeJpeg({.width = 64, .height = 48, .seed = 18});
    const Bytes depth = MakeJpeg({.width = 32, .height = 24, .sampling = Sampling::Gray, .seed = 19});
    const Bytes gain = MakeJpeg({.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 20});
    struct Item {
        const char* semantic;
        // A reference to depth or gain, which outlive the cases.
        const Bytes& image;
        bool inIndex;
    };
    const struct {
        const char* what;
        uint64_t primaryPadding;
        std::vector<Item> items;
    } cases[] = {
        {"a depth map only the container names, before the gain map",
         0,
         {{"Depth", depth, false}, {"GainMap", gain, true}}},
        {"no image index at all", 0, {{"GainMap", gain, false}}},
        {"padding the primary declares", 6, {{"Depth", depth, false}, {"GainMap", gain, true}}},
    };
    for (const auto& c : cases)
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE(std::string(c.what) + ", code " + std::to_string(CodeOf(code)));
            std::vector<std::pair<std::string, uint64_t>> directory;
            std::vector<Listed> listed;
            for (const Item& item : c.items) {
                directory.emplace_back(item.semantic, item.image.size());
                // Only the first item gets a gap, equal to the primary's declared padding, so each
                // item then lies exactly where the directory puts it. Listed takes image,
                // attribute 0, gap and inIndex.
                listed.push_back({item.image, 0, listed.empty() ? c.primaryPadding : 0, item.inIndex});
            }
            const Bytes withXmp = InsertSegment(main, 0xE1, XmpPayload(DirectoryPacket(c.primaryPadding, directory)));
            // In the "no image index at all" case nothing is in the index, so no MPF segment is
            // written and only the XMP names the gain map.
            const fs::path p = put(MakeMultiPicture(withXmp, listed, false));
            ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
            const Bytes turned = ReadFileBytes(p);
            // Read back as the directory says: one item after the other from the main image's end.
            const std::vector<uint64_t> lengths = ContainerLengthsOf(turned);
            ASSERT_EQ(lengths.size(), c.items.size());
            // Starts at the main image's end plus the declared padding and steps by each new
            // length. Every step must land on a whole JPEG that matches TurboJPEG's turn, and the
            // last must end at the file's end.
            uint64_t at = *JpegImageEnd(turned) + c.primaryPadding;
            for (size_t k = 0; k < c.items.size(); ++k) {
                SCOPED_TRACE(c.items[k].semantic);
                ASSERT_LE(at + lengths[k], turned.size());
                const Bytes image(turned.begin() + long(at), turned.begin() + long(at + lengths[k]));
                EXPECT_TRUE(JpegEndsExactly(image));
                EXPECT_EQ(MeanDifference(DecodeGrey(image), DecodeGrey(LosslessTurn(c.items[k].image, code))), 0.0);
                at += lengths[k];
            }
            EXPECT_EQ(at, turned.size());
            // When there is an index, its one listed image must also be the turned gain map,
            // agreeing with the directory.
            if (ReadMpIndex(turned).status == MpIndex::kOk) {
                const std::vector<Bytes> inIndex = ListedImagesOf(turned);
                ASSERT_EQ(inIndex.size(), 1u);
                EXPECT_EQ(MeanDifference(DecodeGrey(inIndex[0]), DecodeGrey(LosslessTurn(gain, code))), 0.0);
            }
        }
}

// An EXIF block of a listed image: Orientation, the picture's size in the
// Exif IFD, and a JPEG thumbnail in IFD1 (little-endian).
Bytes ExifWithThumbnail(uint16_t orientation, uint32_t width, uint32_t height, const Bytes& thumbnail) {
    // Little-endian TIFF header, with IFD0 at offset 8.
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&](uint32_t v) { t.push_back(uint8_t(v)), t.push_back(uint8_t(v >> 8)); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // One IFD entry with count 1. A SHORT (type 3) takes two bytes, and a zero SHORT fills the
    // rest of the four-byte value field; a LONG fills the field by itself.
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag), u16(type), u32(1);
        type == 3 ? (u16(value), u16(0)) : u32(value);
    };
    // The offsets follow from the fixed layout. IFD0 has two entries, so the Exif IFD starts at 8
    // + 2 + 24 + 4 = 38, IFD1 at 38 + 30 = 68, and the thumbnail after IFD1's three entries at 68
    // + 42 = 110.
    const uint32_t exifIfd = 8 + 2 + 2 * 12 + 4, ifd1 = exifIfd + 2 + 2 * 12 + 4, thumbAt = ifd1 + 2 + 3 * 12 + 4;
    // IFD0 holds Orientation and the pointer to the Exif IFD, and its next-IFD field links to
    // IFD1.
    u16(2), entry(0x0112, 3, orientation), entry(0x8769, 4, exifIfd), u32(ifd1);
    // The Exif IFD's pixel width and height tags, then a zero next-IFD offset.
    u16(2), entry(0xA002, 4, width), entry(0xA003, 4, height), u32(0);
    // IFD1 holds compression 6 (JPEG), the thumbnail's offset and its length.
    u16(3), entry(0x0103, 3, 6), entry(0x0201, 4, thumbAt), entry(0x0202, 4, uint32_t(thumbnail.size())), u32(0);
    t.insert(t.end(), thumbnail.begin(), thumbnail.end());
    // The APP1 prefix: Exif followed by two zero bytes.
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), t.begin(), t.end());
    return payload;
}

uint32_t ExifNumber(const ImageMetadata& m, uint32_t id) {
    for (const ExifField& item : m.items)
        if (item.id == id && item.value.size() >= 4)
            return item.value[0] | item.value[1] << 8 | item.value[2] << 16 | uint32_t(item.value[3]) << 24;
    return 0;
}

// A listed image carries its own EXIF: after an automatic rotation it says
// upright like the main image, its size tags give its new size, and its EXIF
// thumbnail is turned with it.
TEST_F(MultiPictureFile, EachListedImagesOwnExifFollowsItsTurn) {
    Bytes main = MakeJpeg({.width = 64, .height = 48, .seed = 21});
    main = WithExif(main, ExifBuilder().orientation(6).build());
    const Bytes thumbnail = MakeJpeg({.width = 24, .height = 16, .sampling = Sampling::Gray, .seed = 22});
    const struct {
        const char* what;
        uint32_t type;
        JpegOptions picture;
        uint16_t orientation;
        uint16_t after;  // automatic rotation turns by 90 degrees clockwise, as the main image says
    } cases[] = {
        {"a stereo pair's second frame", kMpTypeDisparity, {.width = 72, .height = 56, .seed = 23}, 6, 1},
        {"a large preview",
         kMpTypeLargePreviewVga,
         {.width = 40, .height = 32, .sampling = Sampling::S422, .seed = 24},
         6,
         1},
        {"a gain map", 0, {.width = 16, .height = 16, .sampling = Sampling::Gray, .seed = 25}, 6, 1},
        {"a frame another way round", kMpTypeDisparity, {.width = 72, .height = 56, .seed = 26}, 8, 3},
    };
    std::vector<fs::path> extracted;
    std::vector<Bytes> thumbnailsExpected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each listed image carries its own EXIF, with its own orientation, its original width and
        // height, and the thumbnail; the main image says 6.
        const Bytes image = WithExif(MakeJpeg(c.picture), ExifWithThumbnail(c.orientation, uint32_t(c.picture.width),
                                                                            uint32_t(c.picture.height), thumbnail));
        const fs::path p = put(MakeMultiPicture(main, {{image, c.type, 0}}, false));
        // After Rotate90 with Orientation::Normal, each listed image's orientation follows the
        // same quarter turn: 6 becomes 1 and 8 becomes 3.
        ASSERT_TRUE(Ok(LosslessTransformFile(p, Transform::Rotate90, Orientation::Normal)));
        const std::vector<Bytes> listed = ListedImagesOf(ReadFileBytes(p));
        ASSERT_EQ(listed.size(), 1u);
        const Pixels pixels = DecodeGrey(listed[0]);
        const ImageMetadata m = ParseImageMetadata(listed[0].data(), listed[0].size());
        EXPECT_EQ(TagValue(GetImageOrientation(m)), c.after);
        // The size tags must give the decoded size of the turned image: swapped by the quarter
        // turn, and after any trim.
        EXPECT_EQ(ExifNumber(m, 0xA002), uint32_t(pixels.width));
        EXPECT_EQ(ExifNumber(m, 0xA003), uint32_t(pixels.height));
        // Each turned listed image is written out, in case order, for the exiftool checks below.
        extracted.push_back(dir / ("listed" + std::to_string(extracted.size()) + ".jpg"));
        WriteFileBytes(extracted.back(), listed[0]);
    }
    // What another reader finds in each listed image, its thumbnail included.
    if (!HaveExiftool()) return;
    const std::vector<ExiftoolTags> read =
        ExiftoolRead(extracted, {"-Orientation", "-ExifImageWidth", "-ExifImageHeight", "-ThumbnailImage"});
    ASSERT_EQ(read.size(), extracted.size());
    const Pixels thumbTurned = DecodeGrey(LosslessTurn(thumbnail, Transform::Rotate90));
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const Pixels pixels = DecodeGrey(ReadFileBytes(extracted[i]));
        EXPECT_EQ(FirstValue(read[i], "IFD0:Orientation"), std::to_string(cases[i].after));
        EXPECT_EQ(FirstValue(read[i], "ExifIFD:ExifImageWidth"), std::to_string(pixels.width));
        EXPECT_EQ(FirstValue(read[i], "ExifIFD:ExifImageHeight"), std::to_string(pixels.height));
        const std::string thumb = FirstValue(read[i], "IFD1:ThumbnailImage");
        // rfind at position 0 is a prefix test. The 7 characters of "base64:" are then dropped
        // before the thumbnail is decoded.
        ASSERT_EQ(thumb.rfind("base64:", 0), 0u) << thumb;
        EXPECT_EQ(MeanDifference(DecodeGrey(FromBase64(std::string_view(thumb).substr(7))), thumbTurned), 0.0);
    }
}

// ---------------------------------------------------------------- thumbnails

// A flat grey JPEG: a thumbnail made from it is told apart from a busy photo's at a glance.
Bytes FlatJpeg(int w, int h, uint8_t value) {
    // One grey sample per pixel at value, compressed at quality 90 with grey subsampling. A decode
    // of it stays close to value everywhere, which AllNear checks.
    std::vector<uint8_t> px(size_t(w) * h, value);
    tjhandle c = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(c, px.data(), w, 0, h, TJPF_GRAY, &out, &size, TJSAMP_GRAY, 90, 0), 0);
    Bytes r(out, out + size);
    tjFree(out);
    tjDestroy(c);
    return r;
}

bool AllNear(const ThumbnailPixels& t, int value) {
    // Pixels are read as four bytes each, and only the first of each is compared, within 3 of
    // value. An empty result is never near.
    if (t.pixels.empty()) return false;
    for (size_t i = 0; i < t.pixels.size(); i += 4)
        if (std::abs(int(t.pixels[i]) - value) > 3) return false;
    return true;
}

TEST(MultiPictureThumbnail, ACoveringPreviewOfTheSameProportionsStandsInForThePhoto) {
    // A busy 640 x 480 photo against flat previews at grey 200: a thumbnail near 200 everywhere
    // came from the preview.
    const Bytes main = MakeJpeg({.width = 640, .height = 480, .seed = 11});
    struct Case {
        const char* what;
        Bytes preview;
        uint32_t type;
        bool damage;
        bool used;
    } cases[] = {
        {"large preview", FlatJpeg(320, 240, 200), 0x010001, false, true},
        {"full-HD preview type", FlatJpeg(320, 240, 200), 0x010002, false, true},
        {"not a preview (a gain map)", FlatJpeg(320, 240, 200), 0, false, false},
        {"other proportions", FlatJpeg(320, 200, 200), 0x010001, false, false},
        {"too small for the cell", FlatJpeg(64, 48, 200), 0x010001, false, false},
        {"index no longer checks out", FlatJpeg(320, 240, 200), 0x010001, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = MakeMultiPicture(main, {{c.preview, c.type, 0}}, false);
        // One zero byte before the preview moves it away from where its entry points, so the index
        // no longer matches the bytes.
        if (c.damage) file.insert(file.end() - long(c.preview.size()), 0x00);  // the preview moves one byte
        ThumbnailRequest request;
        const ThumbnailPixels t = DecodeThumbnail(file.data(), file.size(), request);
        ASSERT_EQ(t.status, ThumbnailStatus::Ok);
        // The reported width stays the photo's 640 whichever source is decoded. Only the pixels
        // show the source, and pixelWidth must reach the target width either way.
        EXPECT_EQ(t.width, 640u);
        EXPECT_EQ(AllNear(t, 200), c.used);
        EXPECT_GE(t.pixelWidth, t.target.width);
    }
}

// ---------------------------------------------------------------- real files

TEST(MultiPictureRealFiles, EveryListedImageTurnsAndTheIndexChecksOut) {
    ORVEX_REQUIRE_TESTDATA(data);
    const fs::path folder = data / "mpf";
    // Skipped when the test data has no mpf folder.
    if (!fs::exists(folder)) GTEST_SKIP() << "no multi-picture photos";
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".jpg") continue;
        const Bytes original = ReadFileBytes(entry.path());
        // Two of the originals give the main image a wrong size; the turned files may not.
        const std::vector<Bytes> before = ListedImagesOf(original, false);
        for (Transform code : kAllTransforms) {
            SCOPED_TRACE(entry.path().filename().string() + " code " + std::to_string(CodeOf(code)));
            const fs::path p = dir / entry.path().filename().string();
            // Each code starts from the original bytes, so every turn is applied to the untouched
            // photo.
            WriteFileBytes(p, original);
            ASSERT_TRUE(Ok(LosslessTransformFile(p, code, Orientation::None)));
            const Bytes turned = ReadFileBytes(p);
            const std::vector<Bytes> after = ListedImagesOf(turned);
            ASSERT_EQ(after.size(), before.size());
            const Pixels a = DecodeGrey(after[0]), b = DecodeGrey(before[0]);
            const bool swapped = CodeOf(code) == 1 || CodeOf(code) == 3;
            // At most the share of the picture the main image's trim takes (16 of 302 rows here).
            EXPECT_NEAR(swapped ? a.height : a.width, b.width, 1 + b.width / 16);
            EXPECT_NEAR(swapped ? a.width : a.height, b.height, 1 + b.height / 16);
            // The main image must match TurboJPEG's turn of the original exactly.
            EXPECT_EQ(MeanDifference(DecodeGrey(turned), DecodeGrey(LosslessTurn(original, code))), 0.0);
        }
    }
}

}  // namespace
