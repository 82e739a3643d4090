#include "support/fixtures.h"
#include "core/text/language_folders.h"

#include <algorithm>
#include <map>

using namespace orvex;
using namespace orvex::test;

namespace {

// The two places a program finds its language files, built in a temporary folder.
struct Layout {
    TempDir root;
    fs::path buildExe() const { return root / "build"; }  // build/orvex, build/lang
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
        {"", l.installedExe(), ""},  // no choice: English
        {built, l.installedExe(), built},  // still there: kept
        {gone, l.installedExe(), (l.installedLang() / "Deutsch.lng").string()},  // moved: found by name
        {gone, l.buildExe(), gone},  // nowhere: unchanged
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

namespace {

void WriteFileText(const fs::path& file, const std::string& text) {
    WriteFileBytes(file, Bytes(text.begin(), text.end()));
}

// The environment of a first start: the variables named, nothing else.
EnvironmentReader Env(std::map<std::string, std::string> vars) {
    return [vars](const char* name) {
        const auto it = vars.find(name);
        return it == vars.end() ? std::string() : it->second;
    };
}

}  // namespace

// The shipped files, each serving the locales its [Language] section names.
TEST(LanguageFileForLocale, TheShippedFileThatServesTheDesktopsLocale) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "lang")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    struct Case {
        std::map<std::string, std::string> env;
        std::string expected;  // file name; "" for none (English by the old rule)
    } cases[] = {
        {{{"LANG", "fr_FR.UTF-8"}}, "Français.lng"},
        {{{"LANG", "fr_CA.UTF-8"}}, "Français.lng"},  // another territory of the language
        {{{"LANG", "pt_BR.UTF-8"}}, "Português (Brasil).lng"},
        {{{"LANG", "pt_PT.UTF-8"}}, "Português (Brasil).lng"},  // the file serves all of Portuguese too
        {{{"LANG", "zh_CN.UTF-8"}}, "简体中文.lng"},
        {{{"LANG", "zh_TW.UTF-8"}}, ""},  // traditional script: no file serves it
        {{{"LANG", "ja"}}, "日本語.lng"},  // a language part only
        {{{"LANG", "cs_CZ.UTF-8@euro"}}, "Čeština.lng"},
        {{{"LANG", "sv_SE.UTF-8"}}, ""},  // no file serves Swedish
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "Русский.lng"},  // messages over LANG
        {{{"LC_ALL", "es_ES.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, "Español.lng"},
        {{{"LANGUAGE", "sv:nl:de"}, {"LANG", "sv_SE.UTF-8"}}, "Nederlands.lng"},  // first served of the list
        {{{"LANGUAGE", "en_GB"}, {"LANG", "de_DE.UTF-8"}}, "English.lng"},
        {{{"LANGUAGE", "it"}, {"LANG", "C.UTF-8"}}, ""},  // the C locale ignores LANGUAGE
        {{{"LANG", "POSIX"}}, ""},
        {{}, ""},
        {{{"LANG", "../../etc/passwd"}}, ""},
    };
    for (const Case& c : cases) {
        const std::string chosen = LanguageFileForLocale(files, Env(c.env));
        EXPECT_EQ(c.expected, chosen.empty() ? "" : fs::path(chosen).filename().string())
            << (c.env.count("LANG") ? c.env.at("LANG") : std::string("(no LANG)"));
    }
}

// A file without a [Language] section still works, but serves no locale; one
// that cannot be read is passed over.
TEST(LanguageFileForLocale, FilesThatSayNothingServeNobody) {
    TempDir dir;
    WriteFileText(dir / "Old.lng", "[Translations]\nFormExif.Caption=EXIF\n[Messages]\nCancel=Annuler\n");
    WriteFileText(dir / "Breton.lng", "[Language]\nLocale = br, br_FR\n[Messages]\n");
    const std::vector<fs::path> files = {dir / "Old.lng", dir / "Breton.lng", dir / "Missing.lng"};
    EXPECT_EQ("", LanguageFileForLocale(files, Env({{"LANG", "fr_FR.UTF-8"}})));
    EXPECT_EQ((dir / "Breton.lng").string(), LanguageFileForLocale(files, Env({{"LANG", "br_FR.UTF-8"}})));
    EXPECT_EQ((std::vector<std::string>{"br", "br_FR"}), LanguageFileLocales(dir / "Breton.lng"));
    EXPECT_TRUE(LanguageFileLocales(dir / "Old.lng").empty());
}

// A run without a window and without a stored choice speaks the locale's
// language; a stored choice wins over the locale.
TEST(LanguageFileToUse, StoredChoiceOrTheLocalesFile) {
    Layout l;
    WriteFileText(l.buildExe() / "lang" / "English.lng", "[Language]\nLocale=en\n");
    WriteFileText(l.buildExe() / "lang" / "Deutsch.lng", "[Language]\nLocale=de\n");
    const auto german = Env({{"LANG", "de_AT.UTF-8"}});
    EXPECT_EQ((l.buildExe() / "lang" / "Deutsch.lng").string(), LanguageFileToUse("", l.buildExe(), german));
    const std::string english = (l.buildExe() / "lang" / "English.lng").string();
    EXPECT_EQ(english, LanguageFileToUse(english, l.buildExe(), german));
    EXPECT_EQ("", LanguageFileToUse("", l.buildExe(), Env({{"LANG", "fi_FI.UTF-8"}})));
}
