#pragma once
// Every setting the program declares (orvex::setting), each with its kind and
// default as the declaration gives them, for tests that go over all of them:
// saving every value at once, reading the defaults of a user without settings.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/settings/settings_schema.h"
#include "core/text/text_compare.h"

namespace orvex::test {

enum class Kind { Boolean, Integer, Text, Colour };

struct DeclaredSetting {
    const char* name;
    Kind kind;
    int32_t defaultInt;  // booleans: 1 or 0; colours 0x00BBGGRR
    const char* defaultText;  // texts only
    // A default the window works out at load time (the place on the screen).
    bool computedDefault = false;
};

constexpr DeclaredSetting Declared(const settings::BoolSetting& s) {
    return {s.name, Kind::Boolean, s.defaultValue ? 1 : 0, ""};
}
constexpr DeclaredSetting Declared(const settings::IntegerSetting& s, bool computed = false) {
    return {s.name, Kind::Integer, s.defaultValue, "", computed};
}
constexpr DeclaredSetting Declared(const settings::ColourSetting& s) {
    return {s.name, Kind::Colour, s.defaultValue, ""};
}
constexpr DeclaredSetting Declared(const settings::TextSetting& s) { return {s.name, Kind::Text, 0, s.defaultValue}; }

inline constexpr std::array<DeclaredSetting, 21> kDeclaredSettings{{
    Declared(setting::rebuildWhenResized),
    Declared(setting::keepTimestamp),
    Declared(setting::enlargeSmall),
    Declared(setting::confirmDelete),
    Declared(setting::lookInSubfolders),
    Declared(setting::thumbsInRow),
    Declared(setting::highQuality),
    Declared(setting::lastFolder),
    Declared(setting::makeBackup),
    Declared(setting::winMax),
    Declared(setting::winWidth),
    Declared(setting::winHeight),
    Declared(setting::winTop, true),
    Declared(setting::winLeft, true),
    Declared(setting::backColor),
    Declared(setting::foreColor),
    Declared(setting::language),
    Declared(setting::showTree),
    Declared(setting::treeWidth),
    Declared(setting::displayCropWarning),
    Declared(setting::webSite),
}};

// The entry for name (letter case ignored), or nullptr.
inline const DeclaredSetting* FindDeclaredSetting(std::string_view name) {
    for (const auto& declared : kDeclaredSettings)
        if (EqualNoCase(declared.name, name)) return &declared;
    return nullptr;
}

}  // namespace orvex::test
