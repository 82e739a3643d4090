// The rows of the EXIF window from hand-made property items: labels, code
// tables, number formats, and items that are short, odd or unknown.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/jpeg/exif_format.h"
#include "support/fixtures.h"
#include "core/text/language.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// Field type codes as EXIF items carry them in their type field. The cases use them both for the
// types that get shown and for UNDEFINED and SLONG, which come out as "N/A".
enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7, SLONG = 9, SRATIONAL = 10 };

// Copies the value's bytes as they lie in memory, so the result is in the host's byte order.
// Native<uint16_t>(6) yields two bytes and Native<uint32_t>(28) yields four.
template <typename T>
Bytes Native(T v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// Lays out an 8-byte rational with the numerator's four bytes first and the denominator's after
// them. Rat(28, 10) is the f-number 2.8 that many cases reuse.
Bytes Rat(uint32_t n, uint32_t d) {
    Bytes b = Native(n), db = Native(d);
    b.insert(b.end(), db.begin(), db.end());
    return b;
}
// Each signed part keeps its bit pattern as an unsigned value, so SRat(-1, 1) stores 0xFFFFFFFF as
// numerator. Reading the parts back as signed is up to the formatter, guided by the item's
// SRATIONAL type.
Bytes SRat(int32_t n, int32_t d) { return Rat(static_cast<uint32_t>(n), static_cast<uint32_t>(d)); }
// Takes the string's bytes exactly. When the string is built with an explicit length, as the make
// and model cases do, embedded zero bytes are kept too.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds an item whose length matches the bytes it holds. A test that needs a length claiming more
// than the bytes overwrites length afterwards.
ExifField Item(uint32_t id, uint16_t type, Bytes value) {
    ExifField item;
    item.id = id;
    item.type = type;
    item.length = static_cast<uint32_t>(value.size());
    item.value = std::move(value);
    return item;
}

// One table row: what names the case in failure output, and separator is the decimal separator
// handed to ExifValueText. The separator defaults to a point, so only the comma cases set it.
struct ValueCase {
    const char* what;
    uint32_t id;
    uint16_t type;
    Bytes value;
    std::string expected;
    std::string separator = ".";
};

}  // namespace

// Each rule of the value text, with the worked examples and the edges we decided.
TEST(ExifFormat, ValueTextByTagAndType) {
    // Cases are grouped by the rule that picks the text: first by tag (f-number, the APEX tags,
    // the code tables), then by type. Every zero denominator here gives an empty string, and so
    // does the zero distance. A type the formatter does not show, or fewer bytes than the rule
    // reads, gives "N/A" instead.
    const ValueCase cases[] = {
        // F-number: pattern "0.0" with the user's separator.
        {"f-number 28/10", 33437, RATIONAL, Rat(28, 10), "2.8"},
        {"f-number comma", 33437, RATIONAL, Rat(28, 10), "2,8", ","},
        {"f-number 4/1", 33437, RATIONAL, Rat(4, 1), "4.0"},
        {"f-number tie 285/100", 33437, RATIONAL, Rat(285, 100), "2.9"},
        {"f-number tie 225/100", 33437, RATIONAL, Rat(225, 100), "2.3"},
        {"f-number 0/1", 33437, RATIONAL, Rat(0, 1), "0.0"},
        {"f-number largest", 33437, RATIONAL, Rat(0xFFFFFFFF, 1), "4294967295.0"},
        {"f-number den 0", 33437, RATIONAL, Rat(28, 0), ""},
        // Reduced fractions for the other rationals.
        {"exposure 10/2500", 33434, RATIONAL, Rat(10, 2500), "1/250"},
        {"x-resolution 300/1", 282, RATIONAL, Rat(300, 1), "300"},
        {"aperture 297/100", 37378, RATIONAL, Rat(297, 100), "2 97/100"},
        {"exposure 14/5", 33434, RATIONAL, Rat(14, 5), "2 4/5"},
        {"distance 0/1", 37382, RATIONAL, Rat(0, 1), ""},
        {"distance den 0", 37382, RATIONAL, Rat(5, 0), ""},
        {"exposure 0/0", 33434, RATIONAL, Rat(0, 0), ""},
        // A RATIONAL's parts are unsigned, 2^31 and above included (an old
        // camera's exposure time of 0.044 s must not come out negative).
        {"exposure large denominator", 33434, RATIONAL, Rat(167772160u, 3791912960u), "128/2893"},
        {"numerator 2^31", 33434, RATIONAL, Rat(0x80000000u, 1), "2147483648"},
        {"numerator 2^31 over 2^32-1", 33434, RATIONAL, Rat(0x80000000u, 0xFFFFFFFFu), "2147483648/4294967295"},
        {"numerator 2^32-1 over 2^31", 33434, RATIONAL, Rat(0xFFFFFFFFu, 0x80000000u), "1 2147483647/2147483648"},
        {"both 2^31", 33434, RATIONAL, Rat(0x80000000u, 0x80000000u), "1"},
        {"numerator 2^32-7 over 2", 33434, RATIONAL, Rat(static_cast<uint32_t>(-7), 2), "2147483644 1/2"},
        {"largest over largest", 282, RATIONAL, Rat(0xFFFFFFFFu, 0xFFFFFFFFu), "1"},
        // Maximum aperture: APEX to F-number, "0.00".
        {"max aperture 3/1", 37381, RATIONAL, Rat(3, 1), "2.83"},
        {"max aperture 0/1", 37381, RATIONAL, Rat(0, 1), "1.00"},
        {"max aperture comma", 37381, RATIONAL, Rat(3, 1), "2,83", ","},
        {"max aperture den 0", 37381, RATIONAL, Rat(3, 0), ""},
        {"max aperture beyond double", 37381, RATIONAL, Rat(0xFFFFFFFF, 1), ""},
        // Shutter speed: APEX to seconds, "0.0000".
        {"shutter 8/1", 37377, SRATIONAL, SRat(8, 1), "0.0039"},
        {"shutter 0/1", 37377, SRATIONAL, SRat(0, 1), "1.0000"},
        {"shutter -1/1", 37377, SRATIONAL, SRat(-1, 1), "2.0000"},
        {"shutter den 0", 37377, SRATIONAL, SRat(8, 0), ""},
        {"shutter far beyond double", 37377, SRATIONAL, SRat(-2147483647, 1), ""},
        {"shutter tiny", 37377, SRATIONAL, SRat(2147483647, 1), "0.0000"},
        // Focal length and other signed rationals: general format.
        {"focal 63/10", 37386, RATIONAL, Rat(63, 10), "6.3"},
        {"focal 50/1", 37386, RATIONAL, Rat(50, 1), "50"},
        {"focal comma", 37386, RATIONAL, Rat(63, 10), "6,3", ","},
        {"focal den 0", 37386, RATIONAL, Rat(50, 0), ""},
        {"bias -2/3", 37380, SRATIONAL, SRat(-2, 3), "-0.666666666666667"},
        {"bias 1/-2 stays signed", 37380, SRATIONAL, SRat(1, -2), "-0.5"},
        {"bias 0/-3", 37380, SRATIONAL, SRat(0, -3), "0"},
        {"brightness small", 37379, SRATIONAL, SRat(3, 20000000), "1.5E-7"},
        {"brightness den 0", 37379, SRATIONAL, SRat(-2, 0), ""},
        {"brightness int min", 37379, SRATIONAL, SRat(std::numeric_limits<int32_t>::min(), -1), "2147483648"},
        // Plain numbers: first value only, unsigned.
        {"width short", 256, SHORT, Native<uint16_t>(65535), "65535"},
        {"width long", 256, LONG, Native<uint32_t>(4294967295u), "4294967295"},
        {"iso two values", 34855, SHORT, Bytes{100, 0, 200, 0}, "100"},
        {"byte", 37122, BYTE, Bytes{255, 7}, "255"},
        // Text: up to the first zero byte, nothing trimmed, Latin-1 shown as such.
        {"make trailing spaces", 271, ASCII, Text(std::string("Canon   \0", 9)), "Canon   "},
        {"make no terminator", 271, ASCII, Text("NIKON"), "NIKON"},
        {"model stops at zero", 272, ASCII, Text(std::string("E950\0junk", 9)), "E950"},
        {"model control chars", 272, ASCII, Text("a\tb\nc\x1b"), "a\tb\nc\x1b"},
        {"model latin-1", 272, ASCII, Text("Caf\xe9 \xb5"), "Caf\xc3\xa9 \xc2\xb5"},
        {"empty text", 272, ASCII, Bytes{}, ""},
        // Types we do not show.
        {"undefined", 33434, UNDEFINED, Bytes{1, 2, 3, 4}, "N/A"},
        {"slong", 256, SLONG, Native<int32_t>(-5), "N/A"},
        {"type 0", 256, 0, Bytes{1}, "N/A"},
        // Items shorter than their rule reads.
        {"short of 1 byte", 256, SHORT, Bytes{1}, "N/A"},
        {"long of 3 bytes", 256, LONG, Bytes{1, 2, 3}, "N/A"},
        {"rational of 4 bytes", 33437, RATIONAL, Native<uint32_t>(28), "N/A"},
        {"srational empty", 37377, SRATIONAL, Bytes{}, "N/A"},
        {"byte empty", 37122, BYTE, Bytes{}, "N/A"},
        // Code tables; an unlisted code falls back to the value by type.
        {"orientation 6", 274, SHORT, Native<uint16_t>(6), "Right-hand side/top (Rotate 90 CW)"},
        {"orientation 4", 274, SHORT, Native<uint16_t>(4), "Bottom/left-hand side(Mirror vertical)"},
        {"orientation 0", 274, SHORT, Native<uint16_t>(0), "0"},
        {"orientation 9", 274, SHORT, Native<uint16_t>(9), "9"},
        {"orientation as long", 274, LONG, Native<uint32_t>(3), "Bottom/right-hand side (Rotate 180)"},
        {"orientation 65536 as long", 274, LONG, Native<uint32_t>(65536), "65536"},
        {"orientation 1 byte", 274, BYTE, Bytes{6}, "N/A"},
        {"orientation undefined unlisted", 274, UNDEFINED, Native<uint16_t>(99), "N/A"},
        {"flash 16", 37385, SHORT, Native<uint16_t>(16), "Flash did not fire, compulsory flash mode"},
        {"flash 8", 37385, SHORT, Native<uint16_t>(8), "8"},
        {"flash 95", 37385, SHORT, Native<uint16_t>(95),
         "Flash fired, auto mode, return light detected, red-eye reduction mode"},
        {"metering 255", 37383, SHORT, Native<uint16_t>(255), "Other"},
        {"light source 16", 37384, SHORT, Native<uint16_t>(16), "16"},
        {"light source 255", 37384, SHORT, Native<uint16_t>(255), "Other light source"},
        {"thresholding 3", 263, SHORT, Native<uint16_t>(3), "Randomized dither"},
        {"resolution unit 2", 296, SHORT, Native<uint16_t>(2), "inches"},
        {"exposure program 7", 34850, SHORT, Native<uint16_t>(7), "Portrait mode (background out of focus)"},
        {"exposure mode 2", 41986, SHORT, Native<uint16_t>(2), "Auto bracket"},
        {"white balance 1", 41987, SHORT, Native<uint16_t>(1), "Manual"},
        {"scene 3", 41990, SHORT, Native<uint16_t>(3), "Night"},
        {"gain 4", 41991, SHORT, Native<uint16_t>(4), "High gain down"},
        {"contrast 1", 41992, SHORT, Native<uint16_t>(1), "Soft"},
        {"saturation 1", 41993, SHORT, Native<uint16_t>(1), "Low"},
        {"sharpness 2", 41994, SHORT, Native<uint16_t>(2), "Hard"},
        {"distance range 2", 41996, SHORT, Native<uint16_t>(2), "Close view"},
    };
    // Each case builds a fresh item, so its length equals its byte count. The large-denominator
    // case traces as 167772160/3791912960, whose common divisor 1310720 reduces it to 128/2893,
    // about 0.044 s. A signed read of 3791912960 would have made that denominator negative.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ExifValueText(Item(c.id, c.type, c.value), c.separator)) << c.what;
    }
}

// The interface the window calls with a raw pointer and length never reads past length.
TEST(ExifFormat, FormatPropertyValueHonoursLength) {
    // The buffer holds eight bytes ending in a zero, but a length of 3 stops the text after "Oly".
    // A null pointer gives an empty string for ASCII yet "N/A" for RATIONAL, the same split as the
    // empty-text and too-short item cases.
    const Bytes bytes = Text(std::string("Olympus\0", 8));
    EXPECT_EQ("Oly", FormatPropertyValue(bytes.data(), ASCII, 271, 3, "."));
    EXPECT_EQ("", FormatPropertyValue(nullptr, ASCII, 271, 10, "."));
    EXPECT_EQ("N/A", FormatPropertyValue(nullptr, RATIONAL, 33437, 8, "."));
    const Bytes r = Rat(28, 10);
    // Seven bytes are one short of the eight a rational needs, so the same bytes give "N/A" at
    // length 7 and "2.8" at length 8.
    EXPECT_EQ("N/A", FormatPropertyValue(r.data(), RATIONAL, 33437, 7, "."));
    EXPECT_EQ("2.8", FormatPropertyValue(r.data(), RATIONAL, 33437, 8, "."));
    // An item whose length claims more than the bytes held is read only as far as it holds.
    ExifField lying = Item(33437, RATIONAL, Native<uint32_t>(28));
    // The field now claims 8 bytes while value holds only 4. The expected "N/A" shows that the
    // held bytes, not length, bound what is read.
    lying.length = 8;
    EXPECT_EQ("N/A", ExifValueText(lying, "."));
}

TEST(ExifFormat, NumberFormats) {
    struct Fixed {
        double v;
        int decimals;
        const char* expected;
    };
    // FormatFixed rounds half away from zero: the exact tie 2.25 becomes 2.3 and -2.25 becomes
    // -2.3. A result that rounds to zero loses its sign, so -0.04 shows "0.0". Rounding can carry
    // into a new digit, as 9.96 becomes "10.0", and zero decimals leave no separator at all.
    const Fixed fixed[] = {
        {2.85, 1, "2.9"},       {2.25, 1, "2.3"},
        {-2.25, 1, "-2.3"},     {0.05, 1, "0.1"},
        {0.04, 1, "0.0"},       {-0.04, 1, "0.0"},
        {9.96, 1, "10.0"},      {0.00390625, 4, "0.0039"},
        {0.00005, 4, "0.0001"}, {1e15, 2, "1000000000000000.00"},
        {123.456, 0, "123"},
    };
    for (const auto& f : fixed) EXPECT_EQ(f.expected, FormatFixed(f.v, f.decimals, ".")) << f.v;
    // The separator is inserted as a whole string, so a two-byte separator lands intact between
    // "9" and "96".
    EXPECT_EQ(
        "9"
        "\xc2\xa0"
        "96",
        FormatFixed(9.96, 2, "\xc2\xa0"));  // a separator of more than one byte

    struct General {
        double v;
        const char* expected;
    };
    // FormatGeneral keeps at most 15 significant digits and drops trailing zeros, so 0.1 + 0.2
    // prints as 0.3 and 1/3 as 0.333333333333333. It switches to E notation, with no plus sign or
    // leading exponent zeros, below 0.00001 and from 1E15 up. Thus 0.00001 stays plain while
    // 0.0000099 becomes 9.9E-6, and 999999999999999 stays plain while 1e15 becomes 1E15. Negative
    // zero prints as 0.
    const General general[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {50.0, "50"},
        {6.3, "6.3"},
        {-2.0 / 3, "-0.666666666666667"},
        {1.5e-7, "1.5E-7"},
        {1e20, "1E20"},
        {-2.5e-6, "-2.5E-6"},
        {0.00001, "0.00001"},
        {0.0000099, "9.9E-6"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1234567890123456.0, "1.23456789012346E15"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {100.5, "100.5"},
    };
    for (const auto& g : general) EXPECT_EQ(g.expected, FormatGeneral(g.v, ".")) << g.v;
    EXPECT_EQ("0,5", FormatGeneral(0.5, ","));
    EXPECT_EQ("1,5E-7", FormatGeneral(1.5e-7, ","));
    // A value that is not finite prints as an empty string, in the general and the fixed format
    // alike.
    EXPECT_EQ("", FormatGeneral(std::nan(""), "."));
    EXPECT_EQ("", FormatFixed(HUGE_VAL, 2, "."));
}

TEST(ExifFormat, FractionsAndDivisor) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Gcd {
        int32_t a, b, expected;
    };
    // The signed expectations match Euclid's steps with C++'s truncating remainder. 4 % -2 is 0,
    // so (4, -2) ends at -2, while (-4, 2) ends at 2. A zero first argument is pinned to 1, even
    // for (0, 0), while (7, 0) returns 7 and (kMin, kMin) returns kMin itself.
    const Gcd gcds[] = {
        {10, 2500, 10},     {0, 5, 1},  {0, 0, 1},      {7, 0, 7},
        {4, -2, -2},        {-4, 2, 2}, {kMin, -1, -1},  // the 32-bit remainder would trap here
        {kMin, kMin, kMin},
    };
    for (const auto& g : gcds) EXPECT_EQ(g.expected, GreatestCommonDivisor(g.a, g.b)) << g.a << " " << g.b;

    struct Fraction {
        int32_t n, d;
        const char* expected;
    };
    // RationalToFraction splits off the whole part and reduces the rest. 297/100 is 2 with 97
    // left, giving "2 97/100", and 10/2500 reduces by 10 to 1/250. A zero numerator or denominator
    // gives empty text, and kMin/-1 comes out as 2147483648, a value no int32_t can hold.
    const Fraction fractions[] = {
        {10, 2500, "1/250"}, {72, 1, "72"},   {14, 5, "2 4/5"},         {297, 100, "2 97/100"}, {0, 1, ""},
        {3, 0, ""},          {-2, 3, "-2/3"}, {kMin, -1, "2147483648"}, {-7, 2, "-3 1/-2"},  // the divisor comes out negative, so the sign lands on the denominator
    };
    for (const auto& f : fractions) EXPECT_EQ(f.expected, RationalToFraction(f.n, f.d)) << f.n << "/" << f.d;
}

TEST(ExifFormat, LabelsOfTheKnownTags) {
    // A sample of labels checked text for text; the scan below counts how many ids have a label at
    // all.
    const std::pair<uint32_t, const char*> some[] = {
        {256, "Image width"},
        {263, "Thresholding"},
        {271, "Digicam manufacturer"},
        {274, "Orientation of the camera"},
        {34850, "Explosure program"},
        {34855, "CCD sensitivity (ISO)"},
        {36867, "Original date/time (when the original image data was generated)"},
        {37381, "Max. lens aperture value (The smallest F number of the lens)"},
        {41989, "Equivalent focal length for 35mm film cam (mm)"},
        {41996, "Distance to the subject"},
    };
    for (const auto& [id, label] : some) EXPECT_STREQ(label, ExifTagLabel(id)) << id;
    int known = 0;
    // Scans every 16-bit id, so adding or dropping a label shows up as a count other than 36.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) known += ExifTagLabel(id) != nullptr;
    EXPECT_EQ(36, known);
    EXPECT_EQ(nullptr, ExifTagLabel(0x10000 + 256));  // ids beyond 16 bits are not folded
}

TEST(ExifFormat, RowsKeepItemOrderAndSkipUnknownTags) {
    // Six items give five rows. The maker note has no label and is dropped, while the empty-valued
    // distance item and the repeated manufacturer both keep a row, in item order.
    const std::vector<ExifField> items = {
        Item(33437, RATIONAL, Rat(28, 10)),
        Item(0x927C, UNDEFINED, Bytes{1, 2, 3}),  // maker note: not listed
        Item(271, ASCII, Text(std::string("Canon\0", 6))),
        Item(37382, RATIONAL, Rat(0, 1)),  // listed with an empty value
        Item(274, SHORT, Native<uint16_t>(6)),
        Item(271, ASCII, Text("Again")),  // a tag found twice is listed twice
    };
    // A null translator leaves texts in English, and the comma separator reaches the f-number,
    // hence "2,8".
    const auto rows = ExifRowsFromItems(items, ",", nullptr);
    ASSERT_EQ(5u, rows.size());
    const std::pair<const char*, const char*> expected[] = {
        {"F-number", "2,8"},
        {"Digicam manufacturer", "Canon"},
        {"Distance to focus point (m)", ""},
        {"Orientation of the camera", "Right-hand side/top (Rotate 90 CW)"},
        {"Digicam manufacturer", "Again"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(expected[i].first, rows[i].label) << i;
        EXPECT_EQ(expected[i].second, rows[i].value) << i;
        EXPECT_TRUE(rows[i].hasValue);
        EXPECT_EQ(0, rows[i].imageIndex);
    }
    // Items present but none known: an empty list, not the message row.
    EXPECT_TRUE(ExifRowsFromItems({Item(0x927C, UNDEFINED, Bytes{1})}, ".", nullptr).empty());
}

TEST(ExifFormat, NoItemsGiveTheTranslatedMessageRow) {
    // With no items at all, the single row carries the message as its label. Its hasValue of false
    // sets it apart from tag rows, whose hasValue is true.
    auto rows = ExifRowsFromItems({}, ".", nullptr);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("This file does not contain EXIF data.", rows[0].label);
    EXPECT_FALSE(rows[0].hasValue);
    EXPECT_EQ(0, rows[0].imageIndex);

    TempDir dir;
    const auto lng = dir / "Deutsch.lng";
    // A language file with one [Messages] entry, whose key is the English message text itself.
    std::ofstream(lng)
        << "[Messages]\nThis file does not contain EXIF data.=Diese Datei enth\xc3\xa4lt keine EXIF-Daten.\n";
    Translator language;
    language.setLanguageFile(lng.string());
    // Passing the Translator swaps in the translated label and leaves the rest of the row as
    // before.
    rows = ExifRowsFromItems({}, ".", &language);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Diese Datei enth\xc3\xa4lt keine EXIF-Daten.", rows[0].label);
    EXPECT_FALSE(rows[0].hasValue);
}

TEST(ExifFormat, FilesWithoutReadableExif) {
    TempDir dir;
    // Not a photo at all, a missing file, and a photo without EXIF: the message row.
    WriteFileBytes(dir / "text.jpg", Text("not a jpeg"));
    WriteFileBytes(dir / "plain.jpg", MakeJpeg({}));
    // All three files end in the one message row: an unreadable, a missing and an EXIF-free file
    // are not told apart, and none of them throws.
    for (const char* name : {"text.jpg", "missing.jpg", "plain.jpg"}) {
        const auto rows = ReadExifProperties(dir / name, ".", nullptr);
        ASSERT_EQ(1u, rows.size()) << name;
        EXPECT_FALSE(rows[0].hasValue) << name;
    }
}

TEST(ExifFormat, FileRowsInEitherByteOrder) {
    TempDir dir;
    // Each byte order writes its own file, so the II and MM runs cannot read each other's output.
    for (bool bigEndian : {false, true}) {
        // Tags go into IFD0 and the Exif sub-directory. The expected shutter text "2.0000" shows
        // the reader takes that numerator as -1, and 2 to the power 1 gives 2 seconds. The
        // trailing spaces of "Maker  " survive the round trip.
        const Bytes app1 = ExifBuilder(bigEndian)
                               .ascii(ExifBuilder::Ifd0, 271, "Maker  ")
                               .orientation(8)
                               .rational(ExifBuilder::ExifIfd, 33437, 35, 10)
                               .rational(ExifBuilder::ExifIfd, 33434, 10, 2500)
                               .rational(ExifBuilder::ExifIfd, 37377, static_cast<uint32_t>(-1), 1, true)
                               .shortValue(ExifBuilder::ExifIfd, 34855, 400)
                               .build();
        const auto file = dir / (bigEndian ? "mm.jpg" : "ii.jpg");
        WriteFileBytes(file, WithExif(MakeJpeg({}), app1));
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& r : ReadExifProperties(file, ".", nullptr)) got.emplace_back(r.label, r.value);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"Digicam manufacturer", "Maker  "},
            {"Orientation of the camera", "Left-hand side/bottom (Rotate 90 CCW)"},
            {"F-number", "3.5"},
            {"Exposure time (sec)", "1/250"},
            {"Shutter speed", "2.0000"},
            {"CCD sensitivity (ISO)", "400"},
        };
        // The builder and the reader decide the order within a directory; compare as sets.
        auto sorted = [](auto v) {
            // The lambda takes its vector by value and returns it sorted, so neither list is
            // changed in place.
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(expected), sorted(got)) << (bigEndian ? "MM" : "II");
    }
}
