#pragma once
// Every value of section "Main" with its kind and the default a user without
// stored settings gets, declared once (namespace orvex::setting). The main
// window, the command line and the turning of a photo all read through these
// declarations.
#include <cstdint>

#include "core/settings/settings_store.h"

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

// Favourite folders: texts "MRU0".."MRU9" without a default (absent = no entry).
inline constexpr int kMruCount = 10;
// A stored "ThumbsInRow" outside 1..20 is replaced by this (not by the default).
inline constexpr int32_t kThumbsInRowMin = 1, kThumbsInRowMax = 20, kThumbsInRowFallback = 3;

}  // namespace orvex::settings
