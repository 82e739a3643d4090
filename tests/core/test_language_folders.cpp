#include "fixtures.h"
#include "language_folders.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// The two places a program finds its language files, built in a temporary folder.
struct Layout {
    TempDir root;
    fs::path buildExe() const { return root / "build"; }            // build/orvex, build/lang
    fs::path installedExe() const { return root / "usr" / "bin"; }  // usr/bin/orvex, usr/share/orvex/lang
    fs::path installedLang() const { return root / "usr" / "share" / "orvex" / "lang"; }
    Layout() {
        fs::create_directories(buildExe() / "lang");
        fs::create_directories(installedExe());
        fs::create_directories(installedLang());
        WriteFileBytes(buildExe() / "lang" / "English.lng", {'x'});
        WriteFileBytes(installedLang() / "Deutsch.lng", {'x'});
    }
};

TEST(LanguageFolders, BuildTreeFirstThenTheInstalledDataFolder) {
    Layout l;
    EXPECT_EQ(std::vector<fs::path>{l.buildExe() / "lang"}, LanguageFolders(l.buildExe()));
    EXPECT_EQ(std::vector<fs::path>{l.installedLang()}, LanguageFolders(l.installedExe()));

    // Both present: the folder beside the executable wins, the data folder follows.
    fs::create_directories(l.installedExe() / "lang");
    EXPECT_EQ((std::vector<fs::path>{l.installedExe() / "lang", l.installedLang()}), LanguageFolders(l.installedExe()));

    // A file named "lang" is no folder; an unknown executable folder has none.
    WriteFileBytes(l.root / "lang", {'x'});
    EXPECT_TRUE(LanguageFolders(l.root.path()).empty());
    EXPECT_TRUE(LanguageFolders({}).empty());
}

TEST(ResolveLanguageFile, StoredFileOrTheSameNameInTheLanguageFolders) {
    Layout l;
    const std::string built = (l.buildExe() / "lang" / "English.lng").string();
    const std::string gone = (l.root / "removed" / "lang" / "Deutsch.lng").string();
    struct Case {
        std::string stored;
        fs::path exeDir;
        std::string expected;
    } cases[] = {
        {"", l.installedExe(), ""},                                               // no choice: English
        {built, l.installedExe(), built},                                        // still there: kept
        {gone, l.installedExe(), (l.installedLang() / "Deutsch.lng").string()},  // moved: found by name
        {gone, l.buildExe(), gone},                                              // nowhere: unchanged
        {(l.root / "removed" / "Français.lng").string(), l.installedExe(),
         (l.root / "removed" / "Français.lng").string()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, ResolveLanguageFile(c.stored, c.exeDir)) << c.stored;
}

TEST(ExecutableFolder, IsTheFolderOfThisTest) {
    const fs::path folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(folder / "test_language_folders"));
}

}  // namespace
