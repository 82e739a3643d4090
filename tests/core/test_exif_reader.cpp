// Our EXIF and frame header reader: faithful items, sizes, and safety on bad input.
#include <cstring>
#include <random>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// Appends each 16-bit value as its two bytes in host order, so the buffer serves both as raw value
// bytes given to the builder and as the expected item value, which the reader returns in host
// order for II and MM files alike.
Bytes Host16(std::initializer_list<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) {
        b.resize(b.size() + 2);
        std::memcpy(b.data() + b.size() - 2, &x, 2);
    }
    return b;
}
// The 32-bit counterpart of Host16: each value becomes four bytes in host order, so a RATIONAL of
// 1/250 is Host32({1, 250}), eight bytes.
Bytes Host32(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v) {
        b.resize(b.size() + 4);
        std::memcpy(b.data() + b.size() - 4, &x, 4);
    }
    return b;
}

// Parses an in-memory buffer. An empty buffer passes its data pointer with size 0.
ImageMetadata Parse(const Bytes& b) { return ParseImageMetadata(b.data(), b.size()); }

// Returns the first item with this id, or nullptr. The pointer lives only as long as m.items is
// left unchanged.
const ExifField* Find(const ImageMetadata& m, uint32_t id) {
    for (const auto& i : m.items)
        if (i.id == id) return &i;
    return nullptr;
}

// One value of each type 1, 2, 3, 4, 5, 7, 9 and 10, spread over IFD0, the Exif directory and the
// GPS directory, in the byte order be selects. The IFD1 Orientation of 8 must not surface as an
// item.
Bytes SampleExif(bool be) {
    return ExifBuilder(be)
        .orientation(6)
        .ascii(ExifBuilder::Ifd0, 0x010F, "Maker")
        .longValue(ExifBuilder::Ifd0, 0x0100, 0x12345678)
        .add(ExifBuilder::Ifd0, 0x0102, 3, 3, Host16({8, 0x0102, 0xFFFE}))
        .rational(ExifBuilder::ExifIfd, 0x829A, 1, 250)
        .rational(ExifBuilder::ExifIfd, 0x9204, uint32_t(-7), 3, true)
        .add(ExifBuilder::ExifIfd, 0x9000, 7, 4, Bytes{'0', '2', '3', '2'})
        .add(ExifBuilder::ExifIfd, 0x9201, 9, 2, Host32({uint32_t(-1), 0x01020304}))
        .add(ExifBuilder::GpsIfd, 0x0000, 1, 4, Bytes{2, 2, 0, 0})
        .ascii(ExifBuilder::GpsIfd, 0x0001, "N")
        .add(ExifBuilder::GpsIfd, 0x0002, 5, 3, Host32({48, 1, 51, 1, 2997, 100}))
        .orientation(8, ExifBuilder::Ifd1)  // the thumbnail's directory is not read
        .build();
}

}  // namespace

// Runs once per byte order. The expected bytes stay the same for both, which shows the reader
// converts MM values to host order.
TEST(ExifReader, ItemsInDirectoryOrderWithValuesInMachineOrder) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        ImageMetadata m = Parse(WithExif(MakeJpeg({}), SampleExif(be)));
        ASSERT_TRUE(m.readable);
        std::vector<uint32_t> ids;
        for (const auto& i : m.items) ids.push_back(i.id);
        // IFD0 as stored (its pointers last, as the builder puts them), then Exif, then GPS.
        EXPECT_EQ((std::vector<uint32_t>{0x0112, 0x010F, 0x0100, 0x0102, 0x8769, 0x8825, 0x829A, 0x9204, 0x9000, 0x9201,
                                         0x0000, 0x0001, 0x0002}),
                  ids);
        // value is the raw bytes as the reader returns them. length must equal its size, so ASCII
        // "Maker" counts 6 bytes with its NUL.
        struct Want {
            uint32_t id;
            uint16_t type;
            Bytes value;
        };
        // The two pointer entries 0x8769 and 0x8825 are left out here: their values are offsets
        // that depend on the builder's layout.
        const Want wants[] = {
            {0x0112, 3, Host16({6})},
            {0x010F, 2, Bytes{'M', 'a', 'k', 'e', 'r', 0}},
            {0x0100, 4, Host32({0x12345678})},
            {0x0102, 3, Host16({8, 0x0102, 0xFFFE})},
            {0x829A, 5, Host32({1, 250})},
            {0x9204, 10, Host32({uint32_t(-7), 3})},
            {0x9000, 7, Bytes{'0', '2', '3', '2'}},
            {0x9201, 9, Host32({uint32_t(-1), 0x01020304})},
            {0x0000, 1, Bytes{2, 2, 0, 0}},
            {0x0001, 2, Bytes{'N', 0}},
            {0x0002, 5, Host32({48, 1, 51, 1, 2997, 100})},
        };
        for (const auto& w : wants) {
            SCOPED_TRACE(w.id);
            const ExifField* item = Find(m, w.id);
            ASSERT_NE(nullptr, item);
            EXPECT_EQ(w.type, item->type);
            EXPECT_EQ(w.value.size(), item->length);
            EXPECT_EQ(w.value, item->value);
        }
        // Six comes from IFD0. Had IFD1 been read as well, its 8 could have been taken instead.
        EXPECT_EQ(6, TagValue(GetImageOrientation(m)));  // IFD1's 8 is not an item
    }
}

// Offsets traced: the header takes 8 bytes, and each one-entry directory takes 2 + 12 + 4 = 18
// bytes, so IFD0 runs from 8 to 26, Exif from 26 to 44 and Interoperability from 44 on. The ASCII
// count of 4 fits the value field, so "R98\0" is stored inline.
TEST(ExifReader, ReachesTheInteroperabilityDirectory) {
    // Hand-made little-endian block: IFD0 -> Exif -> Interoperability ("R98").
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,
                  // IFD0 at 8: one entry, the Exif pointer to 26
                  1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0,
                  // Exif at 26: the Interoperability pointer to 44
                  1, 0, 0x05, 0xA0, 4, 0, 1, 0, 0, 0, 44, 0, 0, 0, 0, 0, 0, 0,
                  // Interoperability at 44: InteroperabilityIndex "R98"
                  1, 0, 0x01, 0x00, 2, 0, 4, 0, 0, 0, 'R', '9', '8', 0, 0, 0, 0, 0};
    // The APP1 payload is the six-byte Exif signature followed directly by the TIFF block.
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    ImageMetadata m = Parse(WithExif(MakeJpeg({}), app1));
    // The items are the Exif pointer, the Interoperability pointer (0xA005) and the index tag. The
    // index's id 0x0001 comes from the Interoperability directory, not from GPS.
    ASSERT_EQ(3u, m.items.size());
    EXPECT_EQ(0xA005u, m.items[1].id);
    EXPECT_EQ(0x0001u, m.items[2].id);
    EXPECT_EQ((Bytes{'R', '9', '8', 0}), m.items[2].value);
}

// The second APP1 segment's payload does not begin with the Exif signature, so the reader must
// pass over it and still find the orientation block.
TEST(ExifReader, FindsExifAfterAnXmpSegment) {
    Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0};
    Bytes file = InsertSegment(WithExif(MakeJpeg({}), ExifBuilder().orientation(3).build()), 0xE1, xmp);
    EXPECT_EQ(3, TagValue(GetImageOrientation(Parse(file))));
}

// Sizes such as 37x21 are not whole MCUs. The reader reports the frame header's stored size, not a
// padded one. samplingH and samplingV are the first component's factors, for example 2x1 for 4:2:2
// and 1x2 for 4:4:0.
TEST(ExifReader, FrameHeaderGivesStoredSizeAndSampling) {
    struct Case {
        int w, h;
        Sampling s;
        bool progressive;
        uint8_t comps, sh, sv;
    };
    const Case cases[] = {
        {64, 48, Sampling::S420, false, 3, 2, 2}, {37, 21, Sampling::S422, false, 3, 2, 1},
        {17, 9, Sampling::S444, true, 3, 1, 1},   {33, 65, Sampling::Gray, false, 1, 1, 1},
        {40, 30, Sampling::S440, true, 3, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        ImageMetadata m = Parse(MakeJpeg({c.w, c.h, c.s, c.progressive}));
        ASSERT_TRUE(m.readable);
        EXPECT_EQ(uint32_t(c.w), m.width);
        EXPECT_EQ(uint32_t(c.h), m.height);
        EXPECT_EQ(c.progressive, m.progressive);
        EXPECT_EQ(c.progressive ? 0xC2 : 0xC0, m.marker);
        EXPECT_EQ(c.comps, m.components);
        EXPECT_EQ(c.sh, m.samplingH);
        EXPECT_EQ(c.sv, m.samplingV);
    }
}

TEST(ExifReader, ReadableOnlyWithStartOfImageAndASoundFrameHeader) {
    const Bytes jpeg = WithExif(MakeJpeg({}), ExifBuilder().orientation(6).build());
    // Scans from offset 2, past SOI, for the first 0xFF followed by code, and throws when there is
    // none, so a missing marker fails the test instead of giving a bogus index.
    auto markerAt = [&](uint8_t code) {
        for (size_t i = 2; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
        throw std::runtime_error("marker not found");
    };
    const size_t sof = markerAt(0xC0), sos = markerAt(0xDA);
    auto cut = [&](size_t n) { return Bytes(jpeg.begin(), jpeg.begin() + long(n)); };
    Bytes zeroHeight = jpeg;
    // In a frame header, the height sits at marker + 5 and + 6: after the two marker bytes, the
    // two length bytes and the one precision byte.
    zeroHeight[sof + 5] = zeroHeight[sof + 6] = 0;
    Bytes stray = jpeg;
    // Two non-0xFF bytes are placed before the SOF marker. The reader must find the next 0xFF
    // rather than stop.
    stray.insert(stray.begin() + long(sof), {0x00, 0x12});  // a decoder skips these with a warning
    Bytes fill = jpeg;
    // Extra 0xFF fill bytes before a marker are legal padding, giving FF FF FF C0 here.
    fill.insert(fill.begin() + long(sof), {0xFF, 0xFF});

    struct Case {
        const char* name;
        Bytes bytes;
        bool readable;
    };
    // Cutting at sos keeps the whole frame header and EXIF block, so the file stays readable.
    // Cutting at sof + 8 leaves the header without its width and component data.
    const Case cases[] = {
        {"whole file", jpeg, true},
        {"cut right before the scan", cut(sos), true},
        {"cut inside the frame header", cut(sof + 8), false},
        {"cut before the frame header", cut(sof), false},
        {"empty", {}, false},
        {"SOI and EOI only", {0xFF, 0xD8, 0xFF, 0xD9}, false},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}, false},
        {"frame of zero height", zeroHeight, false},
        {"stray bytes before a marker", stray, true},
        {"fill bytes before a marker", fill, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageMetadata m = Parse(c.bytes);
        EXPECT_EQ(c.readable, m.readable);
        // An unreadable result carries nothing, not even EXIF items that lay before the failing
        // point.
        if (!m.readable) {
            EXPECT_EQ(0u, m.width);
            EXPECT_EQ(0u, m.height);
            EXPECT_TRUE(m.items.empty());
        } else {
            EXPECT_EQ(6, TagValue(GetImageOrientation(m)));
        }
    }
}

// The two calls differ on bad files. GetImageOrientation gives 0 when nothing is known.
// ReadFileOrientation gives 0 for a readable JPEG without an Orientation, but 1 for a non-JPEG,
// empty, missing or folder path.
TEST(ExifReader, ReadsFilesAndAnswersOrientation) {
    TempDir dir;
    const Bytes plain = MakeJpeg({});
    struct Case {
        const char* name;
        Bytes bytes;
        uint16_t getImage;
        uint16_t readFile;
    };
    const Case cases[] = {
        {"no EXIF", plain, 0, 0},
        {"EXIF without Orientation", WithExif(plain, ExifBuilder().ascii(ExifBuilder::Ifd0, 0x010F, "M").build()), 0,
         0},
        {"Orientation 6", WithExif(plain, ExifBuilder().orientation(6).build()), 6, 6},
        {"Orientation 8, big-endian", WithExif(plain, ExifBuilder(true).orientation(8).build()), 8, 8},
        // The photo's Orientation is IFD0's; a stray one in the Exif directory is not.
        {"IFD0's wins", WithExif(plain, ExifBuilder().orientation(6).orientation(3, ExifBuilder::ExifIfd).build()), 6,
         6},
        {"LONG Orientation: its first 16 bits",
         WithExif(plain, ExifBuilder().add(ExifBuilder::Ifd0, 0x0112, 4, 1, Host32({0x00010006})).build()), 6, 6},
        {"not a JPEG", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}, 0, 1},
        {"empty", {}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / "a.jpg", c.bytes);
        EXPECT_EQ(c.getImage, TagValue(GetImageOrientation(ReadImageMetadata(dir / "a.jpg"))));
        EXPECT_EQ(c.readFile, TagValue(ReadFileOrientation(dir / "a.jpg")));
        // Reading from a file and parsing the same bytes in memory must yield the same number of
        // items.
        EXPECT_EQ(Parse(c.bytes).items.size(), ReadImageMetadata(dir / "a.jpg").items.size());
    }
    EXPECT_EQ(1, TagValue(ReadFileOrientation(dir / "missing.jpg")));
    EXPECT_EQ(1, TagValue(ReadFileOrientation(dir.path())));  // a folder
    EXPECT_FALSE(ReadImageMetadata(dir / "missing.jpg").readable);
}

// Three 60000-byte APP2 segments put roughly 180 KB ahead of the EXIF block and the frame header,
// so the file reader cannot stop after a small first read.
TEST(ExifReader, LargeHeaderBeyondTheFirstReadWindow) {
    // Several big segments before the EXIF block and the frame header.
    Bytes file = MakeJpeg({100, 80});
    Bytes big(60000, 0x55);
    file = WithExif(file, ExifBuilder().orientation(5).build());
    for (int i = 0; i < 3; ++i) file = InsertSegment(file, 0xE2, big, false);
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", file);
    ImageMetadata m = ReadImageMetadata(dir / "a.jpg");
    EXPECT_TRUE(m.readable);
    EXPECT_EQ(100u, m.width);
    EXPECT_EQ(5, TagValue(GetImageOrientation(m)));
}

// The entry count of 0xFFFF claims far more entries than the four present. The first entry has
// LONG type with count 0x40000000, so count x 4 is 2^32 and wraps. The second points its 100 bytes
// to offset 240, past the end. The 0x8769 entry has ASCII type, so it is kept as an item but not
// followed.
TEST(ExifReader, CorruptExifGivesWhatCanBeReadSafely) {
    auto tiffBlock = [](Bytes tiff) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        return WithExif(MakeJpeg({}), app1);
    };
    // Entry count far beyond the block; an entry whose count x size overflows
    // 32 bits; a value offset past the end; an Orientation entry that is fine.
    ImageMetadata m = Parse(tiffBlock({'I',  'I',  42, 0, 8,    0, 0, 0, 0xFF, 0xFF, 0x0F, 0x01, 4,
                                       0,    0,    0,  0, 0x40, 0, 0, 0, 0,  // LONG x 2^30
                                       0x10, 0x01, 2,  0, 100,  0, 0, 0, 0xF0, 0,    0,    0,  // ASCII at 240
                                       0x12, 0x01, 3,  0, 1,    0, 0, 0, 6,    0,    0,    0,    0x69,
                                       0x87, 2,    0,  4, 0,    0, 0, 8, 0,    0,    0}));  // pointer of ASCII type
    ASSERT_TRUE(m.readable);
    ASSERT_EQ(2u, m.items.size());  // Orientation and the pointer entry kept as it is
    EXPECT_EQ(6, TagValue(GetImageOrientation(m)));

    // A directory that points to itself as its Exif directory.
    m = Parse(tiffBlock({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0}));
    EXPECT_EQ(1u, m.items.size());
}

// Every prefix up to 1200 bytes is tried, then every 97th. Random rounds overwrite 1 to 8 bytes in
// positions 4 to 403, so the file must hold at least 404 bytes. The fixed seed 7 keeps failures
// reproducible.
TEST(ExifReader, TruncatedAndScrambledHeadersNeverCrash) {
    const Bytes file = WithExif(MakeJpeg({}), SampleExif(false));
    for (size_t len = 0; len <= file.size(); len += (len < 1200 ? 1 : 97)) {
        Bytes cut(file.begin(), file.begin() + long(len));
        ImageMetadata m = ParseImageMetadata(cut.data(), cut.size());
        for (const auto& i : m.items) ASSERT_EQ(i.length, i.value.size());
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes bad = file;
        int flips = 1 + int(rng() % 8);
        for (int f = 0; f < flips; ++f) bad[4 + rng() % 400] = uint8_t(rng());
        ImageMetadata m = ParseImageMetadata(bad.data(), bad.size());
        for (const auto& i : m.items) ASSERT_EQ(i.length, i.value.size());
    }
    // A null pointer with size 0 must be accepted and reported as unreadable.
    EXPECT_FALSE(ParseImageMetadata(nullptr, 0).readable);
}

TEST(ExifReader, NeverReadsPastTheFirstScan) {
    // Whatever follows the start of scan cannot change the answer.
    Bytes file = WithExif(MakeJpeg({}), ExifBuilder().orientation(6).build());
    size_t sos = 0;
    for (size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    Bytes tail = file;
    // A later frame header and EXIF block after the scan are ignored.
    Bytes junk = InsertSegment({0xFF, 0xD8}, 0xE1, ExifBuilder().orientation(3).build(), false);
    // The bytes after junk's SOI, an APP1 with Orientation 3, are placed inside the SOS segment,
    // four bytes past its marker. The answer stays 6 only if the reader stops at SOS.
    tail.insert(tail.begin() + long(sos) + 4, junk.begin() + 2, junk.end());
    EXPECT_EQ(6, TagValue(GetImageOrientation(Parse(tail))));
}
