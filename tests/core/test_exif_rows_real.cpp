// The EXIF rows of real photos from many cameras, against what exiftool
// reported for the same files (tests/data/exif_expected.tsv, made once by
// tests/data/make-exif-expected.sh; this test never runs exiftool).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/jpeg/exif_format.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// The tags of the table and the labels of their rows.
const std::map<std::string, std::string> kLabels = {
    {"Make", "Digicam manufacturer"},
    {"Model", "Digicam model"},
    {"DateTimeOriginal", "Original date/time (when the original image data was generated)"},
    {"ISO", "CCD sensitivity (ISO)"},
    {"Orientation", "Orientation of the camera"},
    {"FNumber", "F-number"},
    {"ExposureTime", "Exposure time (sec)"},
    {"FocalLength", "Actual focal length (mm)"},
};

// Files with EXIF but no frame header: a decoder cannot open them, so they show
// the message row although exiftool reads their tags.
const std::set<std::string> kNotDecodable = {
    "malformed/issue_1881_coverage.jpg",
    "malformed/issue_ghsa_g44w_q3vm_gwjq_poc.jpg",
};

// How a row is compared: exactly; exactly once trailing whitespace is removed
// from ours (exiftool trims those strings, we keep them); or as numbers.
enum class Compare { Text, Trimmed, Number };

struct Expected {
    Compare how = Compare::Text;
    std::string value;
};

std::string TrimTrailing(std::string s) {
    s.erase(s.find_last_not_of(" \t\r\n\v\f") + 1);
    return s;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// file -> tag -> values
using ExpectedTable = std::map<std::string, std::map<std::string, std::vector<Expected>>>;

ExpectedTable LoadExpected() {
    ExpectedTable table;
    std::ifstream in(fs::path(ORVEX_SOURCE_DIR) / "tests/data/exif_expected.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (cols.size() == 3) cols.emplace_back();  // an empty value
        if (cols.size() != 4) {
            ADD_FAILURE() << "bad line in exif_expected.tsv: " << line;
            continue;
        }
        const Compare how = cols[2] == "number"    ? Compare::Number
                            : cols[2] == "trimmed" ? Compare::Trimmed
                                                   : Compare::Text;
        table[cols[0]][cols[1]].push_back({how, Unescape(cols[3])});
    }
    return table;
}

// The whole text as one number; false when anything is left over.
bool WholeNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

// Our fraction rows ("1/350", "2 97/100", "72", "") and general-format numbers as a number.
bool ParseNumber(const std::string& text, double& out) {
    out = 0;
    if (text.empty()) return true;
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return WholeNumber(text, out);
    const size_t space = text.find(' ');
    double whole = 0, rest = 0, den = 0;
    size_t restStart = 0;
    if (space != std::string::npos && space < slash) {
        if (!WholeNumber(text.substr(0, space), whole)) return false;
        restStart = space + 1;
    }
    if (!WholeNumber(text.substr(restStart, slash - restStart), rest)) return false;
    if (!WholeNumber(text.substr(slash + 1), den) || den == 0) return false;
    out = whole + rest / den;
    return true;
}

std::vector<fs::path> AllJpegs(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".jpg" || ext == ".jpeg") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// Every photo, the broken ones included, yields its rows: either the single
// message row or rows that all carry a value.
TEST(ExifRowsReal, EveryFileYieldsRows) {
    ORVEX_REQUIRE_TESTDATA(testdata);
    const auto files = AllJpegs(testdata);
    ASSERT_FALSE(files.empty());
    size_t rowCount = 0, messageRows = 0;
    for (const auto& file : files) {
        std::vector<ExifRow> rows;
        EXPECT_NO_THROW(rows = ReadExifProperties(file, ",", nullptr)) << file;
        for (const auto& row : rows) {
            EXPECT_FALSE(row.label.empty()) << file;
            EXPECT_EQ(0, row.imageIndex) << file;
            if (!row.hasValue) {
                EXPECT_EQ(1u, rows.size()) << file;
                EXPECT_EQ(kNoExifDataMessage, row.label) << file;
                ++messageRows;
            }
        }
        rowCount += rows.size();
    }
    std::printf("[ rows     ] %zu files, %zu rows (%zu of them the no-EXIF message)\n", files.size(), rowCount,
                messageRows);
}

// Make, Model, DateTimeOriginal, ISO, Orientation, FNumber, ExposureTime and
// FocalLength agree with exiftool for every file it reported them for, and no
// file shows one of these rows that exiftool did not report.
TEST(ExifRowsReal, RowsAgreeWithExiftool) {
    ORVEX_REQUIRE_TESTDATA(testdata);
    const ExpectedTable expected = LoadExpected();
    ASSERT_FALSE(expected.empty()) << "tests/data/exif_expected.tsv missing or empty";

    size_t filesChecked = 0, rowsChecked = 0, trailingKept = 0;
    std::set<std::string> seenUndecodable;
    for (const auto& path : AllJpegs(testdata)) {
        const std::string rel = fs::relative(path, testdata).generic_string();
        const auto rows = ReadExifProperties(path, ".", nullptr);
        const auto it = expected.find(rel);
        if (kNotDecodable.count(rel)) {
            EXPECT_FALSE(ReadImageMetadata(path).readable) << rel;
            ASSERT_EQ(1u, rows.size()) << rel;
            EXPECT_FALSE(rows[0].hasValue) << rel;
            seenUndecodable.insert(rel);
            continue;
        }
        ++filesChecked;
        for (const auto& [tag, label] : kLabels) {
            std::vector<std::string> ours;
            for (const auto& r : rows)
                if (r.label == label) ours.push_back(r.value);
            std::vector<Expected> theirs;
            if (it != expected.end()) {
                auto t = it->second.find(tag);
                if (t != it->second.end()) theirs = t->second;
            }
            ASSERT_EQ(theirs.size(), ours.size()) << rel << " " << tag;
            if (theirs.empty()) continue;
            if (theirs[0].how != Compare::Number) {
                std::vector<std::string> want;
                for (const auto& e : theirs) want.push_back(e.value);
                if (theirs[0].how == Compare::Trimmed) {
                    for (auto& o : ours) {
                        const std::string trimmed = TrimTrailing(o);
                        trailingKept += trimmed.size() != o.size();
                        o = trimmed;
                    }
                }
                std::sort(want.begin(), want.end());
                std::sort(ours.begin(), ours.end());
                EXPECT_EQ(want, ours) << rel << " " << tag;
            } else {
                std::vector<double> want, got;
                for (const auto& e : theirs) want.push_back(std::strtod(e.value.c_str(), nullptr));
                for (const auto& o : ours) {
                    double v = 0;
                    EXPECT_TRUE(ParseNumber(o, v)) << rel << " " << tag << " '" << o << "'";
                    got.push_back(v);
                }
                std::sort(want.begin(), want.end());
                std::sort(got.begin(), got.end());
                for (size_t i = 0; i < want.size(); ++i)
                    EXPECT_NEAR(want[i], got[i], 1e-9 * std::max(1.0, std::fabs(want[i])))
                        << rel << " " << tag << " ours '" << ours[i] << "'";
            }
            rowsChecked += ours.size();
        }
    }
    EXPECT_EQ(kNotDecodable, seenUndecodable);
    // Every file of the table was found.
    for (const auto& [rel, tags] : expected) EXPECT_TRUE(fs::exists(testdata / rel)) << rel;
    std::printf("[ exiftool ] %zu files checked, %zu rows agree (%zu kept trailing blanks exiftool trims)\n",
                filesChecked, rowsChecked, trailingKept);
}
