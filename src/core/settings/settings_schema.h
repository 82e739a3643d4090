#pragma once
// Every value of section "Main" with its kind and the default a user without
// stored settings gets, declared once (namespace orvex::setting) and listed in
// kSchema. The main window, the command line and the turning of a photo all
// read through these declarations.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/settings/settings_store.h"

namespace orvex::settings {

enum class Kind { Boolean, Integer, Text, Colour };

struct ValueSpec {
    const char* name;
    Kind kind;
    int32_t defaultInt;        // booleans: 1 or 0; colours 0x00BBGGRR
    const char* defaultText;   // texts only
    // Defaults that depend on the screen or the window at load time.
    bool computedDefault = false;
};

}  // namespace orvex::settings

// Every value with its kind and default, declared once; readers and writers
// name these instead of repeating a default.
namespace orvex::setting {
using settings::BoolSetting;
using settings::ColourSetting;
using settings::IntegerSetting;
using settings::TextSetting;

inline constexpr BoolSetting rebuildWhenResized{settings::kRebuildWhenResized, true};
inline constexpr BoolSetting keepTimestamp{settings::kKeepTimestamp, true};
inline constexpr BoolSetting enlargeSmall{settings::kEnlargeSmall, true};
inline constexpr BoolSetting confirmDelete{settings::kConfirmDelete, true};
inline constexpr BoolSetting lookInSubfolders{settings::kLookInSubfolders, false};
inline constexpr IntegerSetting thumbsInRow{settings::kThumbsInRow, 5};
inline constexpr BoolSetting highQuality{settings::kHighQuality, true};
inline constexpr TextSetting lastFolder{settings::kLastFolder, ""};
inline constexpr BoolSetting makeBackup{settings::kMakeBackup, false};
inline constexpr BoolSetting winMax{settings::kWinMax, false};
inline constexpr IntegerSetting winWidth{settings::kWinWidth, 800};
inline constexpr IntegerSetting winHeight{settings::kWinHeight, 600};
// Centred on the primary screen when absent; the window works the place out.
inline constexpr IntegerSetting winTop{settings::kWinTop, 0};
inline constexpr IntegerSetting winLeft{settings::kWinLeft, 0};
inline constexpr ColourSetting backColor{settings::kBackColor, 0xFFFFFF};
inline constexpr ColourSetting foreColor{settings::kForeColor, 0x000000};
inline constexpr TextSetting language{settings::kLanguage, ""};
inline constexpr BoolSetting showTree{settings::kShowTree, false};
inline constexpr IntegerSetting treeWidth{settings::kTreeWidth, 150};
inline constexpr BoolSetting displayCropWarning{settings::kDisplayCropWarning, true};
// The project's page, unless the user's settings name another one. Read only.
inline constexpr TextSetting webSite{settings::kWebSite, "https://kelmara.org/orvex"};
}  // namespace orvex::setting

namespace orvex::settings {

constexpr ValueSpec Spec(const BoolSetting& s) { return {s.name, Kind::Boolean, s.defaultValue ? 1 : 0, ""}; }
constexpr ValueSpec Spec(const IntegerSetting& s, bool computed = false) {
    return {s.name, Kind::Integer, s.defaultValue, "", computed};
}
constexpr ValueSpec Spec(const ColourSetting& s) { return {s.name, Kind::Colour, s.defaultValue, ""}; }
constexpr ValueSpec Spec(const TextSetting& s) { return {s.name, Kind::Text, 0, s.defaultValue}; }

inline constexpr std::array<ValueSpec, 21> kSchema{{
    Spec(setting::rebuildWhenResized),
    Spec(setting::keepTimestamp),
    Spec(setting::enlargeSmall),
    Spec(setting::confirmDelete),
    Spec(setting::lookInSubfolders),
    Spec(setting::thumbsInRow),
    Spec(setting::highQuality),
    Spec(setting::lastFolder),
    Spec(setting::makeBackup),
    Spec(setting::winMax),
    Spec(setting::winWidth),
    Spec(setting::winHeight),
    Spec(setting::winTop, true),
    Spec(setting::winLeft, true),
    Spec(setting::backColor),
    Spec(setting::foreColor),
    Spec(setting::language),
    Spec(setting::showTree),
    Spec(setting::treeWidth),
    Spec(setting::displayCropWarning),
    Spec(setting::webSite),
}};

// The entry for name (letter case ignored), or nullptr.
const ValueSpec* FindValueSpec(std::string_view name);

// Favourite folders: texts "MRU0".."MRU9" without a default (absent = no entry).
inline constexpr int kMruCount = 10;
// A stored "ThumbsInRow" outside 1..20 is replaced by this (not by the default).
inline constexpr int32_t kThumbsInRowMin = 1, kThumbsInRowMax = 20, kThumbsInRowFallback = 3;

}  // namespace orvex::settings
