// The EXIF thumbnail turns with its photo: pixels compared with the old
// thumbnail's pixels turned (and trimmed) the same way, size tags and offsets
// checked, data behind the thumbnail kept in place, and a block that would
// outgrow its segment losing the thumbnail instead. Real photos are checked
// with exiftool when both are present.
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"
#include "core/jpeg/exif_thumbnail.h"
#include "support/exiftool.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/jpeg/lossless_transform.h"
#include "core/operations/rotate_image.h"

namespace orvex::test {
namespace {

// What became of the photo's EXIF thumbnail in the last Turn of this test.
ThumbnailFate lastFate = ThumbnailFate::None;

// The whole turn of a photo file with its Orientation set to orientationAfter
// (None leaves it); what became of its thumbnail is kept in lastFate.
Result<> Turn(const fs::path& photo, Transform code, Orientation orientationAfter) {
    TurnRequest request;
    request.orientationAfter = orientationAfter;
    const Result<TurnOutcome> done = LosslessTransformFile(photo, code, request);
    lastFate = done ? done->thumbnail : ThumbnailFate::None;
    if (!done) return Unexpected(done.error());
    return {};
}

// ---- A small TIFF writer with full control over where things lie ---------------

struct TiffWriter {
    bool be;
    Bytes d;
    void u16at(size_t at, uint16_t v) {
        d[at] = be ? v >> 8 : v & 0xFF;
        d[at + 1] = be ? v & 0xFF : v >> 8;
    }
    void u32at(size_t at, uint32_t v) {
        u16at(at + (be ? 0 : 2), v >> 16);
        u16at(at + (be ? 2 : 0), v & 0xFFFF);
    }
    size_t grow(size_t n) {
        const size_t at = d.size();
        d.resize(at + n, 0);
        return at;
    }
    // An IFD of (tag, type, value) with one number each; returns the positions of the value fields.
    std::map<uint16_t, size_t> ifd(const std::vector<std::array<uint32_t, 3>>& entries, size_t& nextField) {
        const size_t at = grow(2 + 12 * entries.size() + 4);
        u16at(at, static_cast<uint16_t>(entries.size()));
        std::map<uint16_t, size_t> fields;
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t e = at + 2 + 12 * i;
            const auto [tag, type, value] = entries[i];
            u16at(e, static_cast<uint16_t>(tag));
            u16at(e + 2, static_cast<uint16_t>(type));
            u32at(e + 4, type == 7 ? value : 1);  // UNDEFINED: value is the byte count
            if (type == 3) u16at(e + 8, static_cast<uint16_t>(value));
            else if (type == 4) u32at(e + 8, value);
            fields[static_cast<uint16_t>(tag)] = e + 8;
        }
        nextField = at + 2 + 12 * entries.size();
        return fields;
    }
};

enum class Layout { ThumbnailLast, DataAfterThumbnail, ZeroPaddingAfterThumbnail };

struct PhotoFixture {
    JpegOptions main{.width = 64, .height = 48};
    Bytes thumbnail;
    bool bigEndian = false;
    Layout layout = Layout::ThumbnailLast;
    size_t makerNoteSize = 40;  // a blob the turn must keep where it is
    size_t padding = 0;  // zero bytes behind the thumbnail (ZeroPaddingAfterThumbnail)
    int thumbWidth = 0, thumbHeight = 0;  // written to IFD1 when non-zero
    uint16_t orientation = 6;
};

Bytes MakerNote(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
}

// The APP1 payload: IFD0 (Orientation, Exif pointer), Exif IFD (PixelX SHORT,
// PixelY LONG, MakerNote), IFD1 (Compression, size, Orientation, thumbnail),
// then the maker note and the thumbnail in the order the layout asks.
Bytes ExifWithThumbnail(const PhotoFixture& s) {
    TiffWriter w{s.bigEndian, {}};
    w.grow(8);
    w.d[0] = w.d[1] = s.bigEndian ? 'M' : 'I';
    w.u16at(2, 42);
    w.u32at(4, 8);
    size_t next0 = 0, nextExif = 0, next1 = 0;
    auto f0 = w.ifd({{0x0112, 3, s.orientation}, {0x8769, 4, 0}}, next0);
    w.u32at(f0[0x8769], static_cast<uint32_t>(w.d.size()));
    auto fe = w.ifd({{0xA002, 3, static_cast<uint32_t>(s.main.width)},
                     {0xA003, 4, static_cast<uint32_t>(s.main.height)},
                     {0x927C, 7, static_cast<uint32_t>(s.makerNoteSize)}},
                    nextExif);
    w.u32at(next0, static_cast<uint32_t>(w.d.size()));
    std::vector<std::array<uint32_t, 3>> e1 = {{0x0103, 3, 6}};
    if (s.thumbWidth) e1.push_back({0x0100, 3, static_cast<uint32_t>(s.thumbWidth)});
    if (s.thumbHeight) e1.push_back({0x0101, 4, static_cast<uint32_t>(s.thumbHeight)});
    e1.push_back({0x0112, 3, s.orientation});
    e1.push_back({0x0201, 4, 0});
    e1.push_back({0x0202, 4, static_cast<uint32_t>(s.thumbnail.size())});
    auto f1 = w.ifd(e1, next1);
    const Bytes note = MakerNote(s.makerNoteSize);
    auto putNote = [&] {
        w.u32at(fe[0x927C], static_cast<uint32_t>(w.d.size()));
        w.d.insert(w.d.end(), note.begin(), note.end());
    };
    auto putThumbnail = [&] {
        w.u32at(f1[0x0201], static_cast<uint32_t>(w.d.size()));
        w.d.insert(w.d.end(), s.thumbnail.begin(), s.thumbnail.end());
    };
    if (s.layout == Layout::DataAfterThumbnail) {
        putThumbnail();
        putNote();
    } else {
        putNote();
        putThumbnail();
        if (s.layout == Layout::ZeroPaddingAfterThumbnail) w.grow(s.padding);
    }
    Bytes payload(6 + w.d.size());
    std::memcpy(payload.data(), "Exif\0\0", 6);
    std::copy(w.d.begin(), w.d.end(), payload.begin() + 6);
    return payload;
}

Bytes MakePhoto(const PhotoFixture& s) { return WithExif(MakeJpeg(s.main), ExifWithThumbnail(s)); }

// ---- A small TIFF reader for the checks ------------------------------------------

struct Exif {
    Bytes tiff;
    bool be = false;
    size_t segmentLength = 0;
    uint16_t get16(size_t at) const {
        return be ? (tiff.at(at) << 8) | tiff.at(at + 1) : tiff.at(at) | (tiff.at(at + 1) << 8);
    }
    uint32_t get32(size_t at) const {
        return be ? (uint32_t(get16(at)) << 16) | get16(at + 2) : get16(at) | (uint32_t(get16(at + 2)) << 16);
    }
    // tag -> number, for one IFD; next is its next-IFD offset.
    std::map<uint16_t, uint32_t> ifd(uint32_t offset, uint32_t* next = nullptr) const {
        std::map<uint16_t, uint32_t> r;
        const uint16_t n = get16(offset);
        for (uint16_t i = 0; i < n; ++i) {
            const size_t e = offset + 2 + 12 * i;
            const uint16_t type = get16(e + 2);
            r[get16(e)] = type == 3 ? get16(e + 8) : get32(e + 8);
        }
        if (next) *next = get32(offset + 2 + 12 * n);
        return r;
    }
};

Exif ReadExif(const Bytes& jpeg) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const size_t len = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
        if (jpeg[pos + 1] == 0xE1 && std::memcmp(&jpeg[pos + 4], "Exif\0\0", 6) == 0) {
            Exif e;
            e.tiff.assign(jpeg.begin() + pos + 10, jpeg.begin() + pos + 2 + len);
            e.be = e.tiff[0] == 'M';
            e.segmentLength = len;
            return e;
        }
        pos += 2 + len;
    }
    throw std::runtime_error("no EXIF block");
}

struct Thumbnail {
    std::map<uint16_t, uint32_t> ifd1;
    Bytes jpeg;
};

std::optional<Thumbnail> ThumbnailOf(const Exif& e) {
    uint32_t next = 0;
    e.ifd(e.get32(4), &next);
    if (next == 0) return std::nullopt;
    Thumbnail t;
    t.ifd1 = e.ifd(next);
    if (!t.ifd1.count(0x0201) || !t.ifd1.count(0x0202)) return std::nullopt;
    const uint32_t off = t.ifd1[0x0201], len = t.ifd1[0x0202];
    if (off + static_cast<size_t>(len) > e.tiff.size()) throw std::runtime_error("thumbnail past the block");
    t.jpeg.assign(e.tiff.begin() + off, e.tiff.begin() + off + len);
    return t;
}

// ---- Pixels ---------------------------------------------------------------------

struct Pixels {
    int width = 0, height = 0, subsamp = -1;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Pixels Decode(const Bytes& jpeg) {
    Pixels p;
    tjhandle h = tjInitDecompress();
    int cs = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &p.width, &p.height, &p.subsamp, &cs) != 0) {
        tjDestroy(h);
        throw std::runtime_error("thumbnail header unreadable");
    }
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    // Chroma replicated rather than interpolated, so that turning commutes with decoding.
    const int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB,
                                 TJFLAG_FASTUPSAMPLE | TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING);
    tjDestroy(h);
    if (rc != 0) throw std::runtime_error("thumbnail does not decode");
    return p;
}

// The old picture with the partial blocks of the moving edges dropped (when
// trimmed), turned by code: what the new thumbnail must show.
Pixels Expected(const Pixels& old, Transform code, bool trimmed) {
    int w = old.width, h = old.height;
    if (trimmed) {
        const bool rightMoves =
            code == Transform::Rotate180 || code == Transform::Rotate270 || code == Transform::FlipHorizontal;
        const bool bottomMoves =
            code == Transform::Rotate180 || code == Transform::Rotate90 || code == Transform::FlipVertical;
        if (rightMoves) w = w / tjMCUWidth[old.subsamp] * tjMCUWidth[old.subsamp];
        if (bottomMoves) h = h / tjMCUHeight[old.subsamp] * tjMCUHeight[old.subsamp];
    }
    const bool quarter = code == Transform::Rotate90 || code == Transform::Rotate270;
    Pixels r;
    r.width = quarter ? h : w;
    r.height = quarter ? w : h;
    r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            // Where the pixel at (x, y) of the result was in the old picture.
            int sx = x, sy = y;
            if (code == Transform::Rotate90) {
                sx = y;
                sy = h - 1 - x;
            }
            if (code == Transform::Rotate270) {
                sx = w - 1 - y;
                sy = x;
            }
            if (code == Transform::Rotate180) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            }
            if (code == Transform::FlipVertical) sy = h - 1 - y;
            if (code == Transform::FlipHorizontal) sx = w - 1 - x;
            std::memcpy(&r.rgb[(static_cast<size_t>(y) * r.width + x) * 3], old.at(sx, sy), 3);
        }
    return r;
}

struct Difference {
    double mean = 0;
    int max = 0;
};

Difference Compare(const Pixels& a, const Pixels& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height) return {255, 255};
    long sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const int v = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        sum += v;
        d.max = std::max(d.max, v);
    }
    d.mean = a.rgb.empty() ? 0 : double(sum) / double(a.rgb.size());
    return d;
}

// A losslessly turned picture decodes to the old pixels but for the rounding
// of the inverse DCT, whose two passes swap on a quarter turn; a re-encoded
// one is close. A picture turned the wrong way differs by tens on average.
void ExpectShows(const Pixels& expected, const Pixels& got, bool reencoded) {
    ASSERT_EQ(expected.width, got.width);
    ASSERT_EQ(expected.height, got.height);
    const Difference d = Compare(expected, got);
    if (reencoded) {
        EXPECT_LT(d.mean, 6.0);
    } else {
        EXPECT_LT(d.mean, 0.5);
        EXPECT_LE(d.max, 3);
    }
}

// ---- Turning fixtures --------------------------------------------------------------

struct ThumbCase {
    const char* name;
    JpegOptions thumb;
    bool bigEndian;
    Layout layout;
    bool reencoded;  // too small to turn losslessly on the edges that move
    bool jfif;  // the thumbnail starts with a JFIF header, as encoders write it; cameras often write none
};

const ThumbCase kThumbCases[] = {
    {"le_420_odd_last",
     {.width = 40, .height = 30, .sampling = Sampling::S420, .seed = 3},
     false,
     Layout::ThumbnailLast,
     false,
     true},
    {"be_422_data_after",
     {.width = 48, .height = 36, .sampling = Sampling::S422, .seed = 4},
     true,
     Layout::DataAfterThumbnail,
     false,
     false},
    {"le_444_progressive_padded",
     {.width = 35, .height = 27, .sampling = Sampling::S444, .progressive = true, .seed = 5},
     false,
     Layout::ZeroPaddingAfterThumbnail,
     false,
     true},
    {"be_gray_last",
     {.width = 33, .height = 24, .sampling = Sampling::Gray, .seed = 6},
     true,
     Layout::ThumbnailLast,
     false,
     false},
    {"le_420_tiny_data_after",
     {.width = 8, .height = 8, .sampling = Sampling::S420, .seed = 8},
     false,
     Layout::DataAfterThumbnail,
     true,
     false},
};

bool HasJfif(const Bytes& jpeg) { return jpeg.size() > 10 && jpeg[3] == 0xE0 && std::memcmp(&jpeg[6], "JFIF", 4) == 0; }

Bytes WithoutJfif(Bytes jpeg) {
    if (HasJfif(jpeg)) jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 4 + ((jpeg[4] << 8) | jpeg[5]));
    return jpeg;
}

class ExifThumbnail : public ::testing::TestWithParam<std::tuple<ThumbCase, Transform>> {};

TEST_P(ExifThumbnail, TurnsWithThePhotoAndKeepsTheBlockSound) {
    const auto& [c, code] = GetParam();
    PhotoFixture fixture;
    fixture.main = {.width = 72, .height = 40, .sampling = Sampling::S420, .seed = 2};
    fixture.thumbnail = c.jfif ? MakeJpeg(c.thumb) : WithoutJfif(MakeJpeg(c.thumb));
    fixture.bigEndian = c.bigEndian;
    fixture.layout = c.layout;
    fixture.padding = 4000;
    fixture.thumbWidth = c.thumb.width;
    fixture.thumbHeight = c.thumb.height;
    const Bytes original = MakePhoto(fixture);
    const Exif before = ReadExif(original);

    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, original);
    const Orientation orientation = OrientationAfterTurn(Orientation(6), code);
    ASSERT_TRUE(Ok(Turn(photo, code, orientation)));
    EXPECT_EQ(c.reencoded ? ThumbnailFate::Reencoded : ThumbnailFate::Lossless, lastFate);

    const Bytes result = ReadFileBytes(photo);
    const Exif after = ReadExif(result);
    const ImageMetadata main = ParseImageMetadata(result.data(), result.size());
    ASSERT_TRUE(main.readable);

    // The photo's size tags and every Orientation follow the pixels.
    uint32_t next = 0;
    auto ifd0 = after.ifd(after.get32(4), &next);
    EXPECT_EQ(TagValue(orientation), ifd0[0x0112]);
    auto exif = after.ifd(ifd0[0x8769]);
    EXPECT_EQ(main.width, exif[0xA002]);
    EXPECT_EQ(main.height, exif[0xA003]);

    const auto thumb = ThumbnailOf(after);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(TagValue(orientation), thumb->ifd1.at(0x0112));
    const Pixels got = Decode(thumb->jpeg);
    EXPECT_EQ(static_cast<uint32_t>(got.width), thumb->ifd1.at(0x0100));
    EXPECT_EQ(static_cast<uint32_t>(got.height), thumb->ifd1.at(0x0101));
    ExpectShows(Expected(Decode(fixture.thumbnail), code, !c.reencoded), got, c.reencoded);

    // Nothing else moved: the maker note is where its offset says, byte for byte.
    const uint32_t noteAt = exif.at(0x927C);
    ASSERT_LE(noteAt + fixture.makerNoteSize, after.tiff.size());
    EXPECT_TRUE(std::equal(after.tiff.begin() + noteAt, after.tiff.begin() + noteAt + fixture.makerNoteSize,
                           MakerNote(fixture.makerNoteSize).begin()));
    EXPECT_EQ(before.ifd(before.get32(4)).at(0x8769), ifd0.at(0x8769));
    // A thumbnail that ends the block takes exactly the room it needs; zero padding is kept.
    if (c.layout == Layout::ThumbnailLast) {
        EXPECT_EQ(after.tiff.size(), thumb->ifd1.at(0x0201) + thumb->jpeg.size());
    }
    if (c.layout == Layout::ZeroPaddingAfterThumbnail) {
        EXPECT_EQ(before.tiff.size(), after.tiff.size());
    }
    // The encoder's own JFIF header is not added to a thumbnail that had none.
    EXPECT_EQ(c.jfif, HasJfif(thumb->jpeg));
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ExifThumbnail,
                         ::testing::Combine(::testing::ValuesIn(kThumbCases), ::testing::ValuesIn(kAllTransforms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_code" +
                                    std::to_string(CodeOf(std::get<1>(info.param)));
                         });

// Turned four times a quarter, the thumbnail is the picture it was (whole blocks: nothing trimmed).
TEST(ExifThumbnailTurns, FourQuarterTurnsGiveBackTheSameThumbnail) {
    PhotoFixture fixture;
    fixture.thumbnail = MakeJpeg({.width = 48, .height = 32, .sampling = Sampling::S420, .seed = 9});
    const Bytes original = MakePhoto(fixture);
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, original);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Ok(LosslessTransformFile(photo, Transform::Rotate90, Orientation::None)));
    const auto thumb = ThumbnailOf(ReadExif(ReadFileBytes(photo)));
    ASSERT_TRUE(thumb.has_value());
    const Difference d = Compare(Decode(fixture.thumbnail), Decode(thumb->jpeg));
    EXPECT_EQ(0, d.max);
}

// ---- Growth, overflow and broken thumbnails --------------------------------------------

// A maker note that fills the block up to `room` bytes below the segment's limit.
PhotoFixture NearlyFullBlock(Layout layout, size_t room) {
    PhotoFixture fixture;
    // Too small to turn losslessly and coarsely coded: the one made afresh is larger.
    fixture.thumbnail = MakeJpeg({.width = 8, .height = 8, .sampling = Sampling::S420, .quality = 20, .seed = 12});
    fixture.layout = layout;
    fixture.makerNoteSize = 0;
    const size_t base = ExifWithThumbnail(fixture).size() + 2;  // with the length field
    fixture.makerNoteSize = 0xFFFF - room - base;
    return fixture;
}

TEST(ExifThumbnailTurns, AThumbnailThatWouldOverflowTheSegmentIsDropped) {
    for (const Layout layout : {Layout::ThumbnailLast, Layout::DataAfterThumbnail}) {
        SCOPED_TRACE(layout == Layout::ThumbnailLast ? "thumbnail last" : "data after the thumbnail");
        const PhotoFixture fixture = NearlyFullBlock(layout, 0);
        const Bytes original = MakePhoto(fixture);
        ASSERT_EQ(0xFFFFu, ReadExif(original).segmentLength);
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, original);
        ASSERT_TRUE(Ok(Turn(photo, Transform::Rotate90, Orientation::Normal)));
        EXPECT_EQ(ThumbnailFate::Dropped, lastFate);

        const Bytes result = ReadFileBytes(photo);
        const Exif after = ReadExif(result);
        EXPECT_LE(after.segmentLength, 0xFFFFu);
        EXPECT_FALSE(ThumbnailOf(after).has_value());  // IFD1 unlinked
        uint32_t next = 1;
        auto ifd0 = after.ifd(after.get32(4), &next);
        EXPECT_EQ(0u, next);
        EXPECT_EQ(1u, ifd0[0x0112]);
        // The rest of the photo is turned and readable, the maker note intact.
        const ImageMetadata main = ParseImageMetadata(result.data(), result.size());
        EXPECT_EQ(48u, main.width);
        EXPECT_EQ(64u, main.height);
        auto exif = after.ifd(ifd0[0x8769]);
        EXPECT_EQ(48u, exif[0xA002]);
        const uint32_t noteAt = exif.at(0x927C);
        EXPECT_TRUE(std::equal(after.tiff.begin() + noteAt, after.tiff.begin() + noteAt + fixture.makerNoteSize,
                               MakerNote(fixture.makerNoteSize).begin()));
    }
}

TEST(ExifThumbnailTurns, AGrowingThumbnailIsKeptWhileTheSegmentHasRoom) {
    for (const Layout layout : {Layout::ThumbnailLast, Layout::DataAfterThumbnail}) {
        SCOPED_TRACE(layout == Layout::ThumbnailLast ? "thumbnail last" : "data after the thumbnail");
        const PhotoFixture fixture = NearlyFullBlock(layout, 2000);
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, MakePhoto(fixture));
        ASSERT_TRUE(Ok(Turn(photo, Transform::Rotate90, Orientation::Normal)));
        EXPECT_EQ(ThumbnailFate::Reencoded, lastFate);
        const Exif after = ReadExif(ReadFileBytes(photo));
        const auto thumb = ThumbnailOf(after);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_GT(thumb->jpeg.size(), fixture.thumbnail.size());
        ExpectShows(Expected(Decode(fixture.thumbnail), Transform::Rotate90, false), Decode(thumb->jpeg), true);
    }
}

TEST(ExifThumbnailTurns, AThumbnailThatDoesNotDecodeIsDropped) {
    PhotoFixture fixture;
    fixture.thumbnail = MakeJpeg({.width = 32, .height = 32, .seed = 13});
    fixture.thumbnail.resize(fixture.thumbnail.size() / 2);  // cut off in the middle of its data
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, MakePhoto(fixture));
    ASSERT_TRUE(Ok(Turn(photo, Transform::Rotate180, Orientation::None)));
    EXPECT_EQ(ThumbnailFate::Dropped, lastFate);
    EXPECT_FALSE(ThumbnailOf(ReadExif(ReadFileBytes(photo))).has_value());
}

// Offsets that point outside the block, into a directory, or at something other than a JPEG: left alone.
TEST(ExifThumbnailTurns, AThumbnailThatCannotBeLocatedSafelyIsLeftAlone) {
    PhotoFixture fixture;
    fixture.thumbnail = MakeJpeg({.width = 32, .height = 32, .seed = 14});
    const Bytes good = ExifWithThumbnail(fixture);
    const Exif e = [&] {
        Exif x;
        x.tiff.assign(good.begin() + 6, good.end());
        return x;
    }();
    uint32_t next = 0;
    e.ifd(e.get32(4), &next);
    const uint32_t ifd1 = next;
    // The offset field of 0x0201 in IFD1 (fourth entry without size tags: Compression, Orientation, offset, length).
    const size_t offsetField = 6 + ifd1 + 2 + 12 * 2 + 8;
    for (const uint32_t badOffset : {uint32_t(0xFFFFFF00), ifd1, uint32_t(8), uint32_t(good.size() - 6 - 2)}) {
        SCOPED_TRACE(badOffset);
        Bytes payload = good;
        for (int i = 0; i < 4; ++i) payload[offsetField + i] = static_cast<uint8_t>(badOffset >> (8 * i));
        const Bytes jpeg = WithExif(MakeJpeg(fixture.main), payload);
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, jpeg);
        ASSERT_TRUE(Ok(Turn(photo, Transform::Rotate90, Orientation::None)));
        EXPECT_EQ(ThumbnailFate::None, lastFate);
        const Exif after = ReadExif(ReadFileBytes(photo));
        EXPECT_EQ(payload.size() - 6, after.tiff.size());
    }
}

// The in-memory edit on its own: a photo without an EXIF block, or one whose
// block holds nothing to change, gets no edit.
TEST(ExifThumbnailTurns, NothingToChangeGivesNoEdit) {
    const Bytes plain = MakeJpeg({.width = 32, .height = 32});
    EXPECT_FALSE(ExifEditAfterTurn(plain, Transform::Rotate90).segment.has_value());
    const Bytes onlyOrientation = WithExif(plain, ExifBuilder().orientation(6).build());
    const ExifTurnEdit onlyOrientationEdit = ExifEditAfterTurn(onlyOrientation, Transform::Rotate90);
    EXPECT_FALSE(onlyOrientationEdit.segment.has_value());
    EXPECT_EQ(ThumbnailFate::None, onlyOrientationEdit.thumbnail);
    const Bytes notJpeg = {'P', 'N', 'G', 0, 1, 2, 3};
    EXPECT_FALSE(ExifEditAfterTurn(notJpeg, Transform::Rotate90).segment.has_value());
}

// ---- Uncompressed thumbnails ------------------------------------------------------

// An EXIF block whose IFD1 holds an uncompressed 8-bit RGB thumbnail in one strip.
Bytes ExifWithStripThumbnail(const Pixels& thumb, bool bigEndian) {
    TiffWriter w{bigEndian, {}};
    w.grow(8);
    w.d[0] = w.d[1] = bigEndian ? 'M' : 'I';
    w.u16at(2, 42);
    w.u32at(4, 8);
    size_t next0 = 0, next1 = 0;
    w.ifd({{0x0112, 3, 6}}, next0);
    w.u32at(next0, static_cast<uint32_t>(w.d.size()));
    auto f1 = w.ifd({{0x0100, 3, static_cast<uint32_t>(thumb.width)},
                     {0x0101, 3, static_cast<uint32_t>(thumb.height)},
                     {0x0102, 3, 0},
                     {0x0103, 3, 1},
                     {0x0106, 3, 2},
                     {0x0111, 4, 0},
                     {0x0115, 3, 3},
                     {0x0116, 3, static_cast<uint32_t>(thumb.height)},
                     {0x0117, 4, static_cast<uint32_t>(thumb.rgb.size())}},
                    next1);
    w.u32at(f1[0x0102] - 4, 3);  // BitsPerSample: three SHORTs behind an offset
    w.u32at(f1[0x0102], static_cast<uint32_t>(w.d.size()));
    for (int i = 0; i < 3; ++i) w.u16at(w.grow(2), 8);
    w.u32at(f1[0x0111], static_cast<uint32_t>(w.d.size()));
    w.d.insert(w.d.end(), thumb.rgb.begin(), thumb.rgb.end());
    Bytes payload(6 + w.d.size());
    std::memcpy(payload.data(), "Exif\0\0", 6);
    std::copy(w.d.begin(), w.d.end(), payload.begin() + 6);
    return payload;
}

// The strip thumbnail after the turn: its size from IFD1, its pixels from the strip.
Pixels StripThumbnailOf(const Exif& e) {
    uint32_t next = 0;
    e.ifd(e.get32(4), &next);
    auto ifd1 = e.ifd(next);
    Pixels p;
    p.width = static_cast<int>(ifd1.at(0x0100));
    p.height = static_cast<int>(ifd1.at(0x0101));
    EXPECT_EQ(ifd1.at(0x0116), ifd1.at(0x0101)) << "RowsPerStrip";
    const size_t off = ifd1.at(0x0111), n = static_cast<size_t>(p.width) * p.height * 3;
    p.rgb.assign(e.tiff.begin() + static_cast<long>(off), e.tiff.begin() + static_cast<long>(off + n));
    return p;
}

TEST(ExifThumbnailTurns, AnUncompressedThumbnailTurnsWhereItLies) {
    Pixels thumb;
    thumb.width = 7;
    thumb.height = 5;
    for (int i = 0; i < thumb.width * thumb.height * 3; ++i) thumb.rgb.push_back(static_cast<uint8_t>(i * 7 + 1));
    for (const bool bigEndian : {false, true})
        for (const Transform code : kAllTransforms) {
            SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
            SCOPED_TRACE(code);
            const Bytes payload = ExifWithStripThumbnail(thumb, bigEndian);
            TempDir dir;
            const fs::path photo = dir / "photo.jpg";
            WriteFileBytes(photo, WithExif(MakeJpeg({.width = 64, .height = 48}), payload));
            ASSERT_TRUE(Ok(Turn(photo, code, OrientationAfterTurn(Orientation(6), code))));
            EXPECT_EQ(ThumbnailFate::Lossless, lastFate);
            const Exif after = ReadExif(ReadFileBytes(photo));
            EXPECT_EQ(payload.size() - 6, after.tiff.size());
            const Pixels got = StripThumbnailOf(after);
            const Pixels want = Expected(thumb, code, false);
            EXPECT_EQ(want.width, got.width);
            EXPECT_EQ(want.height, got.height);
            EXPECT_TRUE(want.rgb == got.rgb);
        }
}

TEST(ExifThumbnailRealPhotos, AnOldCamerasUncompressedThumbnailTurns) {
    ORVEX_REQUIRE_TESTDATA(data);
    const fs::path source = data / "cameras" / "sony-d700.jpg";
    if (!fs::exists(source)) GTEST_SKIP() << "sony-d700.jpg not present";
    const Pixels before = StripThumbnailOf(ReadExif(ReadFileBytes(source)));
    for (const Transform code : kAllTransforms) {
        SCOPED_TRACE(code);
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        fs::copy_file(source, photo);
        // The shared photos may be read-only; the copy is ours to turn.
        fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        ASSERT_TRUE(Ok(LosslessTransformFile(photo, code, OrientationAfterTurn(Orientation(1), code))));
        const Pixels got = StripThumbnailOf(ReadExif(ReadFileBytes(photo)));
        const Pixels want = Expected(before, code, false);
        EXPECT_EQ(want.width, got.width);
        EXPECT_EQ(want.height, got.height);
        EXPECT_TRUE(want.rgb == got.rgb);
    }
}

// ---- Real photos, checked with exiftool -------------------------------------------------

Bytes ThumbnailFrom(const ExiftoolTags& t) {
    const std::string v = FirstValue(t, "IFD1:ThumbnailImage");
    return v.rfind("base64:", 0) == 0 ? FromBase64(std::string_view(v).substr(7)) : Bytes{};
}

const char* FateName(ThumbnailFate f) {
    switch (f) {
        case ThumbnailFate::None: return "none";
        case ThumbnailFate::Lossless: return "lossless";
        case ThumbnailFate::Reencoded: return "re-encoded";
        case ThumbnailFate::Dropped: return "dropped";
    }
    return "?";
}

TEST(ExifThumbnailRealPhotos, EveryCodeKeepsOrientationThumbnailAndSizesInStep) {
    ORVEX_REQUIRE_TESTDATA(data);
    ORVEX_REQUIRE_EXIFTOOL();
    std::map<ThumbnailFate, int> fates;
    int photos = 0;
    for (const auto& entry : fs::directory_iterator(data / "cameras")) {
        const Bytes original = ReadFileBytes(entry.path());
        std::optional<Thumbnail> oldThumb;
        try {
            oldThumb = ThumbnailOf(ReadExif(original));
            if (oldThumb) Decode(oldThumb->jpeg);
        } catch (const std::exception&) {
            oldThumb.reset();
        }
        if (!oldThumb) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Orientation oldOrientation = (GetImageOrientation(ParseImageMetadata(original.data(), original.size())));

        TempDir dir;
        std::vector<fs::path> files = {entry.path()};
        std::vector<Transform> codes;
        std::vector<ThumbnailFate> codeFates;
        for (const Transform code : kAllTransforms) {
            const fs::path photo = dir / ("code" + std::to_string(CodeOf(code)) + ".jpg");
            WriteFileBytes(photo, original);
            if (const Result<> done = Turn(photo, code, OrientationAfterTurn(oldOrientation, code)); !done) {
                // Only a photo smaller than one block may be refused, and then it is untouched.
                EXPECT_NE(std::string::npos, ReasonOf(done).find("smaller than one")) << ReasonOf(done);
                EXPECT_EQ(original, ReadFileBytes(photo));
                continue;
            }
            files.push_back(photo);
            codes.push_back(code);
            codeFates.push_back(lastFate);
        }
        if (codes.empty()) continue;
        ++photos;
        const std::vector<ExiftoolTags> read = ExiftoolRead(
            files,
            {"-Orientation", "-ExifImageWidth", "-ExifImageHeight", "-ImageWidth", "-ImageHeight", "-ThumbnailImage"});
        ASSERT_EQ(files.size(), read.size());
        const std::vector<std::string> warningsBefore = AllValues(read[0], "ExifTool:Warning");
        const Pixels oldPixels = Decode(oldThumb->jpeg);

        for (size_t i = 0; i < codes.size(); ++i) {
            const Transform code = codes[i];
            const ExiftoolTags& tags = read[i + 1];
            SCOPED_TRACE(code);
            const ThumbnailFate fate = codeFates[i];
            ++fates[fate];
            EXPECT_TRUE(fate == ThumbnailFate::Lossless || fate == ThumbnailFate::Reencoded) << FateName(fate);

            const Orientation orientation = OrientationAfterTurn(oldOrientation, code);
            if (orientation != Orientation::None) {
                for (const char* key : {"IFD0:Orientation", "IFD1:Orientation", "XMP-tiff:Orientation"})
                    for (const std::string& v : AllValues(tags, key))
                        EXPECT_EQ(std::to_string(TagValue(orientation)), v) << key;
            }
            const std::string width = FirstValue(tags, "File:ImageWidth");
            const std::string height = FirstValue(tags, "File:ImageHeight");
            for (const std::string& v : AllValues(tags, "ExifIFD:ExifImageWidth")) EXPECT_EQ(width, v);
            for (const std::string& v : AllValues(tags, "ExifIFD:ExifImageHeight")) EXPECT_EQ(height, v);

            // The thumbnail exiftool finds is the old one turned the same way, trimmed or made afresh.
            const Bytes thumb = ThumbnailFrom(tags);
            ASSERT_FALSE(thumb.empty());
            const Pixels got = Decode(thumb);
            const bool reencoded = fate == ThumbnailFate::Reencoded;
            ExpectShows(Expected(oldPixels, code, !reencoded), got, reencoded);
            if (tags.count("IFD1:ImageWidth")) {
                EXPECT_EQ(std::to_string(got.width), FirstValue(tags, "IFD1:ImageWidth"));
                EXPECT_EQ(std::to_string(got.height), FirstValue(tags, "IFD1:ImageHeight"));
            }

            // exiftool finds nothing new to complain about.
            for (const std::string& w : AllValues(tags, "ExifTool:Warning"))
                EXPECT_NE(warningsBefore.end(), std::find(warningsBefore.begin(), warningsBefore.end(), w))
                    << "new warning: " << w;
            EXPECT_EQ(FirstValue(read[0], "ExifTool:Validate"), FirstValue(tags, "ExifTool:Validate"));
        }
    }
    std::printf("real photos with a JPEG thumbnail: %d; transforms: %d lossless, %d re-encoded, %d dropped\n", photos,
                fates[ThumbnailFate::Lossless], fates[ThumbnailFate::Reencoded], fates[ThumbnailFate::Dropped]);
    EXPECT_GE(photos, 20);
}

}  // namespace
}  // namespace orvex::test

namespace orvex::test {
namespace {

// A photo turned without losing a pixel keeps a thumbnail of its proportions:
// one whose own lossless turn would lose rows (160x120 at 4:2:0 turned a
// quarter: 112x160) is made afresh from its pixels. A photo that loses pixels
// itself keeps the trimmed thumbnail, as before.
TEST(ExifThumbnailTurns, AThumbnailLosesNoRowsWhereThePhotoLosesNone) {
    struct Case {
        const char* name;
        JpegOptions main;
        ThumbnailFate fate;
        int width, height;
    };
    const Case cases[] = {
        {"photo whole, thumbnail would be trimmed", {.width = 640, .height = 480}, ThumbnailFate::Reencoded, 120, 160},
        {"photo trimmed too", {.width = 640, .height = 472}, ThumbnailFate::Lossless, 112, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoFixture fixture;
        fixture.main = c.main;
        fixture.thumbnail = MakeJpeg({.width = 160, .height = 120, .sampling = Sampling::S420, .seed = 12});
        fixture.thumbWidth = 160;
        fixture.thumbHeight = 120;
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, MakePhoto(fixture));
        ASSERT_TRUE(Ok(Turn(photo, Transform::Rotate90, Orientation::Normal)));
        EXPECT_EQ(c.fate, lastFate);
        const auto thumb = ThumbnailOf(ReadExif(ReadFileBytes(photo)));
        ASSERT_TRUE(thumb.has_value());
        int w = 0, h = 0, subsamp = -1, cs = -1;
        tjhandle tj = tjInitDecompress();
        ASSERT_EQ(0, tjDecompressHeader3(tj, thumb->jpeg.data(), thumb->jpeg.size(), &w, &h, &subsamp, &cs));
        tjDestroy(tj);
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
    }
}

}  // namespace
}  // namespace orvex::test
