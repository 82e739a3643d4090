// Damaged and strange files through every file operation: reading the
// Orientation and the EXIF items, patching the tag, the command-line transform
// and automatic rotation. None may crash or hang; a file that cannot be
// transformed stays byte for byte what it was, and the user is told which one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "../../fuzz/damaged_jpegs.h"
#include "core/operations/auto_rotate.h"
#include "cli/command_line.h"
#include "core/jpeg/exif_orientation.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/host.h"
#include "core/text/language.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"

extern char** environ;

namespace orvex::test {
namespace {

// A run of the command line or of automatic rotation with scripted answers
// and settings kept in memory.
struct Session : ScriptedHost {
    int run(std::vector<std::string> args) { return RunCommandLine(args, host); }
    // Every error message shown, one after another.
    std::string errors() const {
        std::string all;
        for (const auto& s : prompts.shown)
            if (s.kind == "message" && s.icon == MessageIcon::Error) all += s.text + "\n";
        return all;
    }
};

// A hang must fail the test run rather than stall it: the process ends if one
// test takes minutes (each takes well under a second per file).
class HangGuard {
public:
    HangGuard() { ::alarm(600); }
    ~HangGuard() { ::alarm(0); }
};

bool ContainsExifName(const Bytes& b) {
    static const char kName[] = "Exif\0\0";
    return std::search(b.begin(), b.end(), kName, kName + 6) != b.end();
}

// Whether offset lies inside a segment FF E1 <len> "Exif\0\0" of the file: the
// only place where the patcher may write.
bool InsideExifSegment(const Bytes& d, size_t offset) {
    for (size_t p = 0; p + 10 <= d.size() && p < offset; ++p) {
        if (d[p] != 0xFF || d[p + 1] != 0xE1 || std::memcmp(&d[p + 4], "Exif\0\0", 6) != 0) continue;
        if (offset < p + 2 + ((static_cast<size_t>(d[p + 2]) << 8) | d[p + 3])) return true;
    }
    return false;
}

std::set<std::string> FolderNames(const fs::path& dir) {
    std::set<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
}

struct FileCase {
    std::string name;
    Bytes bytes;
};

std::vector<FileCase> GeneratedCases() {
    std::vector<FileCase> cases;
    for (auto& [name, bytes] : damaged::MakeDamagedJpegs(40)) cases.push_back({name, bytes});
    return cases;
}

std::vector<FileCase> RealDamagedCases(const fs::path& testdata) {
    std::vector<FileCase> cases;
    for (const char* group : {"malformed", "unusual"}) {
        const fs::path dir = testdata / group;
        if (!fs::is_directory(dir)) continue;
        for (auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                cases.push_back({std::string(group) + "-" + e.path().filename().string(), ReadFileBytes(e.path())});
    }
    std::sort(cases.begin(), cases.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return cases;
}

// The readers never crash and agree with each other; the patcher keeps the
// length, writes only inside an EXIF block, and leaves a file without one alone.
void CheckReadersAndPatcher(const std::vector<FileCase>& cases) {
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        WriteFileBytes(file, c.bytes);

        const ImageMetadata meta = ReadImageMetadata(file);
        const ImageMetadata inMemory = ParseImageMetadata(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(meta.readable, inMemory.readable);
        EXPECT_EQ(meta.items.size(), inMemory.items.size());
        const uint16_t orientation = TagValue(ReadFileOrientation(file));
        EXPECT_EQ(orientation, meta.readable ? TagValue(GetImageOrientation(meta)) : 1);

        for (uint16_t value : {uint16_t{1}, uint16_t{8}, uint16_t{0xFFFF}}) {
            WriteExifOrientation(file, Orientation(value));
            const Bytes after = ReadFileBytes(file);
            ASSERT_EQ(after.size(), c.bytes.size());
            if (!ContainsExifName(c.bytes)) {
                EXPECT_EQ(after, c.bytes) << "patched a file without EXIF";
            }
            for (size_t i = 0; i < after.size(); ++i)
                if (after[i] != c.bytes[i] && !InsideExifSegment(c.bytes, i)) {
                    ADD_FAILURE() << "byte " << i << " changed outside the EXIF block";
                    break;
                }
            WriteFileBytes(file, c.bytes);
        }
        EXPECT_EQ(ReadFileBytes(file), c.bytes);
    }
}

// The command line on each file: either the photo is transformed (and still a
// photo), or the run fails with status 1, one error message naming the file,
// the photo byte for byte as it was, and nothing left behind in its folder.
void CheckCommandLineTransform(const std::vector<FileCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / c.name;
        WriteFileBytes(file, c.bytes);

        Session s;
        const int status = s.run({"orvex", "-r", "-s", file.string()});
        const Bytes after = ReadFileBytes(file);
        if (status == 0) {
            EXPECT_TRUE(s.errors().empty()) << s.errors();
            if (after != c.bytes) {
                const ImageMetadata m = ReadImageMetadata(file);
                EXPECT_TRUE(m.readable) << "a transformed file that no longer reads as a photo";
            }
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(after, c.bytes) << "a failed transform changed the photo";
            EXPECT_EQ(s.prompts.count("message"), 1u);
            EXPECT_NE(s.errors().find(c.name), std::string::npos) << "message does not name the file: " << s.errors();
        }
        EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{c.name}) << "files left behind";
    }
}

// Automatic rotation over a folder of all of them, silent: every file is
// either left alone or turned upright; those that fail are unchanged and
// named in the one error message at the end.
void CheckAutomaticRotation(const std::vector<FileCase>& cases) {
    TempDir dir;
    std::map<std::string, uint16_t> orientationBefore;
    for (const auto& c : cases) {
        WriteFileBytes(dir / c.name, c.bytes);
        orientationBefore[c.name] = TagValue(ReadFileOrientation(dir / c.name));
    }
    fs::create_directory(dir / "folder.jpg");

    Session s;
    s.host.silent = true;
    Translator translator;
    const int failed = AutoRotateFolder(dir.path().string(), false, translator, true, false, s.host);

    const std::string errors = s.errors();
    int unchangedCandidates = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes after = ReadFileBytes(dir / c.name);
        const uint16_t before = orientationBefore[c.name];
        const bool candidate = before == 3 || before == 6 || before == 8;
        if (!candidate) {
            EXPECT_EQ(after, c.bytes) << "not stored turned, yet changed";
        } else if (after == c.bytes) {
            ++unchangedCandidates;
            EXPECT_NE(errors.find(c.name), std::string::npos) << "failed without a word";
        } else {
            EXPECT_EQ(TagValue(ReadFileOrientation(dir / c.name)), 1) << "transformed, yet not upright";
        }
    }
    EXPECT_EQ(failed, unchangedCandidates);
    EXPECT_LE(s.prompts.count("message"), 1u);
    EXPECT_EQ(s.prompts.count("confirm"), 0u);  // silent
    EXPECT_TRUE(fs::is_directory(dir / "folder.jpg"));
    std::set<std::string> expected = {"folder.jpg"};
    for (const auto& c : cases) expected.insert(c.name);
    EXPECT_EQ(FolderNames(dir.path()), expected) << "files left behind";
}

TEST(DamagedFiles, GeneratedSetThroughReadersAndPatcher) {
    HangGuard guard;
    CheckReadersAndPatcher(GeneratedCases());
}

TEST(DamagedFiles, GeneratedSetThroughCommandLineTransform) {
    HangGuard guard;
    CheckCommandLineTransform(GeneratedCases());
}

TEST(DamagedFiles, GeneratedSetThroughAutomaticRotation) {
    HangGuard guard;
    CheckAutomaticRotation(GeneratedCases());
}

TEST(DamagedFiles, RealDamagedFilesThroughEveryOperation) {
    ORVEX_REQUIRE_TESTDATA(testdata);
    HangGuard guard;
    const auto cases = RealDamagedCases(testdata);
    ASSERT_FALSE(cases.empty());
    CheckReadersAndPatcher(cases);
    CheckCommandLineTransform(cases);
    CheckAutomaticRotation(cases);
}

// A valid photo cut at every length in its header and at a spread of lengths
// in its pixels: the transform of each cut either fails cleanly or gives a photo.
TEST(DamagedFiles, TruncatedAtEveryHeaderLength) {
    HangGuard guard;
    const Bytes base = damaged::BasePhoto();
    const size_t frame = damaged::FindFrame(base);
    std::vector<FileCase> cases;
    for (size_t n = 0; n < base.size(); n += (n < frame + 40 ? 1 : 97))
        cases.push_back({"cut-" + std::to_string(n) + ".jpg", Bytes(base.begin(), base.begin() + n)});
    CheckReadersAndPatcher(cases);
    CheckAutomaticRotation(cases);
}

TEST(DamagedFiles, FolderNamedLikePhoto) {
    TempDir dir;
    const fs::path folder = dir / "x.jpg";
    fs::create_directory(folder);
    WriteFileBytes(folder / "inside.jpg", damaged::BasePhoto());

    EXPECT_EQ(TagValue(ReadFileOrientation(folder)), 1);
    EXPECT_FALSE(ReadImageMetadata(folder).readable);
    WriteExifOrientation(folder, Orientation(1));
    EXPECT_TRUE(fs::is_directory(folder));

    Session s;
    EXPECT_EQ(s.run({"orvex", "-r", "-s", folder.string()}), 1);
    EXPECT_EQ(s.errors(), "Cannot open \"" + folder.string() + "\". The file has been moved or deleted.\n");
    EXPECT_EQ(TagValue(ReadFileOrientation(folder / "inside.jpg")), 6);
}

// The program itself, without a display: a damaged photo gives exit status 1
// and the reason on stderr, and the photo is unchanged.
ProcessResult RunOrvex(const std::vector<std::string>& args, const fs::path& scratch) {
    return RunOrvexHeadless(args, scratch / "config");
}

TEST(DamagedFiles, ProgramWithoutDisplayReportsAndKeepsPhoto) {
    if (!fs::exists(OrvexExe())) GTEST_SKIP() << "the orvex program is not built";
    HangGuard guard;
    TempDir scratch, photos;
    for (const auto& c : GeneratedCases()) {
        if (c.name != "png-renamed.jpg" && c.name != "zero-length.jpg" && c.name != "app1-length-past-end.jpg")
            continue;
        SCOPED_TRACE(c.name);
        const fs::path file = photos / c.name;
        WriteFileBytes(file, c.bytes);
        const ProcessResult r = RunOrvex({"-r", "-s", file.string()}, scratch.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("Unable to rotate the image"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(file), c.bytes);
    }
}

}  // namespace
}  // namespace orvex::test
