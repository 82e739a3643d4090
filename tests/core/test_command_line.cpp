/*
 * Tests the command-line front end both in process and as the real executable. In process,
 * RunCommandLine runs with scripted prompts and an in-memory settings store; these tests check how
 * switches are read, which transform they choose, argument validation with its exact messages, how
 * those messages are translated, and the console prompts. The executable tests run the program
 * headless in a child process, with its own config home and environment. They follow the work to
 * the photo on disk: exit statuses, stderr text, stored backup and timestamp settings, falling
 * back to the console when a display does not answer, a file size limit, two folder runs at once,
 * and the language each message is said in.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <optional>
#include <thread>

#include "cli/command_line.h"
#include "cli/console_prompts.h"
#include "core/jpeg/exif_reader.h"
#include "core/base/version.h"
#include "core/files/folder_scan.h"
#include "support/fixtures.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"

extern char** environ;

using namespace orvex;
using orvex::test::TempDir;

namespace {

// Tests compare this text word for word with what is shown or written to stderr.
const std::string kInvalid = "Invalid command line parameters (should be orvex -[r|l|u|v|h] [-s] filename)";
// The path goes between double quotes as it is; the "Invalid folder" message covers the folder
// switches.
std::string InvalidFolder(const std::string& p) { return "Cannot open \"" + p + "\". Invalid folder."; }
// With no path argument at all this reads Cannot open "", as the table rows show.
std::string FileMissing(const std::string& p) {
    return "Cannot open \"" + p + "\". The file has been moved or deleted.";
}

// The exit status and every prompt shown during the run, in order.
struct Run {
    int status;
    std::vector<ScriptedPrompts::Shown> shown;
};

// Puts "orvex" in as argument 0, so callers pass only what follows it. Every progress object the
// host makes shares the one State.
Run RunWith(const std::vector<std::string>& arguments, MemorySettingsBackend& backend) {
    ScriptedPrompts prompts;
    SettingsStore store(backend);
    std::vector<std::string> args{"orvex"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ScriptedProgress::State progress;
    Host host{prompts, store, [&] { return std::make_unique<ScriptedProgress>(progress); }};
    const int status = RunCommandLine(args, host);
    return {status, prompts.shown};
}

// A fresh backend holds no stored language or other setting, so the run sees defaults.
Run RunWith(const std::vector<std::string>& arguments) {
    MemorySettingsBackend backend;
    return RunWith(arguments, backend);
}

// Matches the invalid-parameters text and every "Cannot open" message, which covers InvalidFolder
// and FileMissing alike. A row that passes validation must show neither.
bool IsValidationMessage(const std::string& text) { return text == kInvalid || text.starts_with("Cannot open \""); }

}  // namespace

// The table holds these rules: the switch character is one "-" or "/"; the name must match in
// full, in any case, so "-auto" is not "autosub"; a trailing blank makes a different argument; "-"
// alone matches the empty name, while an empty argument matches nothing.
TEST(SwitchTest, Table) {
    struct Case {
        std::vector<std::string> args;  // after the executable
        const char* name;
        bool present;
    };
    const std::vector<Case> cases = {
        {{"-r"}, "r", true},
        {{"-R"}, "r", true},
        {{"/r"}, "r", true},
        {{"photo.jpg", "/R"}, "r", true},  // position does not matter
        {{"r"}, "r", false},  // no switch character
        {{"\\r"}, "r", false},
        {{"--r"}, "r", false},
        {{"-r "}, "r", false},
        {{"-autosub"}, "auto", false},
        {{"-auto"}, "autosub", false},
        {{"-AutoSub"}, "autosub", true},
        {{"-OpenLastFolder"}, "openlastfolder", true},
        {{"-"}, "", true},
        {{""}, "", false},
        {{}, "r", false},
    };
    for (const auto& c : cases) {
        // Argument 0 is "-r" here, so the empty-arguments row for "r" shows that argument 0 is
        // skipped even when it looks like the switch.
        std::vector<std::string> args{"-r"};  // argument 0 is the executable and never counts
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(SwitchPresent(args, c.name), c.present) << c.name << " in " << ::testing::PrintToString(c.args);
    }
}

// Windowed mode needs either nothing after argument 0 or the openlastfolder switch anywhere, even
// among file switches. The bare word without a switch character does not count.
TEST(WindowedMode, NoArgumentsOrOpenLastFolder) {
    EXPECT_TRUE(WantsWindowedMode({"orvex"}));
    EXPECT_TRUE(WantsWindowedMode({"orvex", "/openlastfolder"}));
    EXPECT_TRUE(WantsWindowedMode({"orvex", "-r", "-s", "x.jpg", "extra", "-OPENLASTFOLDER"}));
    EXPECT_FALSE(WantsWindowedMode({"orvex", "photo.jpg"}));
    EXPECT_FALSE(WantsWindowedMode({"orvex", "openlastfolder"}));
}

// Codes: r 1, u 2, l 3, v 4, h 5, none 0. When switches are combined, r beats h and l, and u beats
// v. "-s" alone picks no transform.
TEST(CommandLine, TransformCodes) {
    const std::vector<std::pair<std::vector<std::string>, uint16_t>> cases = {
        {{"orvex", "-r", "p"}, 1},       {{"orvex", "-l", "p"}, 3},       {{"orvex", "-u", "p"}, 2},
        {{"orvex", "-v", "p"}, 4},       {{"orvex", "-h", "p"}, 5},       {{"orvex", "/H", "p"}, 5},
        {{"orvex", "-h", "-r", "p"}, 1},  // "r" wins whatever the order
        {{"orvex", "-r", "-l", "p"}, 1}, {{"orvex", "-v", "-u", "p"}, 2}, {{"orvex", "-x", "p"}, 0},
        {{"orvex", "-s", "p"}, 0},
    };
    for (const auto& [args, code] : cases)
        EXPECT_EQ(CodeOf(TransformFromSwitches(args)), code) << ::testing::PrintToString(args);
}

// Each row: the arguments, and either the validation message shown (word for
// word, exit status 1) or that validation passed and the work was handed on.
TEST(CommandLine, ArgumentTable) {
    // The photo is a real JPEG, so a row that passes validation can also finish its work. The
    // folder name holds a blank.
    TempDir dir;
    const std::string photo = (dir / "photo.jpg").string();
    const std::string folder = (dir / "Trip 2024").string();
    const std::string missing = (dir / "missing.jpg").string();
    orvex::test::WriteFileBytes(photo, orvex::test::MakeJpeg({}));
    std::filesystem::create_directory(folder);

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> message;  // nullopt: validation passed, the work was done
    };
    // The path's position follows from the rows: it is argument 3 when "-s" is anywhere, otherwise
    // argument 2. So "-r photo -s" checks "-s", and "-auto -r folder" checks "-r". A lone
    // argument, more than three, or no transform or folder switch gives kInvalid. A folder switch
    // outranks a transform switch.
    const std::vector<Case> cases = {
        {{photo}, kInvalid},  // a file dropped on the executable
        {{"-r", "-s", photo, "extra"}, kInvalid},  // four arguments
        {{"-r", "-s", "-l", photo, "x"}, kInvalid},
        {{"-x", photo}, kInvalid},  // no transform switch
        {{"-s", photo}, kInvalid},
        {{"-r", photo}, std::nullopt},
        {{"-R", photo}, std::nullopt},
        {{"/r", photo}, std::nullopt},
        {{"-r", "-s", photo}, std::nullopt},
        {{"-s", "-r", photo}, std::nullopt},
        {{"-r", "-l", photo}, FileMissing("-l")},  // "r" wins, and the path is argument 2
        {{"-r", photo, "-s"}, FileMissing("-s")},  // the path is argument 3
        {{"-r", missing}, FileMissing(missing)},
        {{"-r", folder}, FileMissing(folder)},  // a folder is no file
        {{"-r", "-s"}, FileMissing("")},  // no argument 3 at all
        {{"-auto", folder}, std::nullopt},
        {{"-autosub", folder}, std::nullopt},
        {{"/AUTO", "-s", folder}, std::nullopt},
        {{"-auto", "-r", folder}, InvalidFolder("-r")},  // folder mode wins; argument 2 is -r
        {{"-auto", photo}, InvalidFolder(photo)},
        {{"-autosub", missing}, InvalidFolder(missing)},
        {{"-auto", "-s"}, InvalidFolder("")},
    };
    for (const auto& c : cases) {
        const auto run = RunWith(c.args);
        const auto where = ::testing::PrintToString(c.args);
        // A refused row must show exactly one error message, with an empty caption and exit status
        // 1.
        if (c.message) {
            ASSERT_EQ(run.shown.size(), 1u) << where;
            EXPECT_EQ(run.shown[0].kind, "message") << where;
            EXPECT_EQ(run.shown[0].caption, "") << where;
            EXPECT_EQ(run.shown[0].icon, MessageIcon::Error) << where;
            EXPECT_EQ(run.shown[0].text, *c.message) << where;
            EXPECT_EQ(run.status, 1) << where;
        } else {
            // Other prompts may appear while the work is done; none of them may be a validation
            // message.
            for (const auto& s : run.shown)
                EXPECT_FALSE(IsValidationMessage(s.text)) << where << ": [" << s.text << "]";
            EXPECT_EQ(run.status, 0) << where;
        }
    }
}

TEST(CommandLine, MessagesAreTranslatedThenFormatted) {
    TempDir dir;
    const auto lang = dir / "Deutsch.lng";
    // Each line maps the English text, with its %s, to a translation. The second translation has
    // two %s where the English has one, so it is not used and the English text appears instead.
    std::ofstream(lang) << "[Messages]\n"
                           "Cannot open \"%s\". The file has been moved or deleted.=\"%s\" fehlt.\n"
                           "Cannot open \"%s\". Invalid folder.=%s%s kaputt\n";  // wrong placeholders: not used
    MemorySettingsBackend backend;
    // The stored Language setting names the file, and both runs below use this backend.
    SettingsStore(backend).writeString("Main", "Language", lang.string());
    // A path holding "%s" is inserted as it is.
    auto run = RunWith({"-r", "/no/%s/photo.jpg"}, backend);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown[0].text, "\"/no/%s/photo.jpg\" fehlt.");
    run = RunWith({"-auto", "/no/folder"}, backend);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown[0].text, InvalidFolder("/no/folder"));
}

TEST(CommandLine, UnreadableLanguageFileIsReportedNotFatal) {
    // The permissions set below do not stop root from reading, so the test would prove nothing as
    // root.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const auto lang = dir / "Locked.lng";
    std::ofstream(lang) << "[Messages]\n";
    std::filesystem::permissions(lang, std::filesystem::perms::none);
    MemorySettingsBackend backend;
    SettingsStore(backend).writeString("Main", "Language", lang.string());
    // With the language file unreadable, the single message shown names that file and the exit
    // status is still 1; the run goes on rather than failing on the file.
    const auto run = RunWith({"-x", "photo.jpg"}, backend);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_NE(run.shown[0].text.find("Locked.lng"), std::string::npos);
    EXPECT_EQ(run.status, 1);
}

// ---- the console side of the seam ----

TEST(ConsolePrompts, MessagesAndQuestions) {
    struct Case {
        bool interactive;
        const char* input;
        bool answer;
    };
    // "y" and "yes" in any case accept. An empty line, "n", end of input or any other word such as
    // "yep" declines. Without a terminal the question is declined without reading input.
    const std::vector<Case> cases = {
        {true, "y\n", true}, {true, "YES\n", true},  {true, "\n", false},   {true, "n\n", false},
        {true, "", false},   {true, "yep\n", false}, {false, "y\n", false},  // no terminal: declined without reading
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream err;
        ConsolePrompts prompts(in, err, c.interactive);
        EXPECT_EQ(prompts.askYesNo("", "Image \"a.jpg\" is read-only. Do you want to rotate it anyway?"), c.answer)
            << c.input;
        // The question always goes to the error stream, and it mentions "-s" only when there is no
        // terminal to answer at.
        EXPECT_NE(err.str().find("Image \"a.jpg\" is read-only."), std::string::npos);
        EXPECT_EQ(err.str().find("-s") != std::string::npos, !c.interactive) << err.str();
    }
    std::istringstream in;
    std::ostringstream err;
    ConsolePrompts prompts(in, err, false);
    // A message goes out as its text and a newline with nothing added. With no terminal, confirm
    // and cropWarning both decline.
    prompts.showMessage("", "Unable to rotate the image", MessageIcon::Error);
    EXPECT_EQ(err.str(), "Unable to rotate the image\n");
    EXPECT_FALSE(prompts.confirm("Orvex", "Would you like to transform them now?", "x").yes);
    EXPECT_FALSE(prompts.cropWarning("Orvex", "crop?", "Don't ask again").ok);
}

// ---- the real executable without a display ----

// Runs the program headless with its settings in configHome.
orvex::test::ProcessResult RunOrvex(const std::vector<std::string>& arguments,
                                    const std::filesystem::path& configHome) {
    // Every executable test starts the program through this, with no display and its settings
    // under configHome.
    return orvex::test::RunOrvexHeadless(arguments, configHome);
}

TEST(Executable, HeadlessMessagesAndExitStatus) {
    TempDir dir;
    TempDir config;
    // These files hold only "x", so runs on them can fail after validation. Passing rows therefore
    // check only that no validation message appears.
    const std::string blanks = (dir / "photo with blanks.jpg").string();
    const std::string accents = (dir / "Bäume und Flüsse.jpg").string();
    const std::string dashFolder = (dir / "-Urlaub").string();
    std::ofstream(blanks) << "x";
    std::ofstream(accents) << "x";
    std::filesystem::create_directory(dashFolder);
    const std::string fifo = (dir / "pipe.jpg").string();
    // A named pipe exists but is not a regular file, so it must get the "not a regular file"
    // message, as /dev/null does.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> message;  // expected on stderr; nullopt: validation passed
    };
    // The path is taken by its position, so "-Bild.jpg" with its leading "-" is checked as a path,
    // and a folder named "-Urlaub" passes.
    const std::vector<Case> cases = {
        {{"-x", "photo.jpg"}, kInvalid},
        {{"photo.jpg"}, kInvalid},
        {{"-r", (dir / "gone.jpg").string()}, FileMissing((dir / "gone.jpg").string())},
        {{"-r", "-s", (dir / "gone, too.jpg").string()}, FileMissing((dir / "gone, too.jpg").string())},
        {{"-l", "-Bild.jpg"}, FileMissing("-Bild.jpg")},  // a leading "-" in the path argument
        {{"-auto", (dir / "Nö").string()}, InvalidFolder((dir / "Nö").string())},
        {{"-r", fifo}, "Cannot open \"" + fifo + "\". It is not a regular file."},
        {{"-r", "/dev/null"}, "Cannot open \"/dev/null\". It is not a regular file."},
        {{"-u", blanks}, std::nullopt},
        {{"-v", "-s", accents}, std::nullopt},
        {{"-autosub", "-s", dashFolder}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = RunOrvex(c.args, config.path());
        const auto where = ::testing::PrintToString(c.args);
        if (c.message) {
            EXPECT_EQ(r.exitStatus, 1) << where;
            // The message and its newline may sit anywhere in stderr among other output.
            EXPECT_NE(r.err.find(*c.message + "\n"), std::string::npos) << where << "\nstderr: " << r.err;
        } else {
            EXPECT_EQ(r.err.find("Cannot open \""), std::string::npos) << where << "\nstderr: " << r.err;
            EXPECT_EQ(r.err.find(kInvalid), std::string::npos) << where << "\nstderr: " << r.err;
        }
    }
}

TEST(Executable, WindowedModeWithoutDisplayExplainsAndFails) {
    TempDir config;
    // With no arguments the program wants its window; headless it must exit 1 and say that a
    // display is needed.
    const auto r = RunOrvex({}, config.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
}

// The whole road from the command line to the photo on disk, headless, with
// the settings the window keeps in the user's config file.
TEST(Executable, FileRouteTransformsThePhotoWithTheStoredSettings) {
    namespace fs = std::filesystem;
    struct Case {
        std::vector<std::string> switches;
        const char* settings;  // the [Main] group of the config file
        uint32_t width, height;
        bool backup, timesKept;
    };
    // The generated photo is 64 x 48. "-r" and "-L" swap that to 48 x 64, while "-u" keeps it.
    // Setting keys match in any case, "yes" counts as true, and with no settings the time is kept
    // and no backup is made.
    const std::vector<Case> cases = {
        {{"-r"}, "", 48, 64, false, true},  // defaults: keep times, no backup
        {{"-s", "-u"}, "MakeBackup=1\nKeepTimestamp=0\n", 64, 48, true, false},
        {{"-L", "-s"}, "makebackup=0\nkeeptimestamp=yes\n", 48, 64, false, true},
    };
    for (const auto& c : cases) {
        TempDir dir, config;
        // The settings file goes where the run, given this config home, reads its stored settings.
        fs::create_directories(config / "Kelmara");
        std::ofstream(config / "Kelmara" / "Orvex.ini") << "[Main]\n" << c.settings;
        const fs::path photo = dir / "Ferien am See.jpg";
        orvex::test::WriteFileBytes(photo, orvex::test::MakeJpeg({}));
        // Setting the time 400 days back makes a kept time easy to tell from one the rewrite
        // leaves.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(photo, old);

        auto args = c.switches;
        args.push_back(photo.string());
        const auto r = RunOrvex(args, config.path());
        const auto where = ::testing::PrintToString(args);
        EXPECT_EQ(r.exitStatus, 0) << where << "\nstderr: " << r.err;
        const auto meta = ReadImageMetadata(photo);
        EXPECT_EQ(meta.width, c.width) << where;
        EXPECT_EQ(meta.height, c.height) << where;
        EXPECT_EQ(fs::exists(dir / "Ferien am See_BACKUP.jpg"), c.backup) << where;
        EXPECT_EQ(fs::last_write_time(photo) == old, c.timesKept) << where;
    }
}

TEST(Executable, FolderRouteExitStatus) {
    namespace fs = std::filesystem;
    TempDir dir, config;
    // Orientation 6 makes the run turn the pixels: afterwards turned.jpg reads orientation 1 and
    // is 48 wide.
    const auto exif6 = orvex::test::ExifBuilder().orientation(6).build();
    orvex::test::WriteFileBytes(dir / "turned.jpg", orvex::test::WithExif(orvex::test::MakeJpeg({}), exif6));
    fs::create_directory(dir / "sub");
    orvex::test::WriteFileBytes(dir / "sub" / "deep.jpg", orvex::test::WithExif(orvex::test::MakeJpeg({}), exif6));

    auto r = RunOrvex({"-auto", "-s", dir.path().string()}, config.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(TagValue(ReadFileOrientation(dir / "turned.jpg")), 1);
    EXPECT_EQ(ReadImageMetadata(dir / "turned.jpg").width, 48u);
    EXPECT_EQ(TagValue(ReadFileOrientation(dir / "sub" / "deep.jpg")), 6);  // -auto: this folder only

    // A photo that cannot be transformed: its message, and exit status 1.
    orvex::test::Bytes broken = orvex::test::WithExif(orvex::test::MakeJpeg({}), exif6);
    // Cut in half, the photo cannot be transformed. "-autosub" still turns deep.jpg in the
    // subfolder, but exits 1, names the broken file and leaves it byte for byte as it was.
    broken.resize(broken.size() / 2);
    orvex::test::WriteFileBytes(dir / "sub" / "broken.jpg", broken);
    r = RunOrvex({"-autosub", "-s", dir.path().string()}, config.path());
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("broken.jpg"), std::string::npos) << r.err;
    EXPECT_EQ(TagValue(ReadFileOrientation(dir / "sub" / "deep.jpg")), 1);
    EXPECT_EQ(orvex::test::ReadFileBytes(dir / "sub" / "broken.jpg"), broken);
}

// A display that takes the connection and never answers (a forwarded display
// whose far end is gone): the command line goes on on the console instead of
// the program aborting, with every display form that reaches it.
TEST(Executable, ADisplayThatDoesNotAnswerFallsBackToTheConsole) {
    namespace fs = std::filesystem;
    int listener = -1, number = -1;
    // X display n listens on TCP port 6000 + n, so binding loopback port 6000 + n makes a display
    // numbered n. The socket listens but never accepts or replies, so a client's connection is
    // taken and then hangs unanswered.
    for (int n = 90; n < 140 && listener < 0; ++n) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 16) == 0) {
            number = n;
        } else {
            ::close(listener);
            listener = -1;
        }
    }
    if (listener < 0) GTEST_SKIP() << "no free port for a display";
    const std::string num = std::to_string(number);
    // Three ways of naming the same display: host and display with a screen, a numeric address,
    // and an explicit tcp/ prefix.
    for (const std::string& display : {"localhost:" + num + ".0", "127.0.0.1:" + num, "tcp/localhost:" + num}) {
        SCOPED_TRACE(display);
        TempDir dir, config;
        const auto exif6 = orvex::test::ExifBuilder().orientation(6).build();
        orvex::test::WriteFileBytes(dir / "turned.jpg", orvex::test::WithExif(orvex::test::MakeJpeg({}), exif6));
        const auto r = orvex::test::RunOrvexWithEnvironment({"-auto", "-s", dir.path().string()}, config.path(),
                                                            {"DISPLAY=" + display});
        // Exit 0 with the photo upright shows that the folder run went on at the console.
        EXPECT_EQ(0, r.exitStatus) << r.err;
        EXPECT_EQ(1, TagValue(ReadFileOrientation(dir / "turned.jpg")));
    }
    ::close(listener);
}

// A file size limit must not end the program: the photo is left as it was and
// the reason is reported (here the photo has a second link, so it is written in place).
TEST(Executable, AFileSizeLimitIsReportedNotFatal) {
    namespace fs = std::filesystem;
    TempDir dir, config, state;
    const auto exif6 = orvex::test::ExifBuilder().orientation(6).build();
    const orvex::test::Bytes photo = orvex::test::WithExif(orvex::test::MakeJpeg({.width = 256, .height = 192}), exif6);
    orvex::test::WriteFileBytes(dir / "p.jpg", photo);
    fs::create_hard_link(dir / "p.jpg", dir / "p-link.jpg");
    // The limit is set only in a forked child, so it binds the child and the program it starts,
    // never the test runner. By default, going past RLIMIT_FSIZE sends SIGXFSZ, which ends a
    // process that does not handle it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A limit of only 16 bytes above the photo's size leaves no room to write the turned photo
        // in full.
        rlimit rl{photo.size() + 16, photo.size() + 16};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        const auto r = orvex::test::RunOrvexWithEnvironment({"-r", "-s", (dir / "p.jpg").string()}, config.path(),
                                                            {"XDG_STATE_HOME=" + state.path().string()});
        const bool reported = r.err.find("too large") != std::string::npos;
        ::_exit(r.exitStatus == 1 && reported ? 0 : r.exitStatus == 1 ? 2 : 3);
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(0, WEXITSTATUS(ws)) << "2: no reason given; 3: not exit status 1 (killed by the limit)";
    // A failed write must leave the photo exactly as it was.
    EXPECT_EQ(photo, orvex::test::ReadFileBytes(dir / "p.jpg"));
}

// Two automatic runs on one folder at once (a scheduled one and a click in a
// file manager): both succeed, and every photo ends upright, turned exactly
// once -- byte for byte what a single run makes of it.
TEST(Executable, TwoAutomaticRunsAtOnceTurnEveryPhotoOnce) {
    namespace fs = std::filesystem;
    using namespace orvex::test;
    constexpr int kPhotos = 20;
    constexpr int kTrials = 3;
    // Stored orientations go 6, 8, 3 in turn across the 20 photos, so every turn the run makes is
    // covered.
    const uint16_t stored[] = {6, 8, 3};
    auto fill = [&](const fs::path& folder) {
        for (int i = 0; i < kPhotos; ++i)
            WriteFileBytes(folder / ("p" + std::to_string(i) + ".jpg"),
                           WithExif(MakeJpeg({.width = 256, .height = 192, .seed = unsigned(100 + i)}),
                                    ExifBuilder().orientation(stored[i % 3]).build()));
    };
    // One run alone on its own copy gives the reference bytes. Every run shares the one state
    // home, while each concurrent run has its own config home.
    TempDir single, config, state;
    const std::vector<std::string> env{"XDG_STATE_HOME=" + state.path().string()};
    fill(single.path());
    ASSERT_EQ(0, RunOrvexWithEnvironment({"-auto", "-s", single.path().string()}, config.path(), env).exitStatus);

    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir dir, configA, configB;
        fill(dir.path());
        ProcessResult a, b;
        // The second run goes on a thread while this thread makes the first, both on the same
        // folder.
        std::thread other([&] {
            b = RunOrvexWithEnvironment({"-auto", "-s", dir.path().string()}, configB.path(), env);
        });
        a = RunOrvexWithEnvironment({"-auto", "-s", dir.path().string()}, configA.path(), env);
        other.join();
        EXPECT_EQ(0, a.exitStatus) << a.err;
        EXPECT_EQ(0, b.exitStatus) << b.err;
        for (int i = 0; i < kPhotos; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            EXPECT_EQ(1, TagValue(ReadFileOrientation(dir / name))) << name;
            // A photo turned twice or not at all would differ from the single run's bytes even if
            // its orientation tag read 1.
            EXPECT_TRUE(ReadFileBytes(single / name) == ReadFileBytes(dir / name))
                << name << " turned twice or not at all";
        }
    }
}

// --help and --version, as every command-line program answers them: on standard
// output, exit status 0, the program named as it is called here, in the chosen language.
TEST(CommandLine, HelpAndVersion) {
    // The empty name leaves the language unset, so output is in English.
    for (const char* language : {"", "Deutsch.lng"}) {
        orvex::ScriptedHost h;
        if (*language)
            h.settings.writeString("Main", "Language",
                                   (std::filesystem::path(ORVEX_SOURCE_DIR) / "lang" / language).string());
        for (const std::string arg : {"--help", "--version"}) {
            SCOPED_TRACE(arg + " " + language);
            std::ostringstream out;
            // Help and version go to standard output, so cout is sent to the string for the call
            // and put back straight after. No prompt may be shown.
            std::streambuf* old = std::cout.rdbuf(out.rdbuf());
            const int status = orvex::RunCommandLine({"orvex", arg}, h.host);
            std::cout.rdbuf(old);
            EXPECT_EQ(0, status);
            EXPECT_TRUE(h.prompts.shown.empty());
            if (arg == "--version") {
                EXPECT_EQ("Orvex " + orvex::GetAppVersion() + "\n", out.str());
            } else {
                // The help names the program as it is called here, with no ".exe", and opens with
                // "Usage:", or "Aufruf:" in German, at the very first character.
                EXPECT_NE(std::string::npos, out.str().find("orvex -auto|-autosub [-s] ")) << out.str();
                EXPECT_EQ(std::string::npos, out.str().find("orvex.exe"));
                EXPECT_EQ(0u, out.str().find(*language ? "Aufruf:" : "Usage:")) << out.str();
            }
        }
    }
}

// A refusal and its reason in the language of the run: the one stored by the
// window, or at the first start the desktop's; English when no file serves it.
TEST(Executable, ARefusalAndItsReasonSpeakTheStoredOrTheDesktopsLanguage) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path photo = dir / "x.jpg";
    // The file exists and is regular but holds text, so the run passes validation and is refused
    // as not a JPEG file.
    std::ofstream(photo) << "not a photo at all";
    const std::string german = (fs::path(ORVEX_SOURCE_DIR) / "lang" / "Deutsch.lng").string();
    struct Case {
        std::string storedLanguage;  // "" for a first start
        std::vector<std::string> environment;
        std::string expected;
    } cases[] = {
        {german, {"LANG=fr_FR.UTF-8"}, "Das Bild kann nicht gedreht werden: x.jpg (keine JPEG-Datei)"},
        {"", {"LANG=fr_FR.UTF-8"}, "Impossible de faire pivoter l'image: x.jpg (ce n'est pas un fichier JPEG)"},
        {"", {"LANG=ja"}, "画像を回転できません: x.jpg (JPEG ファイルではありません)"},
        {"", {"LANGUAGE=sv:pl", "LANG=sv_SE.UTF-8"}, "Nie można obrócić obrazu: x.jpg (to nie jest plik JPEG)"},
        {"", {"LANG=sv_SE.UTF-8"}, "Unable to rotate the image: x.jpg (not a JPEG file)"},
    };
    for (const Case& c : cases) {
        TempDir config;
        // The settings file is written only for a stored language; an empty config home stands for
        // a first start.
        if (!c.storedLanguage.empty()) {
            fs::create_directories(config / "Kelmara");
            std::ofstream(config / "Kelmara" / "Orvex.ini") << "[Main]\nLanguage=" << c.storedLanguage << "\n";
        }
        const auto r = orvex::test::RunOrvexWithEnvironment({"-r", "-s", photo.string()}, config.path(), c.environment);
        EXPECT_EQ(r.exitStatus, 1) << c.expected;
        EXPECT_NE(r.err.find(c.expected + "\n"), std::string::npos) << "stderr: " << r.err;
    }
}

// Said before any window exists, in the language the window would speak.
TEST(Executable, WithoutADisplayTheExplanationSpeaksTheDesktopsLanguage) {
    TempDir config;
    // No arguments means the window is wanted. Headless, the explanation comes in German from
    // LANG, with its own example command line.
    const auto r = orvex::test::RunOrvexWithEnvironment({}, config.path(), {"LANG=de_DE.UTF-8"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("Orvex braucht eine Anzeige"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("orvex -r foto.jpg"), std::string::npos) << r.err;
}

// The console's own words follow the language, and so does the yes it understands.
TEST(ConsolePrompts, TheQuestionAndItsAnswersInTheChosenLanguage) {
    // Each file sets the prompt's letters and the yes it takes. German accepts "j", "ja" and also
    // "y", while English does not take "j".
    const std::string lang = (std::filesystem::path(ORVEX_SOURCE_DIR) / "lang").string();
    struct Case {
        const char* file;
        const char* input;
        bool answer;
        const char* said;
    } cases[] = {
        {"Deutsch.lng", "j\n", true, "[j/N]"},  {"Deutsch.lng", "ja\n", true, "[j/N]"},
        {"Deutsch.lng", "y\n", true, "[j/N]"},  {"Deutsch.lng", "n\n", false, "[j/N]"},
        {"Français.lng", "o\n", true, "[o/N]"}, {"Français.lng", "oui\n", true, "[o/N]"},
        {"Polski.lng", "t\n", true, "[t/N]"},   {"日本語.lng", "y\n", true, "[y/N]"},
        {"English.lng", "j\n", false, "[y/N]"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream err;
        ConsolePrompts prompts(in, err, true);
        prompts.setLanguageFile(lang + "/" + c.file);
        EXPECT_EQ(prompts.askYesNo("", "?"), c.answer) << c.file << " " << c.input;
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
    }
    std::istringstream in;
    std::ostringstream err;
    // Without a terminal the notice that nobody can answer also follows the language file.
    ConsolePrompts prompts(in, err, false);
    prompts.setLanguageFile(lang + "/Deutsch.lng");
    EXPECT_FALSE(prompts.askYesNo("", "?"));
    EXPECT_NE(err.str().find("Kein Terminal zum Antworten"), std::string::npos) << err.str();
}
