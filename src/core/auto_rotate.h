#pragma once
#include <string>
#include <string_view>

#include "host.h"
#include "language.h"

namespace orvex {

// Automatic rotation from the command line: turns every photo of Folder (and
// its subfolders) stored turned (Orientation 3, 6, 8) upright with Orientation 1.
// Returns the number of files that failed (their messages were shown together).
int AutoRotateFolder(const std::string& folder, bool includeSubfolders, TLanguage& translator,
                     bool keepTimestamp, bool makeBackup, Host& host);

// Word wrap of a message at `width` characters (blank, hyphen and tab break; quoted text is never cut).
std::string WrapText(std::string_view text, size_t width = 50);

}  // namespace orvex
