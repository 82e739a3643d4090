// The Debian package, made by CPack from this build's install rules: what it
// holds, where, and what it depends on.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/fixtures.h"

using namespace orvex::test;

extern char** environ;

namespace {

constexpr const char* kAppId = "org.kelmara.Orvex";

struct Output {
    int status = -1;
    std::string out;  // stdout only, so listings are not mixed with warnings
    std::string err;
};

// Runs a program looked up in PATH, in cwd when given.
Output RunProgram(std::vector<std::string> argv, const fs::path& cwd = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    Output o;
    // stderr is read after stdout; cpack and dpkg-deb write little to it, far below a pipe's buffer.
    char buf[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<size_t>(n));
    while ((n = read(errPipe[0], buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(n));
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

bool OnPath(const std::string& program) { return RunProgram({"sh", "-c", "command -v \"$0\"", program}).status == 0; }

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// One package for the whole suite: making it takes a few seconds.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!OnPath("dpkg-deb") || !OnPath("dpkg-shlibdeps")) {
            skipReason_ = "dpkg-deb or dpkg-shlibdeps is not installed (scripts/bootstrap installs them)";
            return;
        }
        work_ = std::make_unique<TempDir>();
        const Output made = RunProgram({ORVEX_CPACK_COMMAND, "-G", "DEB", "-B", work_->path().string(), "--config",
                                        (fs::path(ORVEX_BINARY_DIR) / "CPackConfig.cmake").string()});
        made_ = made.status == 0;
        log_ = made.out + made.err;
        for (const auto& e : fs::directory_iterator(work_->path()))
            if (e.path().extension() == ".deb") debs_.push_back(e.path());
        if (debs_.size() == 1) {
            const Output x = RunProgram({"dpkg-deb", "-x", debs_[0].string(), (work_->path() / "root").string()});
            if (x.status != 0) log_ += x.err;
        }
    }
    static void TearDownTestSuite() { work_.reset(); }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(made_) << log_;
        ASSERT_EQ(1u, debs_.size()) << log_;
    }
    static const fs::path& deb() { return debs_[0]; }
    static fs::path root() { return work_->path() / "root"; }
    static std::string field(const std::string& name) {
        return Trimmed(RunProgram({"dpkg-deb", "-f", deb().string(), name}).out);
    }

    static inline std::unique_ptr<TempDir> work_;
    static inline std::vector<fs::path> debs_;
    static inline bool made_ = false;
    static inline std::string log_, skipReason_;
};

TEST_F(DebianPackage, EveryFileInItsDebianPlace) {
    const Output listed = RunProgram({"dpkg-deb", "--contents", deb().string()});
    ASSERT_EQ(0, listed.status) << listed.err;
    // "-rwxr-xr-x root/root  123 2026-12-13 12:00 ./usr/bin/orvex": mode, owner and path of each entry.
    std::map<std::string, std::string> modes;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string mode, owner, size, day, time, path;
        f >> mode >> owner >> size >> day >> time;
        std::getline(f, path);
        path = path.substr(path.find("./") + 1);
        if (const size_t arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
        EXPECT_EQ("root/root", owner) << path;
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        modes[path] = mode;
    }
    const std::string app = kAppId;
    std::vector<std::pair<std::string, std::string>> expected = {
        {"/usr/bin/orvex", "-rwxr-xr-x"},
        {"/usr/share/orvex/lang/English.lng", "-rw-r--r--"},
        {"/usr/share/orvex/lang/Deutsch.lng", "-rw-r--r--"},
        {"/usr/share/applications/" + app + ".desktop", "-rw-r--r--"},
        {"/usr/share/metainfo/" + app + ".metainfo.xml", "-rw-r--r--"},
        {"/usr/share/icons/hicolor/scalable/apps/" + app + ".svg", "-rw-r--r--"},
        {"/usr/share/man/man1/orvex.1.gz", "-rw-r--r--"},
        {"/usr/share/doc/orvex/copyright", "-rw-r--r--"},
        {"/usr/share/doc/orvex/changelog.gz", "-rw-r--r--"},
        {"/usr/share/orvex/orvex-action", "-rwxr-xr-x"},
        {"/usr/share/orvex/thunar/uca.xml", "-rw-r--r--"},
        {"/usr/share/orvex/nautilus-scripts/Orvex/Rotate right", "-rwxr-xr-x"},
        {"/usr/share/kio/servicemenus/orvex-photos.desktop", "-rwxr-xr-x"},
        {"/usr/share/orvex", "drwxr-xr-x"},
    };
    for (const auto& entry : fs::directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "lang"))
        expected.push_back({"/usr/share/orvex/lang/" + entry.path().filename().string(), "-rw-r--r--"});
    for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        expected.push_back({"/usr/share/icons/hicolor/" + std::string(size) + "/apps/" + app + ".png", "-rw-r--r--"});
    for (const auto& [path, mode] : expected) {
        ASSERT_TRUE(modes.count(path)) << path << " is not in the package:\n" << listed.out;
        EXPECT_EQ(mode, modes[path]) << path;
    }
    // The manual page only compressed, and nothing outside /usr.
    EXPECT_FALSE(modes.count("/usr/share/man/man1/orvex.1"));
    for (const auto& [path, mode] : modes)
        EXPECT_TRUE(path == "/" || path == "/usr" || path.starts_with("/usr/")) << path;

    // The compressed page is the source's page, and the program is stripped of its symbols.
    const Output page = RunProgram({"gzip", "-dc", (root() / "usr/share/man/man1/orvex.1.gz").string()});
    EXPECT_EQ(ReadText(fs::path(ORVEX_SOURCE_DIR) / "desktop" / "orvex.1"), page.out);
    if (OnPath("file")) {
        const Output kind = RunProgram({"file", "-b", (root() / "usr/bin/orvex").string()});
        EXPECT_NE(std::string::npos, kind.out.find("ELF")) << kind.out;
        EXPECT_NE(std::string::npos, kind.out.find(", stripped")) << kind.out;
    }
}

TEST_F(DebianPackage, VersionAndNameComeFromTheProject) {
    const std::string version = field("Version");
    EXPECT_EQ(ORVEX_PROJECT_VERSION, version);
    // What the program itself says ("Orvex 1.0") is the start of the package's version.
    const Output said = RunProgram({OrvexExe().string(), "--version"});
    ASSERT_TRUE(said.out.starts_with("Orvex ")) << said.out;
    EXPECT_TRUE(version.starts_with(Trimmed(said.out.substr(6)) + ".")) << said.out << " / " << version;

    EXPECT_EQ("orvex", field("Package"));
    const std::string arch = Trimmed(RunProgram({"dpkg", "--print-architecture"}).out);
    EXPECT_EQ(arch, field("Architecture"));
    EXPECT_EQ("orvex_" + version + "_" + arch + ".deb", deb().filename().string());

    // The changelog's newest entry is this version.
    const Output changelog = RunProgram({"gzip", "-dc", (root() / "usr/share/doc/orvex/changelog.gz").string()});
    EXPECT_TRUE(changelog.out.starts_with("orvex (" + version + ") ")) << changelog.out;
}

TEST_F(DebianPackage, DependsOnTheLibrariesReadFromTheProgram) {
    const std::string depends = field("Depends");
    // dpkg-shlibdeps writes each library's package with the lowest version its symbols need.
    for (const char* lib : {"libc6 (>= ", "libstdc++6 (>= ", "libturbojpeg0 (>= ", "libjpeg62-turbo (>= ",
                            "libqt6core6 (>= ", "libqt6gui6 (>= ", "libqt6widgets6 (>= ", "libsqlite3-0 (>= "})
        EXPECT_NE(std::string::npos, depends.find(lib)) << lib << " missing from: " << depends;
    // The SVG icon engine and the display plugins are plugins the program does not link: named besides.
    EXPECT_NE(std::string::npos, (", " + depends + ",").find(", libqt6svg6,")) << depends;
    EXPECT_NE(std::string::npos, (", " + depends + ",").find(", qt6-qpa-plugins,")) << depends;
    const std::string info = RunProgram({"dpkg-deb", "--info", deb().string()}).out;
    EXPECT_NE(std::string::npos, info.find(" Depends: " + depends)) << info;
    EXPECT_NE(std::string::npos, info.find(" Installed-Size: "))
        << info;  // Japanese and Chinese are drawn with the CJK fonts, Qt's dialogs speak the
    // language with its translations: wanted, not required.
    EXPECT_EQ("fonts-noto-cjk, qt6-translations-l10n", field("Recommends"));
}

TEST_F(DebianPackage, FileManagerActionsNameTheInstalledHelper) {
    // Not the staging folder the package was made in.
    const std::string menu = ReadText(root() / "usr/share/kio/servicemenus/orvex-photos.desktop");
    EXPECT_NE(std::string::npos, menu.find("Exec=\"/usr/share/orvex/orvex-action\" ")) << menu;
    const std::string uca = ReadText(root() / "usr/share/orvex/thunar/uca.xml");
    EXPECT_NE(std::string::npos, uca.find("<command>'/usr/share/orvex/orvex-action' ")) << uca;
    EXPECT_EQ(std::string::npos, uca.find("_CPack_Packages"));
}

}  // namespace
