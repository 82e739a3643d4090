#pragma once
#include <string>
#include <vector>

namespace orvex {

// Appends Folder + "/" + name of every JPEG file (".jpg", ".jpeg", any case)
// of Folder, and of its subfolders first when Recursive. Folder is joined as
// it is given. Never throws; an unreadable folder adds nothing.
void FindJpegFiles(const std::string& folder, std::vector<std::string>& list, bool recursive);

// "major.minor" of the program's version.
std::string GetAppVersion();

}  // namespace orvex
