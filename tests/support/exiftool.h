#pragma once
// Reading photos back with exiftool, where it is installed (scripts/bootstrap
// bench): an independent reader of what the program wrote.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orvex::test {

bool HaveExiftool();

// The outside readers are part of the build's package set (scripts/bootstrap), so
// on CI a missing one is a broken machine, not a reason to skip: the test fails.
#define ORVEX_REQUIRE_EXIFTOOL()                                                        \
    do {                                                                                \
        if (!::orvex::test::HaveExiftool()) {                                           \
            if (std::getenv("CI")) FAIL() << "exiftool is missing (scripts/bootstrap)"; \
            GTEST_SKIP() << "exiftool not installed (scripts/bootstrap)";               \
        }                                                                               \
    } while (0)

// What exiftool reads from one file: "Group:Tag" -> value, several values for
// a tag found in several places. Numbers come as numbers (-n); binary values
// such as IFD1:ThumbnailImage come as "base64:...".
using ExiftoolTags = std::multimap<std::string, std::string>;

// One exiftool run over several files, with -a -G1 -n -b -validate -warning
// and the tags asked for (e.g. "-Orientation"); one entry per file, in order.
std::vector<ExiftoolTags> ExiftoolRead(const std::vector<std::filesystem::path>& files,
                                       const std::vector<std::string>& tagOptions);

// The first value of a tag, "" when absent.
std::string FirstValue(const ExiftoolTags& tags, const std::string& key);
// Every value of a tag.
std::vector<std::string> AllValues(const ExiftoolTags& tags, const std::string& key);

std::vector<uint8_t> FromBase64(std::string_view text);

// Runs a shell command and returns what it wrote to stdout.
std::string RunCapture(const std::string& command);
// A path quoted for the shell.
std::string ShellQuoted(const std::filesystem::path& p);

}  // namespace orvex::test
