// Every message the program shows has a German translation: the sources are
// read for the texts they hand to the translator, so a new message without
// one, or one that a language file cannot hold (a line break), fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/text/language.h"
#include "core/text/language_file.h"
#include "core/text/message_format.h"
#include "core/text/text_compare.h"

namespace fs = std::filesystem;

namespace {

// The C string literal(s) starting at text[pos] (at the opening quote), with
// adjacent literals joined as the compiler joins them; escapes decoded.
std::string ReadLiteral(const std::string& text, size_t pos) {
    // Collects the decoded characters of every joined literal. If text[pos] is not a quote, the
    // result is empty.
    std::string out;
    // One pass per literal. After a closing quote, only spaces and newlines are skipped, so `"a"
    // "b"` joins to "ab", while `"a", "b"` stops at the comma.
    while (pos < text.size() && text[pos] == '"') {
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            // The character after a backslash is consumed here, so `\"` never ends the literal.
            // Only \n and \t are translated, and any other escaped character is kept as itself,
            // e.g. `a\"b` -> a"b.
            if (text[pos] == '\\' && pos + 1 < text.size()) {
                const char e = text[++pos];
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                out += text[pos];
            }
        }
        // Steps past the closing quote, or past the end if the literal is never closed.
        ++pos;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    }
    return out;
}

// Reads every .cpp and .h file under the src folder of the source tree. Each literal that opens
// one of the listed calls is added, decoded. The set folds repeats of the same message into one
// key.
std::set<std::string> MessagesInSources() {
    std::set<std::string> keys;
    // Every needle ends at the opening quote, so only calls whose first argument is a literal
    // match. The T needles require a space or '(' before T, so a name that merely ends in T does
    // not match.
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
            // The search resumes one past each hit, so every occurrence is read. at +
            // needle.size() - 1 is the needle's final quote, where ReadLiteral must start.
            for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
                keys.insert(ReadLiteral(text, at + needle.size() - 1));
        }
    }
    return keys;
}

TEST(Translations, EveryMessageOfTheSourcesHasAGermanTranslation) {
    const std::set<std::string> keys = MessagesInSources();
    // A lower bound on the keys found, so a scan of the wrong folder, or needles that no longer
    // match, cannot pass with nothing checked.
    ASSERT_GT(keys.size(), 30u);  // the scan found the program's messages
    orvex::Translator german;
    german.setLanguageFile((fs::path(ORVEX_SOURCE_DIR) / "lang" / "Deutsch.lng").string());
    // Texts that are the same in German. For these, a translation equal to the key does not count
    // as missing.
    const std::set<std::string> sameInGerman = {"Version", "Tag", "OK", "%s"};
    for (const std::string& key : keys) {
        // Runs before the exemption below, so even the exempt texts must not contain a line break.
        EXPECT_EQ(key.find('\n'), std::string::npos) << "a language file cannot hold this message: " << key;
        if (sameInGerman.count(key)) continue;
        // A missing translation is detected by translateUserMessage handing the key back
        // unchanged.
        EXPECT_NE(german.translateUserMessage(key), key) << "no German for: " << key;
    }
}

// ---------------------------------------------------------------- every language file

namespace every_file {

// Opened in binary mode, so the bytes compared with SanitizeUtf8's output are the file's own, with
// no line-ending conversion.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Sorted because directory_iterator gives no fixed order; sorting keeps the order of files and
// failures the same from run to run.
std::vector<fs::path> LanguageFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(ORVEX_SOURCE_DIR) / "lang"))
        if (entry.path().extension() == ".lng") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The keys of one section, in file order.
std::vector<std::string> Keys(const orvex::LanguageDocument& doc, const std::string& section) {
    // Keeps duplicates and file order, since entries are taken as they come.
    std::vector<std::string> keys;
    for (const auto& e : doc.entries())
        if (e.section == section) keys.push_back(e.key);
    return keys;
}

// The accelerator letter of a caption ("&Rename..." -> r, "名前を変更(&R)..." -> r),
// folded to lower case for Latin and Cyrillic letters; empty without one.
std::string Accelerator(const std::string& text) {
    // i + 1 < size leaves a trailing '&' without a letter, so it is ignored.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        // "&&" stands for a literal ampersand. Both characters are skipped, so "Salt && &Pepper"
        // finds p, not a space.
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        const auto lead = static_cast<unsigned char>(text[i + 1]);
        // The UTF-8 sequence length is read from the lead byte: below 0x80 one byte, below 0xE0
        // two, below 0xF0 three, otherwise four.
        const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string letter = text.substr(i + 1, len);
        // A one-byte letter is folded with FoldAscii, so "&Rename" gives "r".
        if (len == 1) return std::string(1, orvex::FoldAscii(letter[0]));
        if (len == 2) {
            // Joins the 5 payload bits of the lead byte with the 6 of the continuation byte. For
            // example, É is C3 89, which gives (0x03 << 6) | 0x09 = 0xC9.
            unsigned cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(letter[1]) & 0x3Fu);
            // Upper-case Latin-1 letters À..Þ (but not ×, 0xD7) and Cyrillic А..Я sit 0x20 below
            // their lower case; Ѐ..Џ sit 0x50 below. For example, 0xC9 becomes 0xE9 (é).
            if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x410 && cp <= 0x42F)) cp += 0x20;  // À..Þ, А..Я
            else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;  // Ѐ..Џ
            // Re-encodes the folded code point in two bytes: 0xE9 -> 0xC0 | 3 = C3 and 0x80 | 0x29
            // = A9.
            letter = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        }
        // Three- and four-byte letters are returned as they are, unfolded.
        return letter;
    }
    return {};
}

// Counts each '&' not followed by another '&'. After any '&', i also skips the next character, so
// "&&" counts nothing and "Salt && &Pepper" counts 1.
size_t CountAccelerators(const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') ++n;
        ++i;
    }
    return n;
}

// The texts shown together in one menu or dialog: one key each may pick its letter.
struct Group {
    const char* name;
    const char* section;
    // Keys looked up in section. In the "question" group the keys are English captions themselves.
    std::vector<const char*> keys;
};
// Built once, on the first call, as a function-local static.
const std::vector<Group>& Groups() {
    static const std::vector<Group> groups = {
        {"EXIF window", "Translations", {"FormExif.btnOk.Caption", "FormExif.btnFixExif.Caption"}},
        {"thumbnails-per-row dialog", "Translations", {"ThumbForm.btnOk.Caption", "ThumbForm.btnCancel.Caption"}},
        {"Options menu",
         "Translations",
         {"FormOrvex.pmiRefresh.Caption", "FormOrvex.pmiRebuildWhenResized.Caption",
          "FormOrvex.pmiKeepTimestamp.Caption", "FormOrvex.pmiMakeBackup.Caption", "FormOrvex.pmiHiQuality.Caption",
          "FormOrvex.pmiLowQuality.Caption", "FormOrvex.pmiClearThumbnailCache.Caption",
          "FormOrvex.ActionShowTree.Caption", "FormOrvex.pmiThumbsInRow.Caption", "FormOrvex.pmiEnlargeSmall.Caption",
          "FormOrvex.pmiBackColor.Caption", "FormOrvex.pmiForeColor.Caption",
          "FormOrvex.pmiConfirmAutoRotation.Caption", "FormOrvex.pmiDeleteConfirm.Caption",
          "FormOrvex.pmiDisplayCrop.Caption", "FormOrvex.pmiAbout.Caption", "FormOrvex.pmiWebsite.Caption"}},
        {"photo menu",
         "Translations",
         {"FormOrvex.ActionOpen.Caption", "FormOrvex.ActionRotateLeft.Caption", "FormOrvex.ActionRotateRight.Caption",
          "FormOrvex.ActionRotate180.Caption", "FormOrvex.ActionDisplayExif.Caption", "FormOrvex.ActionFlipHor.Caption",
          "FormOrvex.ActionFlipVer.Caption", "FormOrvex.ActionRename.Caption", "FormOrvex.ActionDelete.Caption"}},
        {"flip menu", "Translations", {"FormOrvex.ActionFlipHor.Caption", "FormOrvex.ActionFlipVer.Caption"}},
        {"path bar", "Translations", {"FormOrvex.btnBrowse.Caption", "FormOrvex.cbSubFolders.Caption"}},
        {"question", "Messages", {"&Yes", "&No", "OK", "Cancel"}},
    };
    return groups;
}

TEST(EveryLanguageFile, AccelaratorLetterOfACaption) {
    EXPECT_EQ(Accelerator("&Rename..."), "r");
    EXPECT_EQ(Accelerator("名前を変更(&R)..."), "r");
    // Ф is U+0424, inside А..Я. Adding 0x20 gives U+0444, ф.
    EXPECT_EQ(Accelerator("Cvet &Фона"), "ф");
    EXPECT_EQ(Accelerator("Salt && &Pepper"), "p");
    EXPECT_EQ(Accelerator("&Étape"), "é");
    EXPECT_EQ(Accelerator("No letter"), "");
}

// The file every language is measured against: English's window texts, and
// every message German translates (German holds every message of the sources,
// checked above).
TEST(EveryLanguageFile, IsCompleteValidUtf8AndKeepsPlaceholdersAndAccelerators) {
    const fs::path folder = fs::path(ORVEX_SOURCE_DIR) / "lang";
    const auto english = orvex::LanguageDocument::load(folder / "English.lng");
    const auto german = orvex::LanguageDocument::load(folder / "Deutsch.lng");
    const std::vector<std::string> windowKeys = Keys(english, "Translations");
    const std::vector<std::string> messageKeys = Keys(german, "Messages");
    // These lower bounds keep an empty or misread reference file from leaving the loops below with
    // nothing to check.
    ASSERT_GT(windowKeys.size(), 40u);
    ASSERT_GT(messageKeys.size(), 100u);

    const std::vector<fs::path> files = LanguageFiles();
    ASSERT_GE(files.size(), 12u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = ReadBytes(file);
        // Validity is taken as SanitizeUtf8 giving the bytes back unchanged.
        EXPECT_EQ(orvex::SanitizeUtf8(bytes), bytes) << "not valid UTF-8";
        // A line in brackets opens a section: a message written so would cut the file short.
        std::istringstream lines(bytes);
        for (std::string line; std::getline(lines, line);) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            const bool section = line.size() >= 2 && line.front() == '[' && line.back() == ']';
            // Skips blank lines, lines starting with ';', and non-section lines with an '='.
            // Anything left, such as "[Foo]" or a bare word, must be one of the three known
            // section headers.
            if (line.empty() || line[0] == ';' || (!section && line.find('=') != std::string::npos)) continue;
            EXPECT_TRUE(line == "[Language]" || line == "[Translations]" || line == "[Messages]")
                << "a line that is neither an entry nor a known section: " << line;
        }

        const auto doc = orvex::LanguageDocument::load(file);
        const auto locale = doc.value("Language", "Locale");
        EXPECT_TRUE(locale && !locale->empty()) << "says no locale it serves";

        // Every English window text must exist here, be non-empty, and mark at most one
        // accelerator.
        for (const std::string& key : windowKeys) {
            const auto value = doc.value("Translations", key);
            EXPECT_TRUE(value && !value->empty()) << "no text for " << key;
            if (value) EXPECT_LE(CountAccelerators(*value), 1u) << key << "=" << *value;
        }
        // Only files other than English.lng must hold every message key German has.
        if (file.filename() != "English.lng")
            for (const std::string& key : messageKeys) {
                const auto value = doc.value("Messages", key);
                EXPECT_TRUE(value && !value->empty()) << "no translation of " << key;
            }
        // Checks every message entry in this file, including ones German lacks. The key is the
        // English text, so the placeholders of each translation are compared with the key's.
        for (const auto& e : doc.entries()) {
            if (e.section != "Messages") continue;
            EXPECT_EQ(orvex::PlaceholderSignature(e.value), orvex::PlaceholderSignature(e.key))
                << "placeholders differ from the English text: " << e.key;
            EXPECT_EQ(e.value.find('\n'), std::string::npos);
        }

        for (const Group& group : Groups()) {
            // Rebuilt for each group, so the same letter may be reused in another menu.
            std::map<std::string, std::string> taken;  // letter -> the key that has it
            for (const char* key : group.keys) {
                // A missing entry falls back to the key itself. For the question group, this means
                // the English caption "&Yes" still claims y.
                const std::string text = doc.value(group.section, key).value_or(std::string(key));
                const std::string letter = Accelerator(text);
                if (letter.empty()) continue;
                // emplace fails when the letter is already taken and returns the earlier entry,
                // whose key is named in the failure.
                const auto [at, fresh] = taken.emplace(letter, key);
                EXPECT_TRUE(fresh) << group.name << ": \"" << letter << "\" both in " << at->second << " and " << key;
            }
        }
    }
}

}  // namespace every_file

}  // namespace
