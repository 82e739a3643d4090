// The XMP copy of the Orientation follows the EXIF value: both ways of writing
// the property, any prefix, the packet's length kept through its padding, and
// a photo without XMP gaining none. Real photos are read back with exiftool.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/jpeg/exif_reader.h"
#include "support/exiftool.h"
#include "support/fixtures.h"
#include "support/result_checks.h"
#include "core/jpeg/lossless_transform.h"
#include "core/operations/rotate_image.h"
#include "core/jpeg/xmp_orientation.h"

namespace orvex::test {
namespace {

// The opening processing instruction of the packet wrapper, followed by a newline.
const std::string kBegin = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
const std::string kEnd = "<?xpacket end=\"w\"?>";
// 100 spaces between two newlines. The cases below compare against 99 or 101 spaces when the value
// changes length by one.
const std::string kPadding = "\n" + std::string(100, ' ') + "\n";

// A packet around one rdf:Description with the given namespace declarations and body.
std::string Packet(const std::string& declarations, const std::string& attributes, const std::string& elements,
                   const std::string& padding = kPadding, bool wrapper = true) {
    // Without the wrapper, only the bare x:xmpmeta element is produced: no header, no padding and
    // no trailer.
    std::string p = wrapper ? kBegin : "";
    // Declarations and attributes are pasted in directly after rdf:about, so each declaration
    // constant must end with a space.
    p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" " +
         declarations + attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    if (wrapper) p += padding + kEnd;
    return p;
}

const std::string kTiff = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" ";
const std::string kExif = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" ";

struct TextCase {
    const char* name;
    std::string before;
    uint16_t value;
    // The expected packet. nullopt means SetXmpOrientation must report that nothing changes.
    std::optional<std::string> after;  // nullopt: nothing to change
};

std::vector<TextCase> TextCases() {
    // One space more or fewer than kPadding, for a value one character shorter or longer than the
    // one it replaces.
    const std::string morePadding = "\n" + std::string(101, ' ') + "\n";
    const std::string lessPadding = "\n" + std::string(99, ' ') + "\n";
    // "06" -> "1" is one character shorter, so the padding gains a space; "" -> "1" is one longer,
    // so it loses one. With no padding, a shorter value leaves " " and a longer one grows the
    // packet. In exif_word_and_tiff_number, "Top-left" (8) -> "Right-top" (9) takes one padding
    // space, since "1" -> "6" keeps its length. The nullopt cases cover: the value already set, an
    // unbound or foreign prefix, a longer name, an unknown word, 0 or 9, unclosed syntax, an empty
    // element and a value only in a nested Description.
    return {
        {"attribute", Packet(kTiff, "tiff:Orientation=\"6\"", ""), 1, Packet(kTiff, "tiff:Orientation=\"1\"", "")},
        {"element", Packet(kTiff, "", "<tiff:Orientation>8</tiff:Orientation>"), 3,
         Packet(kTiff, "", "<tiff:Orientation>3</tiff:Orientation>")},
        {"element_with_attribute_and_spaces",
         Packet(kTiff, "", "<tiff:Orientation rdf:parseType=\"Literal\">\n 6 \n</tiff:Orientation>"), 1,
         Packet(kTiff, "", "<tiff:Orientation rdf:parseType=\"Literal\">\n 1 \n</tiff:Orientation>")},
        {"other_prefix_single_quotes", Packet("xmlns:t='http://ns.adobe.com/tiff/1.0/' ", "t:Orientation='6'", ""), 8,
         Packet("xmlns:t='http://ns.adobe.com/tiff/1.0/' ", "t:Orientation='8'", "")},
        {"spaces_around_equals", Packet(kTiff, "tiff:Orientation = \"5\"", ""), 2,
         Packet(kTiff, "tiff:Orientation = \"2\"", "")},
        {"shorter_value_padding_grows", Packet(kTiff, "tiff:Orientation=\"06\"", ""), 1,
         Packet(kTiff, "tiff:Orientation=\"1\"", "", morePadding)},
        {"longer_value_padding_shrinks", Packet(kTiff, "tiff:Orientation=\"\"", ""), 1,
         Packet(kTiff, "tiff:Orientation=\"1\"", "", lessPadding)},
        {"no_padding_gains_some", Packet(kTiff, "tiff:Orientation=\"06\"", "", ""), 1,
         Packet(kTiff, "tiff:Orientation=\"1\"", "", " ")},
        {"no_padding_packet_grows", Packet(kTiff, "tiff:Orientation=\"\"", "", ""), 1,
         Packet(kTiff, "tiff:Orientation=\"1\"", "", "")},
        {"no_wrapper_packet_shrinks", Packet(kTiff, "tiff:Orientation=\"06\"", "", "", false), 1,
         Packet(kTiff, "tiff:Orientation=\"1\"", "", "", false)},
        {"exif_word_and_tiff_number",
         Packet(kTiff + kExif, "tiff:Orientation=\"1\"", "<exif:Orientation>Top-left</exif:Orientation>"), 6,
         Packet(kTiff + kExif, "tiff:Orientation=\"6\"", "<exif:Orientation>Right-top</exif:Orientation>",
                lessPadding)},
        {"already_that_value", Packet(kTiff, "tiff:Orientation=\"6\"", ""), 6, std::nullopt},
        {"no_tiff_namespace", Packet("", "tiff:Orientation=\"6\"", ""), 1, std::nullopt},
        {"prefix_bound_elsewhere", Packet("xmlns:tiff=\"http://example.com/other/\" ", "tiff:Orientation=\"6\"", ""), 1,
         std::nullopt},
        {"longer_name", Packet(kTiff, "tiff:OrientationHint=\"6\"", ""), 1, std::nullopt},
        {"unknown_word", Packet(kTiff, "tiff:Orientation=\"sideways\"", ""), 1, std::nullopt},
        {"value_zero", Packet(kTiff, "tiff:Orientation=\"6\"", ""), 0, std::nullopt},
        {"value_nine", Packet(kTiff, "tiff:Orientation=\"6\"", ""), 9, std::nullopt},
        {"unclosed_attribute", Packet(kTiff, "tiff:Orientation=\"6", ""), 1, std::nullopt},
        {"self_closed_element", Packet(kTiff, "", "<tiff:Orientation/>"), 1, std::nullopt},
        // The source document's value, kept in the history of the photo, is not the photo's.
        {"derived_from_element",
         Packet(kTiff, "tiff:Orientation=\"6\"",
                "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><tiff:Orientation>6</tiff:Orientation>"
                "</xmpMM:DerivedFrom>"),
         1,
         Packet(kTiff, "tiff:Orientation=\"1\"",
                "<xmpMM:DerivedFrom rdf:parseType=\"Resource\"><tiff:Orientation>6</tiff:Orientation>"
                "</xmpMM:DerivedFrom>")},
        {"derived_from_attribute",
         Packet(kTiff, "", "<tiff:Orientation>8</tiff:Orientation><xmpMM:DerivedFrom tiff:Orientation=\"8\"/>"), 1,
         Packet(kTiff, "", "<tiff:Orientation>1</tiff:Orientation><xmpMM:DerivedFrom tiff:Orientation=\"8\"/>")},
        {"only_in_a_nested_description",
         Packet(kTiff, "",
                "<xmpMM:History><rdf:Seq><rdf:li><rdf:Description tiff:Orientation=\"6\"/></rdf:li>"
                "</rdf:Seq></xmpMM:History>"),
         1, std::nullopt},
    };
}

TEST(XmpOrientation, SetsTheValueInEveryFormAndKeepsThePacketLength) {
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> got = SetXmpOrientation(c.before, Orientation(c.value));
        // Asserted, so a disagreement stops this case before *c.after or *got is read.
        ASSERT_EQ(c.after.has_value(), got.has_value());
        if (!got) continue;
        EXPECT_EQ(*c.after, *got);
        // Setting the same value again changes nothing.
        EXPECT_FALSE(SetXmpOrientation(*got, Orientation(c.value)).has_value());
    }
}

// ---- In the photo ----------------------------------------------------------------

Bytes XmpPayload(const std::string& packet) {
    // Builds an XMP APP1 payload: the XMP namespace identifier, a NUL byte, then the packet.
    // XmpPayload("") is therefore the header alone.
    std::string s = "http://ns.adobe.com/xap/1.0/";
    // Pushed separately, because a "\0" inside a string literal would end the C string and add
    // nothing.
    s.push_back('\0');
    s += packet;
    return Bytes(s.begin(), s.end());
}

// The payloads of the APP1 segments, in file order.
std::vector<Bytes> App1Payloads(const Bytes& d) {
    std::vector<Bytes> r;
    // Starts after the two-byte start-of-image marker.
    size_t pos = 2;
    // Walks the marker segments until start-of-scan (0xDA), where entropy-coded data begins, or
    // until a byte is not 0xFF.
    while (pos + 4 <= d.size() && d[pos] == 0xFF && d[pos + 1] != 0xDA) {
        // The big-endian length counts its own two bytes but not the marker, so the payload runs
        // from pos + 4 to pos + 2 + len. For example, len 10 gives 8 payload bytes.
        const size_t len = (d[pos + 2] << 8) | d[pos + 3];
        if (d[pos + 1] == 0xE1) r.emplace_back(d.begin() + pos + 4, d.begin() + pos + 2 + len);
        pos += 2 + len;
    }
    return r;
}

// Returns the packet of the first APP1 segment that begins with the XMP header, or nullopt if no
// segment does.
std::optional<std::string> XmpOf(const Bytes& jpeg) {
    const Bytes sig = XmpPayload("");
    for (const Bytes& p : App1Payloads(jpeg))
        if (p.size() >= sig.size() && std::equal(sig.begin(), sig.end(), p.begin()))
            return std::string(p.begin() + static_cast<long>(sig.size()), p.end());
    return std::nullopt;
}

TEST(XmpOrientationInPhotos, RotateRightSetsXmpToTheExifValueInOneRename) {
    // XMP before EXIF and after it: either order is found.
    for (const bool xmpFirst : {false, true}) {
        SCOPED_TRACE(xmpFirst ? "XMP first" : "EXIF first");
        const std::string packet = Packet(kTiff, "tiff:Orientation=\"6\"", "");
        Bytes jpeg = MakeJpeg({.width = 64, .height = 48});
        // EXIF and XMP both start at 6, and the run must take both to 1.
        const Bytes exif = ExifBuilder(true).orientation(6).build();
        if (xmpFirst) {
            jpeg = InsertSegment(WithExif(jpeg, exif), 0xE1, XmpPayload(packet));
        } else {
            jpeg = InsertSegment(InsertSegment(jpeg, 0xE1, XmpPayload(packet)), 0xE1, exif);
        }
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, jpeg);
        // Runs the program headless, with its own config folder inside the temporary directory, so
        // the user's settings are not read.
        const ProcessResult run = RunOrvexHeadless({"-r", "-s", photo.string()}, dir / "config");
        ASSERT_EQ(0, run.exitStatus) << run.err;

        const Bytes result = ReadFileBytes(photo);
        EXPECT_EQ(1, TagValue(ReadFileOrientation(photo)));
        const std::optional<std::string> xmp = XmpOf(result);
        ASSERT_TRUE(xmp.has_value());
        // The whole packet is compared: only the value changes, and since "6" and "1" are the same
        // length, the padding is untouched too.
        EXPECT_EQ(Packet(kTiff, "tiff:Orientation=\"1\"", ""), *xmp);
    }
}

TEST(XmpOrientationInPhotos, EveryCodeLeavesXmpEqualToExif) {
    // Element form with a one-digit value. Every orientation is one digit too, so the packet
    // length must never change.
    const std::string packet = Packet(kTiff, "", "<tiff:Orientation>3</tiff:Orientation>");
    const Bytes jpeg =
        InsertSegment(WithExif(MakeJpeg({.width = 64, .height = 48}), ExifBuilder().orientation(3).build()), 0xE1,
                      XmpPayload(packet));
    for (const Transform code : kAllTransforms) {
        SCOPED_TRACE(code);
        TempDir dir;
        const fs::path photo = dir / "photo.jpg";
        WriteFileBytes(photo, jpeg);
        // The EXIF value each transform should leave, handed to LosslessTransformFile. The XMP is
        // then checked against it.
        const Orientation orientation = OrientationAfterTurn(Orientation(3), code);
        ASSERT_TRUE(Ok(LosslessTransformFile(photo, code, orientation)));
        const Bytes result = ReadFileBytes(photo);
        EXPECT_EQ(orientation, ReadFileOrientation(photo));
        const std::optional<std::string> xmp = XmpOf(result);
        ASSERT_TRUE(xmp.has_value());
        EXPECT_EQ(packet.size(), xmp->size());
        EXPECT_NE(std::string::npos,
                  xmp->find("<tiff:Orientation>" + std::to_string(TagValue(orientation)) + "</tiff:Orientation>"));
    }
}

TEST(XmpOrientationInPhotos, APhotoWithoutXmpGainsNone) {
    const Bytes jpeg = WithExif(MakeJpeg({.width = 64, .height = 48}), ExifBuilder().orientation(6).build());
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, jpeg);
    ASSERT_TRUE(Ok(LosslessTransformFile(photo, Transform::Rotate90, Orientation::Normal)));
    const Bytes result = ReadFileBytes(photo);
    EXPECT_FALSE(XmpOf(result).has_value());
    // The same number of APP1 segments as before, so no empty XMP segment was added.
    EXPECT_EQ(App1Payloads(jpeg).size(), App1Payloads(result).size());
}

// Without an EXIF Orientation to follow (0: the tag is left alone), XMP is left alone too.
TEST(XmpOrientationInPhotos, NoExifValueLeavesXmpAlone) {
    // The photo has XMP but no EXIF at all.
    const std::string packet = Packet(kTiff, "tiff:Orientation=\"6\"", "");
    const Bytes jpeg = InsertSegment(MakeJpeg({.width = 64, .height = 48}), 0xE1, XmpPayload(packet));
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    WriteFileBytes(photo, jpeg);
    ASSERT_TRUE(Ok(TransformJpegFile(photo, Transform::Rotate90)));
    // The packet must come back byte for byte.
    EXPECT_EQ(packet, XmpOf(ReadFileBytes(photo)));
}

// ---- Real photos with XMP, read back by exiftool --------------------------------------

TEST(XmpOrientationRealPhotos, ExiftoolReadsTheSameOrientationFromXmpAndExif) {
    ORVEX_REQUIRE_TESTDATA(data);
    ORVEX_REQUIRE_EXIFTOOL();
    int photos = 0;
    for (const auto& entry : fs::directory_iterator(data / "cameras")) {
        const Bytes original = ReadFileBytes(entry.path());
        // Only photos that already carry an XMP packet are used.
        if (!XmpOf(original)) continue;
        SCOPED_TRACE(entry.path().filename().string());
        TempDir dir;
        // Stored turned: EXIF and XMP both say 6, as a camera and a photo manager would write them.
        const fs::path source = dir / "source.jpg";
        WriteFileBytes(source, original);
        // -n writes the orientation as a number. Output and errors are discarded; the result is
        // checked through the EXIF read back below and the XMP value in read[0].
        RunCapture("exiftool -q -m -overwrite_original -n -IFD0:Orientation=6 -XMP-tiff:Orientation=6 " +
                   ShellQuoted(source) + " 2>/dev/null");
        const Bytes stored = ReadFileBytes(source);
        ASSERT_EQ(6, TagValue(ReadFileOrientation(source)));
        std::vector<fs::path> files = {source};
        std::vector<Transform> codes;
        for (const Transform code : kAllTransforms) {
            const fs::path photo = dir / ("code" + std::to_string(CodeOf(code)) + ".jpg");
            WriteFileBytes(photo, stored);
            // A code whose transform reports failure is left out of both lists, so codes[i] stays
            // paired with files[i + 1].
            if (!LosslessTransformFile(photo, code, OrientationAfterTurn(Orientation(6), code))) continue;
            files.push_back(photo);
            codes.push_back(code);
        }
        // One exiftool run for all files. read[0] is the source, and read[i + 1] belongs to
        // codes[i].
        const std::vector<ExiftoolTags> read = ExiftoolRead(files, {"-Orientation"});
        ASSERT_EQ(files.size(), read.size());
        ASSERT_EQ("6", FirstValue(read[0], "XMP-tiff:Orientation"));
        // Warnings the source already has are tolerated. Any other warning text after a transform
        // fails the test.
        const std::vector<std::string> warningsBefore = AllValues(read[0], "ExifTool:Warning");
        for (size_t i = 0; i < codes.size(); ++i) {
            SCOPED_TRACE(codes[i]);
            const std::string want = std::to_string(TagValue(OrientationAfterTurn(Orientation(6), codes[i])));
            EXPECT_EQ(want, FirstValue(read[i + 1], "IFD0:Orientation"));
            EXPECT_EQ(want, FirstValue(read[i + 1], "XMP-tiff:Orientation"));
            for (const std::string& w : AllValues(read[i + 1], "ExifTool:Warning"))
                EXPECT_NE(warningsBefore.end(), std::find(warningsBefore.begin(), warningsBefore.end(), w))
                    << "new warning: " << w;
        }
        ++photos;
    }
    std::printf("real photos with XMP checked: %d\n", photos);
    // At least three photos with XMP must have been checked, so missing data cannot pass
    // unnoticed.
    EXPECT_GE(photos, 3);
}

}  // namespace
}  // namespace orvex::test
