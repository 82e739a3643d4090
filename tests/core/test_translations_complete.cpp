// Every message the program shows has a German translation: the sources are
// read for the texts they hand to the translator, so a new message without
// one, or one that a language file cannot hold (a line break), fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "language.h"

namespace fs = std::filesystem;

namespace {

// The C string literal(s) starting at text[pos] (at the opening quote), with
// adjacent literals joined as the compiler joins them; escapes decoded.
std::string ReadLiteral(const std::string& text, size_t pos) {
    std::string out;
    while (pos < text.size() && text[pos] == '"') {
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            if (text[pos] == '\\' && pos + 1 < text.size()) {
                const char e = text[++pos];
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                out += text[pos];
            }
        }
        ++pos;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    }
    return out;
}

std::set<std::string> MessagesInSources() {
    std::set<std::string> keys;
    const char* callers[] = {"translate(\"", "translateUserMessage(\"", "FormatMessage(\"", " T(\"", "(T(\""};
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "src")) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path());
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        for (const char* caller : callers) {
            const std::string needle = caller;
            for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
                keys.insert(ReadLiteral(text, at + needle.size() - 1));
        }
    }
    return keys;
}

TEST(Translations, EveryMessageOfTheSourcesHasAGermanTranslation) {
    const std::set<std::string> keys = MessagesInSources();
    ASSERT_GT(keys.size(), 30u);  // the scan found the program's messages
    orvex::Translator german;
    german.setLanguageFile((fs::path(ORVEX_SOURCE_DIR) / "lang" / "Deutsch.lng").string());
    const std::set<std::string> sameInGerman = {"Version", "Tag", "OK", "%s"};
    for (const std::string& key : keys) {
        EXPECT_EQ(key.find('\n'), std::string::npos) << "a language file cannot hold this message: " << key;
        if (sameInGerman.count(key)) continue;
        EXPECT_NE(german.translateUserMessage(key), key) << "no German for: " << key;
    }
}

}  // namespace
