/*
 * Tests the language-file parser (LanguageDocument, SanitizeUtf8), the Translator that looks user
 * messages and reasons up in a [Messages] section, and the check that a translation's placeholders
 * match those of its English key. Most tests write a .lng file into a TempDir and go through
 * Translate, which builds a new Translator on each call, so no case sees another's state. Because
 * the Translator reads its file anew on every lookup, rewriting the same Test.lng between cases is
 * enough. The later tests load the shipped files under ORVEX_SOURCE_DIR/lang and pin exact
 * translated sentences, so editing those files can break them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/fixtures.h"
#include "core/text/language.h"
#include "core/text/language_file.h"
#include "core/text/message_format.h"
#include "core/operations/kept_original_message.h"
#include "core/files/overwrite_journal.h"

using namespace orvex;
using orvex::test::TempDir;

namespace {

// Binary mode keeps "\r" and "\r\n" as written, which the CRLF and lone-CR cases depend on; the
// temporary stream is flushed and closed at the end of the statement, before anything reads the
// file.
void WriteText(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every call overwrites the same Test.lng in dir, so cases in a loop can share one TempDir; the
// message comes back unchanged when the file has no usable entry for it.
std::string Translate(const TempDir& dir, const std::string& fileText, const std::string& message) {
    const auto file = dir / "Test.lng";
    WriteText(file, fileText);
    Translator lang;
    lang.setLanguageFile(file.string());
    return lang.translateUserMessage(message);
}

}  // namespace

// One row of the FormatRules table: name labels a failure, file is the whole .lng text, message is
// the lookup key and expected is what translateUserMessage must return.
struct FormatRuleCase {
    const char* name;
    std::string file;
    std::string message;
    std::string expected;
};

// The rows fix the parser's rules: keys and section names match case-insensitively after
// whitespace and control characters are trimmed, while the message itself is not trimmed; only
// lines after a [Messages] header count, and a repeated header resumes that section; a line needs
// "=" and splits at its first one, keeping later "=", quotes and backslashes in the value; the
// first of duplicate keys wins; a missing entry gives the English message back.
TEST(LanguageFile, FormatRules) {
    // The UTF-8 byte order mark, which must be skipped even when a comment line follows it.
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<FormatRuleCase> cases = {
        {"plain", "[Messages]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"with BOM", bom + "[Messages]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"BOM before a comment", bom + ";c\n[Messages]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"CRLF", "[Messages]\r\nCancel=Abbrechen\r\nTag=Etikett\r\n", "Tag", "Etikett"},
        {"lone CR", "[Messages]\rCancel=Abbrechen\rTag=Etikett\r", "Tag", "Etikett"},
        {"key in other case, spaces around =", "[Messages]\n  cANCEL   =   Abbrechen  \n", "Cancel", "Abbrechen"},
        {"section in other case, padded", "[  mESSAGES ]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"tabs and control chars trimmed", "\t[Messages]\t\n\tCancel\t=\x01 Abbrechen\x1f\n", "Cancel", "Abbrechen"},
        {"empty value", "[Messages]\nCancel=\n", "Cancel", ""},
        {"no = means absent", "[Messages]\nCancel\n", "Cancel", "Cancel"},
        {"value with =", "[Messages]\nVersion=a=b = c\n", "Version", "a=b = c"},
        {"quotes kept", "[Messages]\nVersion=\"Fassung\"\n", "Version", "\"Fassung\""},
        {"escapes not unescaped", "[Messages]\nVersion=a\\nb\n", "Version", "a\\nb"},
        {"before the first section", "Cancel=Abbrechen\n[Messages]\n", "Cancel", "Cancel"},
        {"other section", "[Translations]\nCancel=Abbrechen\n", "Cancel", "Cancel"},
        {"comment line", "[Messages]\n;Cancel=Abbrechen\n", "Cancel", "Cancel"},
        {"indented comment", "[Messages]\n   ; Cancel=Abbrechen\n", "Cancel", "Cancel"},
        {"duplicate section continues", "[Messages]\nTag=Etikett\n[Other]\nx=y\n[messages]\nCancel=Abbrechen\n",
         "Cancel", "Abbrechen"},
        {"first duplicate key wins", "[Messages]\nCancel=Eins\nCancel=Zwei\n", "Cancel", "Eins"},
        {"line without = does not hide a later entry", "[Messages]\nCancel\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"message not trimmed as key", "[Messages]\nCancel=Abbrechen\n", " Cancel", " Cancel"},
        {"no final line end", "[Messages]\nCancel=Abbrechen", "Cancel", "Abbrechen"},
        {"lone bracket is no section", "[\nCancel=Abbrechen\n", "Cancel", "Cancel"},
        {"key with quotes and dots", "[Messages]\nCannot open \"%s\". Invalid folder.=Kann \"%s\" nicht öffnen.\n",
         "Cannot open \"%s\". Invalid folder.", "Kann \"%s\" nicht öffnen."},
        {"empty file", "", "Cancel", "Cancel"},
    };
    // One TempDir serves every row, since Translate rewrites the file each time.
    TempDir dir;
    for (const auto& c : cases) EXPECT_EQ(Translate(dir, c.file, c.message), c.expected) << c.name;
}

TEST(LanguageFile, InvalidUtf8BecomesReplacementCharacter) {
    // "\xC3" is cut off by the line end and "\xE2\x82" begins the next line's key, so the parse
    // meets bad bytes in both a value and a key.
    const auto doc = LanguageDocument::parse(
        "[Messages]\nTag=A\xff"
        "B\xC3\n\xE2\x82=x\nValue=\xF0\x9F\x98\x80\n");
    // The stray byte after A and the cut-off sequence after B each become one replacement
    // character, with A and B kept around them.
    EXPECT_EQ(doc.value("Messages", "Tag"),
              "A\xEF\xBF\xBD"
              "B\xEF\xBF\xBD");
    EXPECT_EQ(doc.value("Messages", "Value"), "\xF0\x9F\x98\x80");  // valid four-byte sequence kept
    // Overlong encodings and surrogates are not valid UTF-8 either.
    EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // Three bytes give three replacement characters.
    EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // An incomplete sequence at the end of the text gives a single replacement character, unlike
    // the invalid sequences above.
    EXPECT_EQ(SanitizeUtf8("\xE2\x82"), "\xEF\xBF\xBD");
}

TEST(LanguageFile, BinaryGarbageDoesNotCrash) {
    std::string junk;
    unsigned x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A fixed linear congruential step from seed 12345, so the 20000 bytes are the same on
        // every run; the cast keeps bits 16 to 23 of each state.
        x = x * 1103515245u + 12345u;
        junk += static_cast<char>(x >> 16);
    }
    const auto doc = LanguageDocument::parse("[Messages]\n" + junk);
    // A value that SanitizeUtf8 returns unchanged is already valid UTF-8, so this shows the parser
    // kept no bad bytes.
    for (const auto& e : doc.entries()) EXPECT_EQ(SanitizeUtf8(e.value), e.value);
}

// Three ways to have no usable file: none set, a path that does not exist, and a folder; each
// gives the English text back without an exception.
TEST(Translator, NoFileOrMissingFileGivesEnglish) {
    Translator lang;
    EXPECT_EQ(lang.translateUserMessage("Cancel"), "Cancel");
    lang.setLanguageFile("/nonexistent/folder/Deutsch.lng");
    EXPECT_EQ(lang.translateUserMessage("Cancel"), "Cancel");
    TempDir dir;
    lang.setLanguageFile(dir.path().string());  // a folder is no language file
    EXPECT_EQ(lang.translateUserMessage("Cancel"), "Cancel");
}

TEST(Translator, UnreadableFileRaises) {
    // Root can read a file with mode 0, so the unreadable case cannot be made there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const auto file = dir / "Locked.lng";
    WriteText(file, "[Messages]\nCancel=Abbrechen\n");
    // Mode 0 leaves the file present but unreadable, which must raise rather than fall back to
    // English as a missing file does.
    chmod(file.c_str(), 0);
    Translator lang;
    lang.setLanguageFile(file.string());
    // The error comes from the lookup, not from setLanguageFile, because the file is read at
    // lookup time.
    EXPECT_THROW(lang.translateUserMessage("Cancel"), std::runtime_error);
}

TEST(Translator, FileIsReadAfreshOnEveryCall) {
    TempDir dir;
    const auto file = dir / "Live.lng";
    WriteText(file, "[Messages]\nCancel=Abbrechen\n");
    Translator lang;
    lang.setLanguageFile(file.string());
    EXPECT_EQ(lang.translateUserMessage("Cancel"), "Abbrechen");
    // No new setLanguageFile call: the next lookup alone must see the changed value.
    WriteText(file, "[Messages]\nCancel=Annuler\n");
    EXPECT_EQ(lang.translateUserMessage("Cancel"), "Annuler");
}

// A translation is a format for our formatter; one that asks for other
// arguments than the English text is not used.
TEST(Translator, HostileTranslationsFallBackToEnglish) {
    // The key takes exactly one %s, so a translation is used only if its placeholders come to that
    // too.
    const std::string key = "Cannot open \"%s\". Invalid folder.";
    struct Case {
        std::string translation;
        bool used;
    };
    // used says whether the translation comes back; otherwise the key does. "%%" is literal text
    // and does not count as a placeholder.
    const std::vector<Case> cases = {
        {"Kann \"%s\" nicht öffnen.", true},
        {"100%% kaputt: %s", true},
        {"%n", false},
        {"%s%s%s", false},
        {"%999999d", false},
        {"%u", false},
        {"ohne Platzhalter", false},
        {"%", false},
        {"kaputt %", false},
        {"%s %", true},  // a lone "%" is no placeholder and is shown as written
        {"%s %n", true},  // "%n" is shown as written, never interpreted
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto got = Translate(dir, "[Messages]\n" + key + "=" + c.translation + "\n", key);
        EXPECT_EQ(got, c.used ? c.translation : key) << c.translation;
        // Whatever was chosen, formatting it is safe and inserts the path once at most.
        const auto shown = FormatMessage(got, {std::string("/p")});
        // The bound is the two bytes of "/p": no width such as %999999d may pad the text, and the
        // path is never inserted twice.
        EXPECT_LE(shown.size(), got.size() + 2);
    }
    // The order of kinds matters too.
    const std::string two = "%s has detected %u images that can be automatically transformed to normal orientation.";
    // The same two kinds in the opposite order are rejected, so the key comes back; the next line
    // keeps the key's order and is used.
    EXPECT_EQ(Translate(dir, "[Messages]\n" + two + "=%u Bilder von %s\n", two), two);
    EXPECT_EQ(Translate(dir, "[Messages]\n" + two + "=%s hat %u Bilder gefunden.\n", two),
              "%s hat %u Bilder gefunden.");
}

TEST(Translator, Separator) {
    Translator lang;
    // Before any setSeparator the separator is empty.
    EXPECT_EQ(lang.separator(), "");
    // Text that is empty or only whitespace and control characters is stored as ","; anything else
    // is stored as written, padding included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ","}, {"   ", ","}, {"\t \x01", ","}, {" ; ", " ; "}, {"|", "|"}};
    for (const auto& [written, stored] : cases) {
        lang.setSeparator(written);
        EXPECT_EQ(lang.separator(), stored) << "[" << written << "]";
    }
}

TEST(Translator, PropertiesAreCopied) {
    Translator lang;
    // This entry, pushed through the mutable reference, must be replaced wholly by setProperties,
    // and the duplicate in the new list must be kept.
    lang.properties().push_back("FormExif.Caption");
    std::vector<std::string> other = {"ThumbForm.Caption", "ThumbForm.Caption"};
    lang.setProperties(other);
    // Changing the caller's vector afterwards must not reach the stored list.
    other.push_back("x");
    EXPECT_EQ(lang.properties(), (std::vector<std::string>{"ThumbForm.Caption", "ThumbForm.Caption"}));
}

// The shipped translations keep every placeholder of their keys.
TEST(Translator, ShippedLanguageFilesAreUsable) {
    const std::filesystem::path langDir = std::filesystem::path(ORVEX_SOURCE_DIR) / "lang";
    ASSERT_TRUE(std::filesystem::exists(langDir / "English.lng"));
    int translated = 0;
    for (const auto& entry : std::filesystem::directory_iterator(langDir)) {
        // Other files in the folder are passed over.
        if (entry.path().extension() != ".lng") continue;
        const auto doc = LanguageDocument::load(entry.path());
        for (const auto& e : doc.entries()) {
            // Only [Messages] entries are compared; keys of other sections are not format strings
            // here.
            if (e.section != "Messages") continue;
            EXPECT_EQ(PlaceholderSignature(e.value), PlaceholderSignature(e.key)) << entry.path() << ": " << e.key;
            ++translated;
        }
    }
    // A floor on the entries checked across all files, so the loop cannot pass by finding none.
    EXPECT_GE(translated, 22);
}

TEST(Translator, GermanTranslatesEveryMessage) {
    const std::vector<std::string> keys = {
        "%s has detected %u images that can be automatically transformed to normal orientation.",
        "Would you like to transform them now?",
        "Transformation is in progress...",
        "%s has not detected any images that can be transformed automatically.",
        "The image %s cannot be rotated fully lossless. Image may be cropped by up to 15 pixels for lossless "
        "rotation. Do you want to rotate it anyway?",
        "Don't ask again",
        "Image \"%s\" is read-only. Do you want to rotate it anyway?",
        "Unable to rotate the image",
        "Invalid command line parameters (should be orvex -[r|l|u|v|h] [-s] filename)",
        "Cannot open \"%s\". It is not a regular file.",
        "The backup copy of %s could not be made (%s), so the image was not rotated.",
        "The file times of %s could not be kept.",
        "Stopped before the end: %u images were not transformed.",
        "Usage:",
        "filename",
        "folder",
        "Cannot open \"%s\". Invalid folder.",
        "Cannot open \"%s\". The file has been moved or deleted.",
        "Cannot open \"%s\". The file or folder has been moved or deleted.",
        "Add Current Folder",
        "file(s)",
        "Creating thumbnails, please wait...",
        "Cancel",
        "Warning! Unable to read some images.",
        "Version",
        "About",
        "Tag",
        "Value",
        "This file does not contain EXIF data.",
    };
    Translator lang;
    lang.setLanguageFile((std::filesystem::path(ORVEX_SOURCE_DIR) / "lang" / "Deutsch.lng").string());
    int differs = 0;
    for (const auto& key : keys) {
        const auto text = lang.translateUserMessage(key);
        // An entry with an empty value would be returned as it stands, so this catches blank
        // German lines.
        EXPECT_FALSE(text.empty()) << key;
        // The bool adds 1 for each key whose text changed.
        differs += text != key;
    }
    EXPECT_GE(differs, 20);  // "Version" and "Tag" are the same words in German
    EXPECT_EQ(lang.translateUserMessage("Cancel"), "Abbrechen");
}

// The core gives its reasons in English; the language file turns them, and the
// texts filled into them, into the chosen language. What it does not know stays
// English rather than vanish.
TEST(TranslateReason, ReasonsFilledIntoMessagesAndMessagesOfTheirOwn) {
    const std::filesystem::path lang = std::filesystem::path(ORVEX_SOURCE_DIR) / "lang";
    // Each row names a shipped file, a reason in English and the text expected back; the rows show
    // a known reason translated whole, text carried inside it (a path, the library's words after
    // the colon, "4x2") kept as written, and an unknown or empty reason returned unchanged.
    struct Case {
        const char* file;
        std::string reason;
        std::string expected;
    } cases[] = {
        {"Deutsch.lng", "changed by another program while being turned",
         "während des Drehens von einem anderen Programm geändert"},
        {"Deutsch.lng", "damaged JPEG data: Premature end of JPEG file",
         "beschädigte JPEG-Daten: Premature end of JPEG file"},  // the library's own words stay
        {"Deutsch.lng",
         "disk full (the original is kept in /home/a/.local/state/orvex/k1 and is put back by the next run)",
         "Datenträger voll (das Original liegt in /home/a/.local/state/orvex/k1 und wird beim nächsten Start "
         "zurückgeschrieben)"},
        {"Deutsch.lng", "12-bit JPEG files cannot be rotated by this program",
         "JPEG-Dateien mit 12 Bit kann dieses Programm nicht drehen"},
        {"Deutsch.lng",
         "its colour sampling (4x2) is one this program cannot turn losslessly; the photo was left as it was",
         "seine Farbunterabtastung (4x2) kann dieses Programm nicht verlustfrei drehen; das Foto blieb unverändert"},
        {"Français.lng", "changed by another program while being turned",
         "modifiée par un autre programme pendant la rotation"},
        {"Français.lng", "permission denied (while keeping a safe copy of the original)",
         "permission refusée (lors de la copie de sécurité de l'original)"},
        {"简体中文.lng", "not a JPEG file", "不是 JPEG 文件"},
        {"Deutsch.lng", "something no file has heard of", "something no file has heard of"},
        {"Deutsch.lng", "", ""},
        {"English.lng", "not a JPEG file", "not a JPEG file"},
    };
    // A new Translator per row, so each file is set on its own.
    for (const Case& c : cases) {
        Translator t;
        t.setLanguageFile((lang / c.file).string());
        EXPECT_EQ(c.expected, t.translateReason(c.reason)) << c.file;
    }
    // With no file, or one that does not exist, translateReason returns the reason as given.
    Translator none;
    EXPECT_EQ("disk full", none.translateReason("disk full"));
    none.setLanguageFile("/no/such/Deutsch.lng");
    EXPECT_EQ("disk full", none.translateReason("disk full"));
}

// What recovery kept at start is said in the chosen language, naming the photo and the copy.
TEST(TranslateReason, KeptOriginalsAtStartInTheChosenLanguage) {
    const std::filesystem::path lang = std::filesystem::path(ORVEX_SOURCE_DIR) / "lang";
    // The copy's path, the photo's path and the kPhotoNotFound state; both expected sentences name
    // the photo first and the copy second.
    const KeptOriginal kept{"/state/orvex/keep-1", "/photos/IMG_1.jpg", KeptOriginal::kPhotoNotFound};
    struct Case {
        const char* file;
        std::string expected;
    } cases[] = {
        {"Deutsch.lng",
         "Das Foto /photos/IMG_1.jpg ist nicht zu finden; die Kopie seines Originals aus einer "
         "unterbrochenen Drehung bleibt in /state/orvex/keep-1, bis das Foto wieder da ist oder die "
         "Kopie entfernt wird."},
        {"Italiano.lng",
         "La foto /photos/IMG_1.jpg non si trova; la copia del suo originale da una rotazione "
         "interrotta resta in /state/orvex/keep-1 finché la foto non torna o la copia non viene rimossa."},
    };
    for (const Case& c : cases) {
        Translator t;
        t.setLanguageFile((lang / c.file).string());
        // KeptOriginalMessage builds the sentence through the given Translator, so its file picks
        // the language.
        EXPECT_EQ(c.expected, KeptOriginalMessage(t, kept)) << c.file;
    }
}
