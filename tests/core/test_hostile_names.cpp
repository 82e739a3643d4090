// File names and translations that try to be read as something else: names
// with line breaks, quotes, format directives, a leading "-", bytes that are
// not UTF-8, blanks; language files whose texts hold printf directives or
// placeholders that do not match. Photos are still transformed, names are
// shown exactly as they are, and no text is ever expanded twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/operations/auto_rotate.h"
#include "cli/command_line.h"
#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"
#include "core/host.h"
#include "core/text/language.h"
#include "core/text/message_format.h"
#include "core/operations/rotate_image.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"

extern char** environ;

namespace orvex::test {
namespace {

const std::vector<std::string>& HostileNames() {
    static const std::vector<std::string> names = {
        "line\nbreak.jpg",
        "carriage\rreturn.jpg",
        "quote\"d 'single' `back`.jpg",
        "%s%n%d.jpg",
        "%999999d %u %x %%.jpg",
        "100%.jpg",
        "-leading dash.jpg",
        "-r.jpg",
        "bad\xff\xfe utf8.jpg",
        "latin1 caf\xe9.jpg",
        " blanks around .jpg",
        "tab\there.jpg",
        "back\\slash.jpg",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xf0\x9f\x93\xb7.jpg",
    };
    return names;
}

std::vector<std::string> DiskNames() { return HostileNames(); }

// 64 x 48 pixels, 4:2:0, Orientation 6: turns cleanly and is a candidate of
// automatic rotation.
Bytes TurnedPhoto() {
    return WithExif(MakeJpeg({64, 48, Sampling::S420, false, 90, 5}), ExifBuilder(false).orientation(6).build());
}

struct Session : ScriptedHost {
    int run(std::vector<std::string> args) { return RunCommandLine(args, host); }
    std::vector<std::string> errors() const {
        std::vector<std::string> all;
        for (const auto& s : prompts.shown)
            if (s.kind == "message" && s.icon == MessageIcon::Error) all.push_back(s.text);
        return all;
    }
};

void ExpectTurnedUpright(const fs::path& file) {
    const ImageMetadata m = ReadImageMetadata(file);
    ASSERT_TRUE(m.readable);
    EXPECT_EQ(m.width, 48u);
    EXPECT_EQ(m.height, 64u);
    EXPECT_EQ(GetImageOrientation(m), OrientationAfterTurn(Orientation(6), Transform::Rotate90));
}

std::set<std::string> FolderNames(const fs::path& dir) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(HostileNames, CommandLineTransformsEachPhoto) {
    for (const auto& name : DiskNames()) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path file = dir / name;
        WriteFileBytes(file, TurnedPhoto());
        Session s;
        EXPECT_EQ(s.run({"orvex", "-r", "-s", file.string()}), 0);
        EXPECT_TRUE(s.prompts.shown.empty());
        ExpectTurnedUpright(file);
        EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{name});
    }
}

TEST(HostileNames, MessagesShowNamesLiterally) {
    for (const auto& name : DiskNames()) {
        SCOPED_TRACE(name);
        TempDir dir;
        // A photo cut short cannot be turned: the message names it as it is.
        const fs::path broken = dir / name;
        Bytes cut = TurnedPhoto();
        cut.resize(cut.size() / 2);
        WriteFileBytes(broken, cut);
        Session s;
        EXPECT_EQ(s.run({"orvex", "-r", "-s", broken.string()}), 1);
        ASSERT_EQ(s.errors().size(), 1u);
        EXPECT_EQ(s.errors()[0].rfind("Unable to rotate the image: " + name, 0), 0u) << s.errors()[0];
        EXPECT_EQ(ReadFileBytes(broken), cut);

        // A file that is not there, and a folder that is not there.
        const std::string missing = (dir / ("gone " + name)).string();
        Session t;
        EXPECT_EQ(t.run({"orvex", "-l", missing}), 1);
        ASSERT_EQ(t.errors().size(), 1u);
        EXPECT_EQ(t.errors()[0], "Cannot open \"" + missing + "\". The file has been moved or deleted.");
        Session u;
        EXPECT_EQ(u.run({"orvex", "-auto", missing}), 1);
        ASSERT_EQ(u.errors().size(), 1u);
        EXPECT_EQ(u.errors()[0], "Cannot open \"" + missing + "\". Invalid folder.");
    }
}

TEST(HostileNames, AutomaticRotationTurnsEveryPhotoAndListsFailuresLiterally) {
    TempDir dir;
    const fs::path good = dir / "good", bad = dir / "bad %s\n\"folder\"";
    fs::create_directories(good);
    fs::create_directories(bad);
    Bytes cut = TurnedPhoto();
    cut.resize(cut.size() / 2);
    for (const auto& name : DiskNames()) {
        WriteFileBytes(good / name, TurnedPhoto());
        WriteFileBytes(bad / name, cut);
    }

    Session s;
    s.prompts.confirmAnswers.push_back({true, false});
    EXPECT_EQ(s.run({"orvex", "-auto", good.string()}), 0);
    ASSERT_EQ(s.prompts.count("confirm"), 1u);
    EXPECT_NE(s.prompts.shown[0].text.find("Orvex has detected " + std::to_string(DiskNames().size()) + " images"),
              std::string::npos)
        << s.prompts.shown[0].text;
    for (const auto& name : DiskNames()) {
        SCOPED_TRACE(name);
        ExpectTurnedUpright(good / name);
    }

    Session t;
    EXPECT_EQ(t.run({"orvex", "-autosub", "-s", bad.string()}), 1);
    ASSERT_EQ(t.errors().size(), 1u);
    const std::string list = t.errors()[0];
    for (const auto& name : DiskNames()) {
        SCOPED_TRACE(name);
        EXPECT_NE(list.find("Unable to rotate the image: " + name), std::string::npos) << list;
        EXPECT_EQ(ReadFileBytes(bad / name), cut);
    }
    EXPECT_EQ(list.find("%n"), list.find("%s%n%d.jpg") + 2) << "a directive was expanded";
}

// A switch is told from a name by the whole argument: "-r.jpg" and
// "-leading dash.jpg" are names, never switches.
TEST(HostileNames, NamesThatLookLikeSwitches) {
    const std::vector<std::string> args = {"orvex", "-r.jpg", "-leading dash.jpg", "/s.jpg", "--r", "- r"};
    for (const char* sw : {"r", "s", "l", "auto"}) EXPECT_FALSE(SwitchPresent(args, sw)) << sw;
    EXPECT_FALSE(WantsWindowedMode({"orvex", "-openlastfolder.jpg"}));
}

// The program itself, run from the photo's folder with the bare name as its
// argument and no display: the photo is turned, and a failure prints the name
// on stderr exactly as it is.
ProcessResult RunOrvexIn(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& scratch) {
    return RunOrvexHeadless(args, scratch / "config", cwd);
}

TEST(HostileNames, ProgramWithoutDisplayTakesBareNames) {
    if (!fs::exists(OrvexExe())) GTEST_SKIP() << "the orvex program is not built";
    TempDir scratch, dir;
    Bytes cut = TurnedPhoto();
    cut.resize(cut.size() / 2);
    for (const auto& name : DiskNames()) {
        SCOPED_TRACE(name);
        WriteFileBytes(dir / name, TurnedPhoto());
        ProcessResult r = RunOrvexIn(dir.path(), {"-r", "-s", name}, scratch.path());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        ExpectTurnedUpright(dir / name);

        WriteFileBytes(dir / name, cut);
        r = RunOrvexIn(dir.path(), {"-s", "-r", name}, scratch.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("Unable to rotate the image: " + name), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir / name), cut);
        fs::remove(dir / name);
    }
}

// Translations holding printf directives or placeholders that differ from
// their English key: a differing one is not used, and a used one is filled
// by our own formatter, which expands nothing but "%s", "%u" and "%d".
TEST(HostileTexts, TranslationsWithFormatDirectives) {
    struct Case {
        std::string key, translation;
        bool used;
        std::vector<FormatArg> args;
        std::string shown;  // after formatting
    };
    const std::string folder = "Cannot open \"%s\". Invalid folder.";
    const std::string found = "%s has detected %u images that can be automatically transformed to normal orientation.";
    const std::vector<Case> cases = {
        {"Cancel", "%n%n%n", true, {}, "%n%n%n"},
        {"Unable to rotate the image", "%s%s%s", false, {}, "Unable to rotate the image"},
        {folder, "%999999d", false, {std::string("x")}, "Cannot open \"x\". Invalid folder."},
        {folder, "%s %s", false, {std::string("x")}, "Cannot open \"x\". Invalid folder."},
        {folder,
         "\"%s\" ist kein Ordner (100%% %n %x %)",
         true,
         {std::string("%s%n")},
         "\"%s%n\" ist kein Ordner (100% %n %x %)"},
        {found,
         "%u Bilder von %s",
         false,
         {std::string("Orvex"), int64_t{3}},
         "Orvex has detected 3 images that can be automatically transformed to normal orientation."},
        {found, "%s: %u", true, {std::string("Orvex"), int64_t{3}}, "Orvex: 3"},
        {found,
         "%s: %d",
         false,
         {std::string("Orvex"), int64_t{3}},
         "Orvex has detected 3 images that can be automatically transformed to normal orientation."},
        {"Version", "V\xff\xfe", true, {}, "V\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.translation);
        TempDir dir;
        WriteFileBytes(dir / "Hostile.lng", [&] {
            const std::string text = "[Messages]\n" + c.key + "=" + c.translation + "\n";
            return Bytes(text.begin(), text.end());
        }());
        Translator translator;
        translator.setLanguageFile((dir / "Hostile.lng").string());
        const std::string text = translator.translateUserMessage(c.key);
        if (c.used) EXPECT_NE(text, c.key);
        else EXPECT_EQ(text, c.key);
        EXPECT_EQ(FormatMessage(text, c.args), c.shown);
    }
}

// The same through the command line: a language file whose messages hold
// directives, and file names that hold them too.
TEST(HostileTexts, CommandLineWithHostileLanguageFileAndName) {
    TempDir dir;
    const std::string lng =
        "[Messages]\n"
        "Cannot open \"%s\". The file has been moved or deleted.=%s%s%n%999999d\n"
        "Cannot open \"%s\". Invalid folder.=Ordner \"%s\" fehlt %n %%\n"
        "Unable to rotate the image=%s %n Fehler\n"
        "%s has detected %u images that can be automatically transformed to normal orientation.=%u %s\n";
    WriteFileBytes(dir / "Hostile.lng", Bytes(lng.begin(), lng.end()));

    auto session = [&] {
        auto s = std::make_unique<Session>();
        s->settings.writeString(settings::kSection, settings::kLanguage, (dir / "Hostile.lng").string());
        return s;
    };
    const std::string missing = (dir / "%s%n.jpg").string();
    auto a = session();
    EXPECT_EQ(a->run({"orvex", "-r", missing}), 1);
    ASSERT_EQ(a->errors().size(), 1u);
    EXPECT_EQ(a->errors()[0], "Cannot open \"" + missing + "\". The file has been moved or deleted.");

    auto b = session();
    EXPECT_EQ(b->run({"orvex", "-auto", missing}), 1);
    ASSERT_EQ(b->errors().size(), 1u);
    EXPECT_EQ(b->errors()[0], "Ordner \"" + missing + "\" fehlt %n %");

    // The key has no placeholder and the translation has one: English it is.
    Bytes cut = TurnedPhoto();
    cut.resize(cut.size() / 2);
    WriteFileBytes(dir / "%d.jpg", cut);
    auto c = session();
    EXPECT_EQ(c->run({"orvex", "-s", "-r", (dir / "%d.jpg").string()}), 1);
    ASSERT_EQ(c->errors().size(), 1u);
    EXPECT_EQ(c->errors()[0].rfind("Unable to rotate the image: %d.jpg", 0), 0u) << c->errors()[0];

    // Placeholders swapped in the confirmation: the English question is asked.
    fs::create_directories(dir / "photos");
    WriteFileBytes(dir / "photos" / "%u.jpg", TurnedPhoto());
    auto d = session();
    EXPECT_EQ(d->run({"orvex", "-auto", (dir / "photos").string()}), 0);
    ASSERT_EQ(d->prompts.count("confirm"), 1u);
    EXPECT_EQ(d->prompts.shown[0].text.rfind("Orvex has detected 1 images", 0), 0u) << d->prompts.shown[0].text;
}

}  // namespace
}  // namespace orvex::test
