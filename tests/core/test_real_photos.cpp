// Every photo listed in the test data's MANIFEST.md: Orientation, stored size and
// sampling as our reader and the frame probe see them.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/files/folder_scan.h"

using namespace orvex;
using namespace orvex::test;

namespace {

std::string Trim(std::string s) {
    auto b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) cells.push_back(Trim(cell));
    return cells;
}

struct Row {
    std::string file, pixels, chroma, coding, orientation;
};

// The rows of every table whose header names the columns File, Pixels WxH,
// Chroma and Orientation.
std::vector<Row> ManifestRows(const fs::path& manifest) {
    Bytes bytes = ReadFileBytes(manifest);
    std::stringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<Row> rows;
    std::map<std::string, size_t> columns;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '|') {
            columns.clear();
            continue;
        }
        auto cells = Cells(line);
        if (columns.empty()) {
            for (size_t i = 0; i < cells.size(); ++i) columns[cells[i]] = i;
            if (!columns.count("File") || !columns.count("Pixels WxH") || !columns.count("Chroma") ||
                !columns.count("Orientation"))
                columns = {{"", 0}};  // a table of another kind: skip its rows
            continue;
        }
        if (columns.count("") || line.rfind("|---", 0) == 0) continue;
        auto at = [&](const char* name) {
            auto it = columns.find(name);
            return it != columns.end() && it->second < cells.size() ? cells[it->second] : std::string();
        };
        rows.push_back({at("File"), at("Pixels WxH"), at("Chroma"), at("Coding"), at("Orientation")});
    }
    return rows;
}

// Rows where the manifest's columns alone do not say what our reader must answer.
struct Decision {
    bool readable;
    const char* why;
};
const std::map<std::string, Decision> kDecisions = {
    // A frame of height 0 (the height would come later in a DNL segment):
    // decoders refuse it, so the file counts as unreadable.
    {"malformed/null_height.jpg", {false, "zero height"}},
    // The frame header has no scan after it; the header itself is sound.
    {"malformed/missing-sos.jpg", {true, "frame header present"}},
    // A stray byte before the frame header: skipped as a decoder skips it.
    {"malformed/derive-huffman-codes-overflow.jpg", {true, "stray byte skipped"}},
};

// Photos whose EXIF thumbnail carries a baseline three-component frame header
// of another sampling than the main image's, ahead of it in the file.
// Whether the first bytes FF C0 00 11 (a baseline three-component frame
// header) among the file's first 32768 give the first component 2 x 1
// sampling: a search for the pattern, with no marker walk.
bool FirstBaselineHeaderIs2x1(const fs::path& file) {
    Bytes b = ReadFileBytes(file);
    b.resize(32768, 0);
    const uint8_t head[] = {0xFF, 0xC0, 0x00, 0x11};
    const auto at = std::search(b.begin(), b.end() - 1, std::begin(head), std::end(head));
    const size_t i = static_cast<size_t>(at - b.begin());
    return i + 11 < b.size() && b[i + 11] == 0x21;
}

const std::set<std::string> kThumbnailHeaderFirst = {
    "cameras/Fujifilm_FinePix6900ZOOM.jpg",
    "cameras/kodak-dc240.jpg",
    "cameras/ricoh-rdc5300.jpg",
    "cameras/canon_hdr_YES.jpg",
    "cameras/nikon-e950.jpg",
    "cameras/87_OSError.jpg",
    "cameras/canon_hdr_NO.jpg",
    "cameras/olympus-c960.jpg",
    "cameras/pr_1994_poc1.jpg",
    "cameras/exiv2-nikon-d70.jpg",
    "malformed/extraneous-bytes-after-sos.jpg",
};

}  // namespace

TEST(RealPhotos, OrientationSizeAndSamplingOfEveryListedFile) {
    ORVEX_REQUIRE_TESTDATA(data);
    const std::vector<Row> rows = ManifestRows(data / "MANIFEST.md");
    ASSERT_GE(rows.size(), 60u);
    const std::regex size(R"((\d+)x(\d+))");
    const std::map<std::string, std::pair<int, int>> sampling = {
        {"4:2:0", {2, 2}}, {"4:2:2", {2, 1}}, {"4:4:0", {1, 2}}, {"4:4:4", {1, 1}}};
    int checked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const fs::path file = data / row.file;
        ASSERT_TRUE(fs::exists(file));
        std::smatch m;
        const bool hasSize = std::regex_match(row.pixels, m, size);
        const uint32_t w = hasSize ? uint32_t(std::stoul(m[1])) : 0, h = hasSize ? uint32_t(std::stoul(m[2])) : 0;
        bool readable = hasSize && w && h;
        if (auto d = kDecisions.find(row.file); d != kDecisions.end()) readable = d->second.readable;

        const ImageMetadata meta = ReadImageMetadata(file);
        ASSERT_EQ(readable, meta.readable);
        const uint16_t tag = row.orientation == "none" ? 0 : uint16_t(std::stoul(row.orientation));
        if (readable) {
            EXPECT_EQ(w, meta.width);
            EXPECT_EQ(h, meta.height);
            EXPECT_EQ(tag, TagValue(GetImageOrientation(meta)));
            EXPECT_EQ(tag, TagValue(ReadFileOrientation(file)));
            EXPECT_EQ(row.coding.find("progressive") != std::string::npos, meta.progressive);
            if (auto s = sampling.find(row.chroma); s != sampling.end()) {
                EXPECT_EQ(3, meta.components);
                EXPECT_EQ(s->second.first, meta.samplingH);
                EXPECT_EQ(s->second.second, meta.samplingV);
            } else if (row.chroma.rfind("gray", 0) == 0) {
                EXPECT_EQ(1, meta.components);
            } else if (row.chroma.rfind("4 comp", 0) == 0) {
                EXPECT_EQ(4, meta.components);
            }
        } else {
            // Cannot be read: no size, no items, and counted as normally oriented.
            EXPECT_EQ(0u, meta.width);
            EXPECT_EQ(0u, meta.height);
            EXPECT_EQ(0, TagValue(GetImageOrientation(meta)));
            EXPECT_EQ(1, TagValue(ReadFileOrientation(file)));
        }
        // Baseline, three components, 2 x 1: the main image's frame header says so.
        const bool baseline2x1 = row.chroma == "4:2:2" && row.coding.find("SOF0") != std::string::npos;
        EXPECT_EQ(baseline2x1, meta.readable && meta.marker == 0xC0 && meta.components == 3 && meta.samplingH == 2 &&
                                   meta.samplingV == 1);
        // A search for the first header's bytes finds, in these photos, the
        // EXIF thumbnail's, of another sampling: only the marker walk finds the photo's.
        if (kThumbnailHeaderFirst.count(row.file)) EXPECT_NE(baseline2x1, FirstBaselineHeaderIs2x1(file));
        else EXPECT_EQ(baseline2x1, FirstBaselineHeaderIs2x1(file));
        ++checked;
    }
    EXPECT_EQ(int(rows.size()), checked);
}

TEST(RealPhotos, PatchingACopyChangesOnlyTheOrientation) {
    ORVEX_REQUIRE_TESTDATA(data);
    TempDir dir;
    std::vector<std::string> photos;
    FindJpegFiles((data / "cameras").string(), photos, false);
    FindJpegFiles((data / "orientation").string(), photos, false);
    ASSERT_FALSE(photos.empty());
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo);
        const fs::path copy = dir / "copy.jpg";
        fs::copy_file(photo, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        const ImageMetadata before = ReadImageMetadata(copy);
        const bool hasTag =
            std::any_of(before.items.begin(), before.items.end(), [](const ExifField& i) { return i.id == 0x0112; });
        WriteExifOrientation(copy, Orientation(7));
        const ImageMetadata after = ReadImageMetadata(copy);
        EXPECT_EQ(fs::file_size(photo), fs::file_size(copy));
        EXPECT_EQ(hasTag ? 7 : 0, TagValue(GetImageOrientation(after)));
        ASSERT_EQ(before.items.size(), after.items.size());
        for (size_t i = 0; i < before.items.size(); ++i)
            if (before.items[i].id != 0x0112) {
                EXPECT_EQ(before.items[i].value, after.items[i].value);
            }
    }
}
