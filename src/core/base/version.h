#pragma once
// The program's name and version, written once: the window's title and About
// box, the command line's --version, and the questions and messages that name
// the program. The build reads the numbers from here (CMakeLists.txt), so the
// package carries the same version.
#include <string>

namespace orvex {

inline constexpr const char* kProductName = "Orvex";
// The maker, under whose name the settings are kept (~/.config/Kelmara/Orvex.ini).
inline constexpr const char* kOrganizationName = "Kelmara";

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 0;

// "major.minor" of the program's version, as --version and the About box show it.
inline std::string GetAppVersion() { return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor); }

}  // namespace orvex
