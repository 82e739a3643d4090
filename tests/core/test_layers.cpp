// The layers of src/ hold to their order: scripts/check-layers passes on the
// sources and refuses an include that goes upward or sideways, or one not
// written from its root; scripts/qualify-includes writes includes from their
// root, changes nothing when run again, and stops at a name two headers share.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fixtures.h"

using namespace orvex::test;

namespace {

// Outcome of one script run: status stays -1 when popen fails or the script does not end by
// exiting, so a crash never passes as 0 or 1.
struct ScriptRun {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs scripts/<script> with the configured Python through the shell; the script path is
// single-quoted, but arguments go in raw, so callers quote their paths, as the --root arguments
// do.
ScriptRun RunScript(const char* script, const std::string& arguments) {
    const std::string command =
        std::string(ORVEX_PYTHON) + " '" + ORVEX_SOURCE_DIR + "/scripts/" + script + "' " + arguments + " 2>&1";
    ScriptRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status; only a normal exit yields the script's own exit code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

void WriteText(const fs::path& file, const std::string& text) {
    // Parent folders are made first, since a probe may go into a folder no header created, such as
    // src/core/newfolder.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string ReadText(const fs::path& file) {
    // Binary mode keeps line ends, so comparisons see the exact bytes the script wrote.
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A small source tree with one header in each of the layers the cases name.
void WriteHeaders(const fs::path& root) {
    // One empty header in each layer the cases include from; the includes only need these files to
    // be present under src/.
    for (const char* header :
         {"src/core/errors.h", "src/core/text/language.h", "src/core/settings/settings_store.h",
          "src/core/files/long_path.h", "src/core/jpeg/jpeg_segments.h", "src/core/operations/rotate_image.h",
          "src/cli/command_line.h", "src/app/bridge/icons.h", "src/app/dialogs/progress_window.h",
          "src/app/grid/thumbnail_grid.h", "src/app/main_window/action_registry.h"})
        WriteText(root / header, "#pragma once\n");
}

}  // namespace

// No --root, so the check runs on the real source tree; exit 0 means every include there passes.
TEST(Layers, TheSourcesHoldToTheirOrder) {
    const ScriptRun run = RunScript("check-layers", "");
    EXPECT_EQ(0, run.status) << run.output;
}

TEST(Layers, AnIncludeAgainstTheOrderFailsWithItsFileLineAndRule) {
    // said is a piece of the expected message, searched for in the output rather than compared
    // whole.
    struct Case {
        const char* file;
        const char* include;
        const char* said;  // nullptr: the include is allowed
    };
    const Case cases[] = {
        {"src/core/files/probe.cpp", "core/jpeg/jpeg_segments.h",
         "src/core/files/probe.cpp:2: includes core/jpeg/jpeg_segments.h (upward, jpeg): files includes only "
         "itself and the layers below it: settings, text, base, the seam"},
        {"src/core/text/probe.cpp", "core/settings/settings_store.h", "(upward, settings)"},
        {"src/core/probe.h", "core/text/language.h", "(upward, text): the seam includes only itself"},
        {"src/core/jpeg/probe.cpp", "cli/command_line.h", "(upward, cli)"},
        {"src/core/operations/probe.cpp", "app/bridge/icons.h", "(upward, bridge)"},
        {"src/cli/probe.cpp", "app/grid/thumbnail_grid.h", "(upward, grid)"},
        {"src/app/dialogs/probe.cpp", "app/main_window/action_registry.h", "(upward, main_window)"},
        {"src/app/grid/probe.cpp", "app/dialogs/progress_window.h", "(sideways, dialogs)"},
        {"src/app/dialogs/probe.cpp", "app/grid/thumbnail_grid.h", "(sideways, grid)"},
        {"src/core/newfolder/probe.cpp", "core/errors.h", "no known layer"},
        // Found beside the file whatever the layers say: it must name its root.
        {"src/core/files/probe.cpp", "long_path.h", "write includes from their root"},
        {"src/core/jpeg/probe.cpp", "core/files/long_path.h", nullptr},
        {"src/core/text/probe.cpp", "core/errors.h", nullptr},
        {"src/core/operations/probe.cpp", "core/jpeg/jpeg_segments.h", nullptr},
        {"src/cli/probe.cpp", "core/operations/rotate_image.h", nullptr},
        {"src/app/grid/probe.cpp", "app/bridge/icons.h", nullptr},
        {"src/app/main_window/probe.cpp", "app/grid/thumbnail_grid.h", nullptr},
        {"src/app/main_window/probe.cpp", "cli/command_line.h", nullptr},
        {"src/app/grid/probe.cpp", "probe.moc", nullptr},  // made by the build, no header of ours
    };
    // A new tree per case, so a probe from one case is never in the tree the next case checks.
    for (const Case& c : cases) {
        TempDir tree;
        WriteHeaders(tree.path());
        // The include is the probe's second line, which is why the first row expects
        // "probe.cpp:2:".
        WriteText(tree / c.file, std::string("// a probe\n#include \"") + c.include + "\"\n");
        const ScriptRun run = RunScript("check-layers", "--root '" + tree.path().string() + "'");
        // A refused include must give exit status 1 and the text in the output; an allowed one
        // must give 0.
        if (c.said) {
            EXPECT_EQ(1, run.status) << c.file << " including " << c.include << ":\n" << run.output;
            EXPECT_NE(std::string::npos, run.output.find(c.said)) << run.output;
        } else {
            EXPECT_EQ(0, run.status) << c.file << " including " << c.include << ":\n" << run.output;
        }
    }
}

TEST(QualifyIncludes, WritesIncludesFromTheirRootOnce) {
    TempDir tree;
    WriteHeaders(tree.path());
    WriteText(tree / "tests/support/fixtures.h", "#pragma once\n");
    WriteText(tree / "tests/app/window_parts.h", "#pragma once\n");
    // A bare name, a system include to leave alone, a trailing comment to keep after the quote,
    // and an include already written from its root with spaces after "#".
    const std::string source =
        "#include \"long_path.h\"\n"
        "#include <vector>\n"
        "#include \"jpeg_segments.h\"  // the walker\n"
        "#  include \"core/text/language.h\"\n";
    WriteText(tree / "src/core/jpeg/probe.cpp", source);
    WriteText(tree / "tests/app/test_probe.cpp",
              "#include \"fixtures.h\"\n#include \"window_parts.h\"\n#include \"thumbnail_grid.h\"\n"
              "#include \"test_probe.moc\"\n");

    // Without --check the script rewrites the files in place.
    const ScriptRun first = RunScript("qualify-includes", "--root '" + tree.path().string() + "'");
    ASSERT_EQ(0, first.status) << first.output;
    EXPECT_EQ(
        "#include \"core/files/long_path.h\"\n"
        "#include <vector>\n"
        "#include \"core/jpeg/jpeg_segments.h\"  // the walker\n"
        "#  include \"core/text/language.h\"\n",
        ReadText(tree / "src/core/jpeg/probe.cpp"));
    // A folder's own header stays beside its programs; the build's .moc is left alone.
    EXPECT_EQ(
        "#include \"support/fixtures.h\"\n#include \"window_parts.h\"\n#include \"app/grid/thumbnail_grid.h\"\n"
        "#include \"test_probe.moc\"\n",
        ReadText(tree / "tests/app/test_probe.cpp"));

    // The text after the first run, to compare with what a second run leaves.
    const std::string once = ReadText(tree / "src/core/jpeg/probe.cpp");
    // With --check and nothing left to change, the script must exit 0.
    const ScriptRun check = RunScript("qualify-includes", "--check --root '" + tree.path().string() + "'");
    EXPECT_EQ(0, check.status) << check.output;
    const ScriptRun again = RunScript("qualify-includes", "--root '" + tree.path().string() + "'");
    EXPECT_EQ(0, again.status) << again.output;
    // A second run must leave the file byte for byte as the first run left it.
    EXPECT_EQ(once, ReadText(tree / "src/core/jpeg/probe.cpp"));
}

TEST(QualifyIncludes, ANameTwoHeadersShareIsAnErrorAndNothingIsWritten) {
    TempDir tree;
    WriteHeaders(tree.path());
    // A second header named language.h makes the bare name ambiguous.
    WriteText(tree / "src/app/grid/language.h", "#pragma once\n");  // a second language.h
    const std::string source = "#include \"long_path.h\"\n#include \"language.h\"\n";
    WriteText(tree / "src/core/operations/probe.cpp", source);
    const ScriptRun run = RunScript("qualify-includes", "--root '" + tree.path().string() + "'");
    // Ambiguity gives exit status 2, and the output names the file and line and both headers the
    // name could mean.
    EXPECT_EQ(2, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("src/core/operations/probe.cpp:2:")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("src/app/grid/language.h")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("src/core/text/language.h")) << run.output;
    // The source is left exactly as written.
    EXPECT_EQ(source, ReadText(tree / "src/core/operations/probe.cpp"));
    // Beside its own folder's header, the same name is no longer in doubt.
    WriteText(tree / "src/core/text/probe.cpp", "#include \"language.h\"\n");
    // Removes the ambiguous probe so the next run sees only the probe beside its own folder's
    // header.
    fs::remove(tree / "src/core/operations/probe.cpp");
    const ScriptRun beside = RunScript("qualify-includes", "--root '" + tree.path().string() + "'");
    EXPECT_EQ(0, beside.status) << beside.output;
    // The probe in core/text gets its own folder's language.h, written from its root.
    EXPECT_EQ("#include \"core/text/language.h\"\n", ReadText(tree / "src/core/text/probe.cpp"));
}
