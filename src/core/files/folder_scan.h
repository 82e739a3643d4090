#pragma once
#include <atomic>
#include <string>
#include <vector>

namespace orvex {

// Appends Folder + "/" + name of every JPEG file (".jpg", ".jpeg", any case)
// of Folder, and of its subfolders first when Recursive (hidden subfolders,
// whose names start with ".", and the trash are not walked). Folder is joined as
// it is given. Never throws; an unreadable folder adds nothing. Links to photos
// are listed; links to folders met in the walk are not followed (Folder itself
// may be one). The walk opens each folder relative to its parent, so it
// reaches any depth, even where the paths it lists are too long to open whole.
// With stop, the walk ends early (with what was found so far) once *stop is set:
// the window lists on a worker thread and the user may cancel a slow folder.
// With otherLinks, links to files met in the walk whose names are no JPEG names
// go there (they may name a photo of the list, whose desktop thumbnails must go
// when it is turned).
void FindJpegFiles(const std::string& folder, std::vector<std::string>& list, bool recursive,
                   const std::atomic<bool>* stop = nullptr, std::vector<std::string>* otherLinks = nullptr);

}  // namespace orvex
