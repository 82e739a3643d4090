/*
 * These tests check how SettingsStore turns the raw text held by a MemorySettingsBackend into
 * booleans, integers and strings, how it matches value names regardless of letter case, and how
 * SettingsBatch gathers several changes into one backend write. Each test builds a fresh backend
 * with a store over it. It either plants raw text through the backend and reads it through the
 * store, or writes through the store and inspects the raw text. Schema tests compare the settings
 * found through FindDeclaredSetting against the expected kinds and defaults.
 */
#include <gtest/gtest.h>

#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "support/declared_settings.h"

using namespace orvex;
namespace s = orvex::settings;

// With nothing stored, every read returns the default the caller passes, and the auto-rotate
// confirmation counts as not suppressed.
TEST(SettingsStore, MissingValuesGiveTheirDefaults) {
    MemorySettingsBackend backend;
    SettingsStore store(backend);
    EXPECT_TRUE(store.readBool(s::kSection, s::kKeepTimestamp, true));
    EXPECT_FALSE(store.readBool(s::kSection, s::kMakeBackup, false));
    EXPECT_EQ(store.readInteger(s::kSection, s::kThumbsInRow, 5), 5);
    EXPECT_EQ(store.readString(s::kSection, s::kLanguage, ""), "");
    EXPECT_FALSE(store.valueExists(s::kSection, s::kLanguage));
    EXPECT_FALSE(store.autoRotateConfirmationSuppressed());
}

// Booleans are stored as the text "1" or "0" and integers as signed decimal text, so -7 becomes
// "-7"; reading them back gives the written values.
TEST(SettingsStore, WritesBooleansAsOneAndZero) {
    MemorySettingsBackend backend;
    SettingsStore store(backend);
    store.writeBool(s::kSection, s::kMakeBackup, true);
    store.writeBool(s::kSection, s::kKeepTimestamp, false);
    store.writeInteger(s::kSection, s::kThumbsInRow, -7);
    EXPECT_EQ(backend.readText(s::kSection, s::kMakeBackup), "1");
    EXPECT_EQ(backend.readText(s::kSection, s::kKeepTimestamp), "0");
    EXPECT_EQ(backend.readText(s::kSection, s::kThumbsInRow), "-7");
    EXPECT_TRUE(store.readBool(s::kSection, s::kMakeBackup, false));
    EXPECT_FALSE(store.readBool(s::kSection, s::kKeepTimestamp, true));
    EXPECT_EQ(store.readInteger(s::kSection, s::kThumbsInRow, 5), -7);
}

// Only a whole decimal with an optional sign that fits 32 bits counts as a number; any other text,
// including surrounding spaces, hex, fractions or a lone sign, gives the default.
TEST(SettingsStore, ReadRulesForStoredTexts) {
    struct Case {
        const char* stored;
        int32_t asInteger;  // read with default 42
        bool asBoolTrueDefault, asBoolFalseDefault;
    };
    // Each row holds the raw text, then the integer read with default 42, then the boolean reads
    // with defaults true and false. The boolean columns show that a number reads as true unless it
    // is zero, and that non-numeric text falls back to the default.
    const std::vector<Case> cases = {
        {"0", 0, false, false},
        {"1", 1, true, true},
        {"7", 7, true, true},
        {"-1", -1, true, true},
        {"+12", 12, true, true},
        {"2147483647", 2147483647, true, true},
        {"-2147483648", -2147483647 - 1, true, true},
        {"2147483648", 42, true, false},  // does not fit 32 bits
        {"yes", 42, true, false},  // not a number: the default
        {"true", 42, true, false},
        {"", 42, true, false},
        {" 1", 42, true, false},
        {"1 ", 42, true, false},
        {"0x10", 42, true, false},
        {"1.5", 42, true, false},
        {"-", 42, true, false},
    };
    for (const auto& c : cases) {
        // A new backend for each row keeps one row's stored text from leaking into the next.
        MemorySettingsBackend backend;
        SettingsStore store(backend);
        backend.writeText(s::kSection, "V", c.stored);
        // The raw text is bracketed in failure output so that leading or trailing spaces, as in "
        // 1", stay visible.
        EXPECT_EQ(store.readInteger(s::kSection, "V", 42), c.asInteger) << "[" << c.stored << "]";
        EXPECT_EQ(store.readBool(s::kSection, "V", true), c.asBoolTrueDefault) << "[" << c.stored << "]";
        EXPECT_EQ(store.readBool(s::kSection, "V", false), c.asBoolFalseDefault) << "[" << c.stored << "]";
    }
}

// Names planted directly in the backend with other letter cases still match the declared names
// when read through the store.
TEST(SettingsStore, NamesIgnoreLetterCase) {
    MemorySettingsBackend backend;
    SettingsStore store(backend);
    backend.writeText(s::kSection, "keeptimestamp", "0");
    backend.writeText(s::kSection, "LANGUAGE", "/x/Deutsch.lng");
    EXPECT_TRUE(store.valueExists(s::kSection, s::kKeepTimestamp));
    EXPECT_FALSE(store.readBool(s::kSection, s::kKeepTimestamp, true));
    EXPECT_EQ(store.readString(s::kSection, s::kLanguage, ""), "/x/Deutsch.lng");
    // Writing keeps the stored spelling instead of adding a second value.
    store.writeBool(s::kSection, s::kKeepTimestamp, true);
    // The backend still holds exactly the two names in their original spelling, so writing did not
    // add a second value.
    EXPECT_EQ(backend.valueNames(s::kSection), (std::vector<std::string>{"keeptimestamp", "LANGUAGE"}));
    EXPECT_TRUE(store.readBool(s::kSection, s::kKeepTimestamp, false));
    // Deleting with yet another spelling, "Language", removes the value stored as "LANGUAGE".
    store.deleteValue(s::kSection, "Language");
    EXPECT_FALSE(store.valueExists(s::kSection, s::kLanguage));
    // Sections are apart from each other.
    EXPECT_FALSE(store.valueExists(s::kDontShowAgainSection, "keeptimestamp"));
}

// Suppressing the confirmation stores the text "no" in the don't-show-again section, and clearing
// it makes the check false again.
TEST(SettingsStore, AutoRotateConfirmationFlag) {
    MemorySettingsBackend backend;
    SettingsStore store(backend);
    store.setAutoRotateConfirmationSuppressed(true);
    EXPECT_EQ(backend.readText(s::kDontShowAgainSection, s::kAutoRotateConfirmation), "no");
    EXPECT_TRUE(store.autoRotateConfirmationSuppressed());
    store.setAutoRotateConfirmationSuppressed(false);
    EXPECT_FALSE(store.autoRotateConfirmationSuppressed());
    // Present with any data, even empty text: the question is not asked.
    backend.writeText(s::kDontShowAgainSection, "orvexautorotateconfirmation", "");
    EXPECT_TRUE(store.autoRotateConfirmationSuppressed());
    // The flag lives only in the don't-show-again section, never in the main one.
    EXPECT_FALSE(store.valueExists(s::kSection, s::kAutoRotateConfirmation));
}

// Each named setting must be declared with the given kind and integer default; text settings carry
// 0 as their integer default.
TEST(SettingsSchema, DefaultsOfAUserWithoutSettings) {
    struct Case {
        const char* name;
        test::Kind kind;
        int32_t value;
    };
    const std::vector<Case> cases = {
        {"RebuildWhenResized", test::Kind::Boolean, 1},
        {"KeepTimestamp", test::Kind::Boolean, 1},
        {"EnlargeSmall", test::Kind::Boolean, 1},
        {"ConfirmDelete", test::Kind::Boolean, 1},
        {"LookInSubfolders", test::Kind::Boolean, 0},
        {"ThumbsInRow", test::Kind::Integer, 5},
        {"HighQuality", test::Kind::Boolean, 1},
        {"MakeBackup", test::Kind::Boolean, 0},
        {"WinMax", test::Kind::Boolean, 0},
        {"WinWidth", test::Kind::Integer, 800},
        {"WinHeight", test::Kind::Integer, 600},
        {"BackColor", test::Kind::Colour, 0xFFFFFF},
        {"ForeColor", test::Kind::Colour, 0},
        {"ShowTree", test::Kind::Boolean, 0},
        {"TreeWidth", test::Kind::Integer, 150},
        {"DisplayCropWarning", test::Kind::Boolean, 1},
        {"LastFolder", test::Kind::Text, 0},
        {"Language", test::Kind::Text, 0},
    };
    for (const auto& c : cases) {
        const auto* spec = test::FindDeclaredSetting(c.name);
        // ASSERT ends the test at the first missing name, so the following lines never dereference
        // a null pointer.
        ASSERT_NE(spec, nullptr) << c.name;
        EXPECT_EQ(spec->kind, c.kind) << c.name;
        EXPECT_EQ(spec->defaultInt, c.value) << c.name;
    }
    // The window position settings are marked as having a computed default, and lookup ignores
    // letter case, as "winleft" shows.
    EXPECT_TRUE(test::FindDeclaredSetting("WinTop")->computedDefault);
    EXPECT_TRUE(test::FindDeclaredSetting("winleft")->computedDefault);
    EXPECT_EQ(test::FindDeclaredSetting("Nonsense"), nullptr);
    // A separate fallback of 3 exists besides the declared default of 5 for thumbs in a row.
    EXPECT_EQ(s::kThumbsInRowFallback, 3);
}

// A backend that counts how often it is asked to write.
class CountingBackend : public MemorySettingsBackend {
public:
    // Counts the calls to writeValues so that a test can check that a commit reaches the backend
    // exactly once.
    int batches = 0;
    void writeValues(const std::string& section, const std::vector<Change>& changes) override {
        ++batches;
        MemorySettingsBackend::writeValues(section, changes);
    }
};

// "keeptimestamp" keeps its stored spelling, while new values take their declared spelling.
// Removing "MRU4" clears both "mru4" and "MRU4", since neither is left afterwards. Removing
// "MRU9", which is not stored, adds nothing.
TEST(SettingsBatch, OneWriteUnderTheStoredSpellings) {
    CountingBackend backend;
    SettingsStore store(backend);
    backend.writeText(s::kSection, "keeptimestamp", "1");
    backend.writeText(s::kSection, "mru4", "/photos/old");
    backend.writeText(s::kSection, "MRU4", "/photos/older");
    SettingsBatch batch(store);
    batch.set(setting::keepTimestamp, false);
    batch.set(setting::thumbsInRow, 7);
    batch.set(setting::backColor, 0x00FF8040);
    batch.set(setting::language, "/x/Deutsch.lng");
    batch.remove("MRU4");
    batch.remove("MRU9");  // not stored: nothing to do
    batch.commit();
    // All four sets and both removals arrive together in a single writeValues call.
    EXPECT_EQ(backend.batches, 1);
    EXPECT_EQ(backend.valueNames(s::kSection),
              (std::vector<std::string>{"keeptimestamp", "ThumbsInRow", "BackColor", "Language"}));
    EXPECT_FALSE(store.read(setting::keepTimestamp));
    EXPECT_EQ(store.read(setting::thumbsInRow), 7);
    EXPECT_EQ(store.read(setting::backColor), 0x00FF8040);
    EXPECT_EQ(store.read(setting::language), "/x/Deutsch.lng");
}

// Typed reads through a setting constant return that setting's declared default when nothing is
// stored.
TEST(SettingsSchema, TypedReadsGiveTheDeclaredDefaults) {
    MemorySettingsBackend backend;
    SettingsStore store(backend);
    EXPECT_TRUE(store.read(setting::displayCropWarning));
    EXPECT_FALSE(store.read(setting::makeBackup));
    EXPECT_EQ(store.read(setting::treeWidth), 150);
    EXPECT_EQ(store.read(setting::webSite), "https://kelmara.org/orvex");
    // The address of the project's page is declared with the rest.
    ASSERT_NE(test::FindDeclaredSetting("website"), nullptr);
    EXPECT_EQ(test::FindDeclaredSetting("website")->kind, test::Kind::Text);
    EXPECT_EQ(test::FindDeclaredSetting("website")->defaultText, std::string("https://kelmara.org/orvex"));
    // Every declared value is found under its name.
    for (const auto& spec : test::kDeclaredSettings)
        EXPECT_EQ(test::FindDeclaredSetting(spec.name), &spec) << spec.name;
}
