/*
 * Table-driven checks of the message formatter and its placeholder signature: each row pairs a
 * printf-like format and its arguments with the exact text expected. Only %s, %u, %d and the %%
 * escape are acted on. Every other specifier, a lone % and width digits come out as written,
 * surplus arguments are dropped and missing ones give empty text.
 */
#include <gtest/gtest.h>

#include "core/text/message_format.h"

using namespace orvex;

struct FormatCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

TEST(FormatMessage, FillsPlaceholdersInOrder) {
    const std::vector<FormatCase> cases = {
        {"Cannot open \"%s\". Invalid folder.", {std::string("/tmp/a b")}, "Cannot open \"/tmp/a b\". Invalid folder."},
        {"%s has detected %u images", {std::string("Orvex"), int64_t{3}}, "Orvex has detected 3 images"},
        {"%d below", {int64_t{-7}}, "-7 below"},
        {"100%% sure", {}, "100% sure"},
        {"no placeholders", {std::string("unused")}, "no placeholders"},
        {"%s and %s", {std::string("one")}, "one and "},  // a missing argument stays empty
        {"", {}, ""},
        // An argument is inserted as it is, never read as a format itself.
        {"name: %s", {std::string("%s%n%d")}, "name: %s%n%d"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatMessage(c.format, c.args), c.expected) << c.format;
}

// Each row must come out byte for byte: a trailing % still prints as % even with an argument
// waiting, and %%%s%% resolves as escape, fill, escape to give %q%.
TEST(FormatMessage, HostileFormatsAreShownAsWritten) {
    const std::vector<FormatCase> cases = {
        {"%n", {}, "%n"},
        {"%s%s%s", {std::string("a")}, "a"},
        {"%s%s%s%s%s%s%s%s%s%s", {}, ""},
        {"%999999d", {int64_t{5}}, "%999999d"},
        {"%", {}, "%"},
        {"trailing %", {std::string("x")}, "trailing %"},
        {"%x %p %lu %.*s", {std::string("a")}, "%x %p %lu %.*s"},
        {"%%%s%%", {std::string("q")}, "%q%"},
        {"\xff\xfe%s", {std::string("z")}, "\xff\xfez"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatMessage(c.format, c.args), c.expected) << c.format;
}

// The signature holds one letter per filled placeholder, in order; "%%s" gives nothing because the
// %% pair is taken first and the s is plain text.
TEST(PlaceholderSignature, KindsInOrder) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"%s has detected %u images", "su"},
        {"%u images in %s", "us"},
        {"%d", "d"},
        {"100%% of %s", "s"},
        {"%n %999999d %", ""},
        {"%%s", ""},
        {"", ""},
    };
    for (const auto& [format, sig] : cases) EXPECT_EQ(PlaceholderSignature(format), sig) << format;
}
