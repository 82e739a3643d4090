#pragma once
// The per-user settings store: section "Main" of the application's key, with
// the value names, kinds, defaults and read rules every part of Orvex relies on.
// The physical store sits behind SettingsBackend (QSettings in the app, memory
// in tests); the read rules live here, once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// Raw storage: values are texts. Implementations open their store afresh for
// every call, so a value written by one part is seen by the next reader.
class SettingsBackend {
public:
    virtual ~SettingsBackend() = default;
    virtual std::vector<std::string> valueNames(const std::string& section) = 0;
    // Exact-name read; nullopt when absent.
    virtual std::optional<std::string> readText(const std::string& section, const std::string& name) = 0;
    virtual void writeText(const std::string& section, const std::string& name, const std::string& text) = 0;
    virtual void removeValue(const std::string& section, const std::string& name) = 0;

    // One change of a batch: a new text, or nullopt to remove the value.
    struct Change {
        std::string name;
        std::optional<std::string> text;
    };
    // Applies every change of a section at once. A store on disk writes its
    // file once, whole or not at all; this default applies them one by one.
    virtual void writeValues(const std::string& section, const std::vector<Change>& changes);
};

// Keeps everything in memory; for tests and for runs that must not touch the user's store.
class MemorySettingsBackend : public SettingsBackend {
public:
    std::vector<std::string> valueNames(const std::string& section) override;
    std::optional<std::string> readText(const std::string& section, const std::string& name) override;
    void writeText(const std::string& section, const std::string& name, const std::string& text) override;
    void removeValue(const std::string& section, const std::string& name) override;
private:
    struct Entry {
        std::string section, name, text;
    };
    std::vector<Entry> entries_;
};

namespace settings {
inline constexpr const char* kSection = "Main";
// The group that holds the answers of don't-show-again questions.
inline constexpr const char* kDontShowAgainSection = "DontShowMeThisDialogAgain";
inline constexpr const char* kAutoRotateConfirmation = "OrvexAutoRotateConfirmation";

inline constexpr const char* kRebuildWhenResized = "RebuildWhenResized";
inline constexpr const char* kKeepTimestamp = "KeepTimestamp";
inline constexpr const char* kEnlargeSmall = "EnlargeSmall";
inline constexpr const char* kConfirmDelete = "ConfirmDelete";
inline constexpr const char* kLookInSubfolders = "LookInSubfolders";
inline constexpr const char* kThumbsInRow = "ThumbsInRow";
inline constexpr const char* kHighQuality = "HighQuality";
inline constexpr const char* kLastFolder = "LastFolder";
inline constexpr const char* kMakeBackup = "MakeBackup";
inline constexpr const char* kWinMax = "WinMax";
inline constexpr const char* kWinWidth = "WinWidth";
inline constexpr const char* kWinHeight = "WinHeight";
inline constexpr const char* kWinTop = "WinTop";
inline constexpr const char* kWinLeft = "WinLeft";
inline constexpr const char* kBackColor = "BackColor";
inline constexpr const char* kForeColor = "ForeColor";
inline constexpr const char* kLanguage = "Language";
inline constexpr const char* kMruPrefix = "MRU";
inline constexpr const char* kShowTree = "ShowTree";
inline constexpr const char* kTreeWidth = "TreeWidth";
inline constexpr const char* kDisplayCropWarning = "DisplayCropWarning";
inline constexpr const char* kWebSite = "WebSite";

// A value of section "Main" declared with its kind and default (the
// declarations themselves are in settings_schema.h).
struct BoolSetting {
    const char* name;
    bool defaultValue;
};
struct IntegerSetting {
    const char* name;
    int32_t defaultValue;
};
struct ColourSetting {  // stored as 0x00BBGGRR, red in the low byte
    const char* name;
    int32_t defaultValue;
};
struct TextSetting {
    const char* name;
    const char* defaultValue;
};
}  // namespace settings

// Read and write rules over a backend (the helper implements them; see settings_store.cpp).
class SettingsStore {
public:
    explicit SettingsStore(SettingsBackend& backend) : backend_(backend) {}

    bool readBool(const std::string& section, const std::string& name, bool def);
    int32_t readInteger(const std::string& section, const std::string& name, int32_t def);
    std::string readString(const std::string& section, const std::string& name, const std::string& def);
    void writeBool(const std::string& section, const std::string& name, bool value);
    void writeInteger(const std::string& section, const std::string& name, int32_t value);
    void writeString(const std::string& section, const std::string& name, const std::string& value);
    bool valueExists(const std::string& section, const std::string& name);
    void deleteValue(const std::string& section, const std::string& name);

    // A declared value of section "Main", read with its declared default.
    bool read(const settings::BoolSetting& s) { return readBool(settings::kSection, s.name, s.defaultValue); }
    int32_t read(const settings::IntegerSetting& s) { return readInteger(settings::kSection, s.name, s.defaultValue); }
    int32_t read(const settings::ColourSetting& s) { return readInteger(settings::kSection, s.name, s.defaultValue); }
    std::string read(const settings::TextSetting& s) { return readString(settings::kSection, s.name, s.defaultValue); }
    void write(const settings::BoolSetting& s, bool value) { writeBool(settings::kSection, s.name, value); }

    // Applies a batch under the stored spellings of its names (see SettingsBatch).
    void writeValues(const std::string& section, std::vector<SettingsBackend::Change> changes);

    // The don't-show-again flag of automatic rotation: present = not asked.
    bool autoRotateConfirmationSuppressed();
    void setAutoRotateConfirmationSuppressed(bool suppressed);

    SettingsBackend& backend() { return backend_; }

private:
    SettingsBackend& backend_;
};

// Values gathered for one write: a save changes many values, and the file on
// disk is written once with all of them, so a crash never leaves a mix of old
// and new values.
class SettingsBatch {
public:
    explicit SettingsBatch(SettingsStore& store, std::string section = settings::kSection)
        : store_(store), section_(std::move(section)) {}
    void set(const settings::BoolSetting& s, bool value) { setText(s.name, value ? "1" : "0"); }
    void set(const settings::IntegerSetting& s, int32_t value) { setText(s.name, std::to_string(value)); }
    void set(const settings::ColourSetting& s, int32_t value) { setText(s.name, std::to_string(value)); }
    void set(const settings::TextSetting& s, const std::string& value) { setText(s.name, value); }
    void setText(const std::string& name, const std::string& text) { changes_.push_back({name, text}); }
    void remove(const std::string& name) { changes_.push_back({name, std::nullopt}); }
    bool empty() const { return changes_.empty(); }
    // Writes everything gathered in one go; throws when the store cannot be written.
    void commit();

private:
    SettingsStore& store_;
    std::string section_;
    std::vector<SettingsBackend::Change> changes_;
};

}  // namespace orvex
