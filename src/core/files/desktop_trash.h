#pragma once
// The desktop's trash (the freedesktop.org layout every Linux file manager
// reads): a deleted photo is moved into files/ of a trash folder on its own
// file system, with an info/<name>.trashinfo beside it that says where it came
// from and when, so the file manager can put it back.
//
// Trash folders: the user's home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) for files on the same file system; otherwise, at the
// top of the file's own file system, .Trash/<uid> when the administrator made a
// sticky .Trash folder there, or .Trash-<uid>. A file is never copied between
// file systems: when no trash on its own file system can be used, nothing is
// moved and the caller is told why.
#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace orvex {

// Moves the file (or folder) into the trash: the name it has there
// (files/<name> inside the trash), or why not. Never throws.
Result<std::filesystem::path> MoveToTrash(const std::filesystem::path& file) noexcept;

// The home trash folder as the desktop computes it ("" when no home is known).
std::filesystem::path HomeTrashFolder();

}  // namespace orvex
