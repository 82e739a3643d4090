#pragma once
// Every value of section "Main" with its kind and the default a user without
// stored settings gets. The main window loads and saves from this table; the
// command line reads three of its values.
#include <array>
#include <cstdint>
#include <string_view>

#include "settings_store.h"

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

inline constexpr std::array<ValueSpec, 20> kSchema{{
    {kRebuildWhenResized, Kind::Boolean, 1, ""},
    {kKeepTimestamp, Kind::Boolean, 1, ""},
    {kEnlargeSmall, Kind::Boolean, 1, ""},
    {kConfirmDelete, Kind::Boolean, 1, ""},
    {kLookInSubfolders, Kind::Boolean, 0, ""},
    {kThumbsInRow, Kind::Integer, 5, ""},
    {kHighQuality, Kind::Boolean, 1, ""},
    {kLastFolder, Kind::Text, 0, ""},
    {kMakeBackup, Kind::Boolean, 0, ""},
    {kWinMax, Kind::Boolean, 0, ""},
    {kWinWidth, Kind::Integer, 800, ""},
    {kWinHeight, Kind::Integer, 600, ""},
    {kWinTop, Kind::Integer, 0, "", true},   // centred on the primary screen
    {kWinLeft, Kind::Integer, 0, "", true},  // centred on the primary screen
    {kBackColor, Kind::Colour, 0xFFFFFF, ""},
    {kForeColor, Kind::Colour, 0x000000, ""},
    {kLanguage, Kind::Text, 0, ""},
    {kShowTree, Kind::Boolean, 0, ""},
    {kTreeWidth, Kind::Integer, 150, ""},
    {kDisplayCropWarning, Kind::Boolean, 1, ""},
}};

// The entry for name (letter case ignored), or nullptr.
const ValueSpec* FindValueSpec(std::string_view name);

// Favourite folders: texts "MRU0".."MRU9" without a default (absent = no entry).
inline constexpr int kMruCount = 10;
// A stored "ThumbsInRow" outside 1..20 is replaced by this (not by the default).
inline constexpr int32_t kThumbsInRowMin = 1, kThumbsInRowMax = 20, kThumbsInRowFallback = 3;

// The defaults of one value, typed.
bool DefaultBool(std::string_view name);
int32_t DefaultInteger(std::string_view name);

}  // namespace orvex::settings
