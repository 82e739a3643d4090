/*
 * Installs the built project with cmake --install into a fresh temporary prefix whose name holds
 * spaces, quotes, $ and %, then checks the installed tree. The checks cover file placement and
 * execute bits, icon sizes, the desktop and metainfo validators, language lookup, and the
 * file-manager helper, service menus and Thunar actions. RunProgram forks and execs each program
 * with DISPLAY and WAYLAND_DISPLAY removed, collecting stdout and stderr through one pipe. Each
 * Installed test gets its own root folder and its own install in SetUp.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/jpeg/exif_reader.h"
#include "support/fixtures.h"

using namespace orvex;
using namespace orvex::test;

// Used both to copy the parent's environment and to swap in the filtered one in the child.
extern char** environ;

namespace {

// The application id in the names of the desktop entry, metainfo and icon files.
constexpr const char* kAppId = "org.kelmara.Orvex";

struct Output {
    // Stays -1 when the pipe cannot be made; otherwise the exit code, or 128 plus the signal
    // number.
    int status = -1;
    std::string text;  // stdout and stderr together
};

// Runs a program (looked up in PATH) without a display, in cwd when given,
// with extra "NAME=value" settings in its environment.
Output RunProgram(std::vector<std::string> argv, const fs::path& cwd = {},
                  const std::vector<std::string>& extraEnv = {}) {
    // Display variables are dropped so programs run headless; extraEnv entries are appended after
    // the copied ones.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) continue;
        env.emplace_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    // In the child, stdin comes from /dev/null so a program that reads input sees end of file.
    // stdout and stderr share the pipe, so text keeps the order it was written in.
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        // 126 when chdir fails and 127 when exec fails, following shell convention.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        // execvp passes the current environ to the new program, so swapping it is how the filtered
        // set reaches the child.
        environ = e.data();
        execvp(a[0], a.data());
        _exit(127);
    }
    // The parent must close its write end, or the read loop would never see end of file.
    close(fds[1]);
    Output out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // For example, a child killed by SIGKILL (9) reports 137.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

bool OnPath(const std::string& program) {
    // The name arrives as $0 rather than being spliced into the script, so quotes in it cannot
    // change the command; command -v exits 0 only when it finds the name.
    return RunProgram({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Requires a regular file with both owner and other execute bits; group bits are not checked.
bool Executable(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) && (st.st_mode & S_IXOTH);
}

// An installation into a fresh prefix whose name a careless quote would break.
class Installed : public ::testing::Test {
protected:
    // The cmake command and build folder come from macros; a failed install stops the test with
    // cmake's output.
    void SetUp() override {
        prefix_ = root_ / "pre fix 'a' \"b\" $c %d";
        const Output r = RunProgram({ORVEX_CMAKE_COMMAND, "--install", ORVEX_BINARY_DIR, "--prefix", prefix_.string()});
        ASSERT_EQ(0, r.status) << r.text;
    }
    fs::path share() const { return prefix_ / "share"; }
    fs::path action() const { return share() / "orvex" / "orvex-action"; }

    TempDir root_;
    fs::path prefix_;
};

TEST_F(Installed, EveryFileInItsPlace) {
    EXPECT_TRUE(Executable(prefix_ / "bin" / "orvex"));
    for (const char* lang : {"English.lng", "Deutsch.lng"})
        EXPECT_TRUE(fs::is_regular_file(share() / "orvex" / "lang" / lang)) << lang;
    // Every language of the sources, whatever the letters of its name.
    for (const auto& entry : fs::directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "lang"))
        EXPECT_TRUE(fs::is_regular_file(share() / "orvex" / "lang" / entry.path().filename()))
            << entry.path().filename();
    EXPECT_TRUE(fs::is_regular_file(share() / "applications" / (std::string(kAppId) + ".desktop")));
    EXPECT_TRUE(fs::is_regular_file(share() / "metainfo" / (std::string(kAppId) + ".metainfo.xml")));
    EXPECT_TRUE(fs::is_regular_file(share() / "man" / "man1" / "orvex.1"));
    EXPECT_TRUE(fs::is_regular_file(share() / "orvex" / "thunar" / "uca.xml"));
    EXPECT_TRUE(Executable(action()));
    for (const char* menu : {"orvex-photos.desktop", "orvex-folders.desktop"})
        EXPECT_TRUE(Executable(share() / "kio" / "servicemenus" / menu)) << menu;  // Dolphin wants them executable
    int scripts = 0;
    for (const auto& e : fs::directory_iterator(share() / "orvex" / "nautilus-scripts" / "Orvex")) {
        EXPECT_TRUE(Executable(e.path())) << e.path();
        ++scripts;
    }
    // Every entry in the script folder must be executable, and there must be exactly seven.
    EXPECT_EQ(7, scripts);

    const fs::path icons = share() / "icons" / "hicolor";
    EXPECT_NE(std::string::npos, ReadText(icons / "scalable" / "apps" / (std::string(kAppId) + ".svg")).find("<svg"));
    for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const std::string png = ReadText(icons / dir / "apps" / (std::string(kAppId) + ".png"));
        // At least 24 bytes are needed to read the two 4-byte fields at offsets 16 and 20.
        ASSERT_GT(png.size(), 24u) << dir;
        EXPECT_EQ("\x89PNG", png.substr(0, 4)) << dir;
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        // A PNG starts with an 8-byte signature, a 4-byte chunk length and a 4-byte chunk type, so
        // width is at offset 16 and height at 20, both big-endian; 256 reads as 00 00 01 00.
        EXPECT_EQ(size, be32(16)) << dir;  // width and height in the header chunk
        EXPECT_EQ(size, be32(20)) << dir;
    }
}

TEST_F(Installed, DesktopAndSoftwareCentreValidatorsAccept) {
    const bool desktopTool = OnPath("desktop-file-validate");
    const bool appstreamTool = OnPath("appstreamcli");
    // Skipped only when both tools are missing; each tool present is run on its own.
    if (!desktopTool && !appstreamTool) GTEST_SKIP() << "neither desktop-file-validate nor appstreamcli is installed";
    if (desktopTool) {
        const fs::path entry = share() / "applications" / (std::string(kAppId) + ".desktop");
        const Output r = RunProgram({"desktop-file-validate", entry.string()});
        EXPECT_EQ(0, r.status) << r.text;
        EXPECT_EQ("", r.text);  // not even a hint
        const std::string text = ReadText(entry);
        // Bracketed by newlines, so Exec must be exactly "orvex" on its own line, with no field
        // code.
        EXPECT_NE(std::string::npos, text.find("\nExec=orvex\n"));
        EXPECT_NE(std::string::npos, text.find("\nCategories=Graphics;Photography;\n"));
        EXPECT_EQ(std::string::npos, text.find("MimeType"));  // it opens folders, not photos
    }
    if (appstreamTool) {
        const fs::path info = share() / "metainfo" / (std::string(kAppId) + ".metainfo.xml");
        const Output r = RunProgram({"appstreamcli", "validate", "--no-net", info.string()});
        EXPECT_EQ(0, r.status) << r.text;
    }
}

TEST_F(Installed, ProgramFindsItsLanguageFilesInTheDataFolder) {
    // Settings saved by a build tree that is gone since: the same file is found installed.
    const fs::path config = root_ / "config";
    fs::create_directories(config / "Kelmara");
    // The saved language path points into a build tree that does not exist.
    std::ofstream(config / "Kelmara" / "Orvex.ini") << "[Main]\nLanguage=/gone/build/lang/Deutsch.lng\n";
    const Output r =
        RunProgram({(prefix_ / "bin" / "orvex").string(), "-x", "-y"}, {}, {"XDG_CONFIG_HOME=" + config.string()});
    // Bad switches give status 1, and the German error text shows that Deutsch.lng was still found
    // in the installed data folder.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.text.find("Ungültige Befehlszeilenparameter")) << r.text;
}

// The helper copied beside a stand-in program that writes down what it is given.
TEST_F(Installed, FileManagerActionPassesEveryNameUnmistakable) {
    // The stub prefix copies the installed layout, so the helper beside it runs stub/bin/orvex,
    // the logging script written below.
    const fs::path stub = root_ / "stub";
    fs::create_directories(stub / "bin");
    fs::create_directories(stub / "share" / "orvex");
    fs::copy_file(action(), stub / "share" / "orvex" / "orvex-action");
    const fs::path log = root_ / "log";
    // The script appends each argument in brackets to one line of $LOG, and exits 1 when its
    // second argument contains "fail".
    std::ofstream(stub / "bin" / "orvex") << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done >> \"$LOG\"\n"
                                             "echo >> \"$LOG\"\ncase \"$2\" in *fail*) exit 1 ;; esac\n";
    fs::permissions(stub / "bin" / "orvex", fs::perms::owner_all, fs::perm_options::add);
    const std::string helper = (stub / "share" / "orvex" / "orvex-action").string();
    const std::vector<std::string> env = {"LOG=" + log.string()};

    // The first argument is the switch and each further one a name, run one call apiece. The
    // second "-r" becomes "./-r", relative names gain "./", "/s" becomes "/./s" and the empty name
    // is dropped, so no name can be read as a switch.
    Output r = RunProgram({helper, "-r", "-r", "a b.jpg", "it's \"q\" $x.jpg", "/s", "/photos/-l.jpg", "", "sub/x.jpg"},
                          root_.path(), env);
    EXPECT_EQ(0, r.status) << r.text;
    EXPECT_EQ(
        "[-r][./-r]\n[-r][./a b.jpg]\n[-r][./it's \"q\" $x.jpg]\n[-r][/./s]\n[-r][/photos/-l.jpg]\n"
        "[-r][./sub/x.jpg]\n",
        ReadText(log));

    // Automatic rotation without a selection takes the current folder; one failure is the status.
    fs::remove(log);
    // Without names, "-autosub" is run on "./.", the current folder.
    r = RunProgram({helper, "-autosub"}, root_.path(), env);
    EXPECT_EQ(0, r.status);
    // "fail" makes the script exit 1, yet "ok" still runs; the helper then reports 1.
    r = RunProgram({helper, "-auto", "fail", "ok"}, root_.path(), env);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("[-autosub][./.]\n[-auto][./fail]\n[-auto][./ok]\n", ReadText(log));

    // Anything but a transform switch is refused, and nothing runs.
    fs::remove(log);
    // Status 2, with no log written, shows the script never ran.
    EXPECT_EQ(2, RunProgram({helper, "-s", "x.jpg"}, root_.path(), env).status);
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(Installed, NautilusScriptTurnsAPhotoNamedLikeASwitch) {
    // Linked into the user's scripts folder as the README says; Nautilus runs a
    // script in the shown folder with the selected names as arguments.
    const fs::path scripts = root_ / "nautilus" / "scripts";
    fs::create_directories(scripts);
    fs::create_directory_symlink(share() / "orvex" / "nautilus-scripts" / "Orvex", scripts / "Orvex");
    const fs::path photos = root_ / "photos";
    fs::create_directories(photos);
    // Given as it is, "-s" would be taken for the silent switch and no photo named at all.
    WriteFileBytes(photos / "-s", MakeJpeg({64, 48}));

    // The script's working folder is the photo folder, and "-s" is the selected name; a 64 x 48
    // photo read back as 48 x 64 shows it was turned as a file rather than taken as a switch.
    const Output r = RunProgram({(scripts / "Orvex" / "Rotate right").string(), "-s"}, photos,
                                {"XDG_CONFIG_HOME=" + (root_ / "config").string()});
    EXPECT_EQ(0, r.status) << r.text;
    const ImageMetadata turned = ReadImageMetadata(photos / "-s");
    EXPECT_EQ(48u, turned.width);
    EXPECT_EQ(64u, turned.height);
}

// The Exec value of a desktop entry as the desktop splits it into arguments.
std::vector<std::string> ExecArguments(const std::string& value) {
    // This first pass undoes the string escapes of a desktop entry before the value is split into
    // words.
    std::string unescaped;  // the string level: \\ \s \n \t \r
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> args;
    std::string cur;
    bool inQuotes = false, any = false;
    // Splits on spaces, with double quotes grouping and a backslash inside quotes taking the next
    // character; `any` lets "" stand for an empty argument. For example, `"/pre fix/orvex-action"
    // -r %F` gives the helper path, "-r" and "%F".
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (inQuotes) {
            if (c == '\\' && i + 1 < unescaped.size()) cur += unescaped[++i];
            else if (c == '"') inQuotes = false;
            else cur += c;
        } else if (c == '"') {
            inQuotes = any = true;
        } else if (c == ' ') {
            if (any) args.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) args.push_back(cur);
    for (auto& a : args) {  // %% is a literal %
        std::string s;
        for (size_t i = 0; i < a.size(); ++i) {
            s += a[i];
            if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
        }
        a = s;
    }
    return args;
}

TEST_F(Installed, DolphinAndThunarNameTheHelperWhateverThePrefix) {
    int execs = 0;
    for (const char* menu : {"orvex-photos.desktop", "orvex-folders.desktop"}) {
        std::istringstream lines(ReadText(share() / "kio" / "servicemenus" / menu));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("Exec=")) continue;
            const auto args = ExecArguments(line.substr(5));
            // Each Exec line must hold exactly the helper path, one switch and %F.
            ASSERT_EQ(3u, args.size()) << line;
            EXPECT_EQ(action().string(), args[0]) << line;
            EXPECT_EQ("%F", args[2]);
            ++execs;
        }
    }
    EXPECT_EQ(7, execs);

    // Thunar: XML text, then split like a shell; sh does the splitting here.
    std::string uca = ReadText(share() / "orvex" / "thunar" / "uca.xml");
    int commands = 0;
    for (size_t at = uca.find("<command>"); at != std::string::npos; at = uca.find("<command>", at + 1)) {
        std::string cmd = uca.substr(at + 9, uca.find("</command>", at) - at - 9);
        // The only entities unescaped are &lt;, &gt; and &amp;.
        for (const auto& [entity, ch] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
            for (size_t p; (p = cmd.find(entity)) != std::string::npos;) cmd.replace(p, std::string(entity).size(), ch);
        ASSERT_TRUE(cmd.ends_with(" %F")) << cmd;
        // Dropping the trailing " %F" (3 characters) lets sh split the rest, printing each word on
        // its own line.
        const Output r = RunProgram({"sh", "-c", "printf '%s\\n' " + cmd.substr(0, cmd.size() - 3)});
        // The expected switch is the text after the last " -" up to the dropped " %F". For
        // "'/p/orvex-action' -r %F" that is "-r".
        EXPECT_EQ(
            action().string() + "\n" + cmd.substr(cmd.rfind(" -"), cmd.size() - 3 - cmd.rfind(" -")).substr(1) + "\n",
            r.text);
        ++commands;
    }
    // Thunar must offer exactly seven actions.
    EXPECT_EQ(7, commands);
}

}  // namespace
