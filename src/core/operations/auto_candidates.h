#pragma once
// Which photos automatic rotation turns, and a photo met under several names
// turned once: the candidates of a folder, and the note of the names not
// turned a second time.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/text/language.h"

namespace orvex {

struct AutoRotateRoute;  // auto_rotate.h

// Several names of one photo (hard links, a link and its target) among files
// would turn it once per name, and two workers would write one file at once:
// the first name of each photo stays in files, in its place, and the other
// names leave the list and come back as (other name, first name), in list
// order. A name that cannot be looked at stays. firstNames (when given) gets
// the file of every name kept.
using SameNames = std::vector<std::pair<std::string, std::string>>;
SameNames KeepOneNamePerPhoto(std::vector<std::string>& files,
                              std::map<std::pair<dev_t, ino_t>, std::string>* firstNames = nullptr);

// What to tell of the names not turned a second time: one line per photo (its
// other names counted when there are several), each ending in "\n"; at most
// `most` photos, then "and N more".
std::string SameNamesNote(const SameNames& sameAs, Translator& translator, size_t most = SIZE_MAX);
// The photos a box lists before "and N more": a box stays within the screen.
constexpr size_t kPhotosListed = 5;

// The photos of a folder that automatic rotation turns, each once.
struct AutoCandidates {
    std::vector<std::string> photos;  // under the first name met, in the route's order
    // Every name of the walk that may be another name of a photo -- a link, or
    // a file with more than one name -- by the file it names: a photo turned
    // takes the cached desktop thumbnails of all of them along, whether or not
    // the name itself is turned (a link without a photo's name, a backup-named one).
    std::multimap<std::pair<dev_t, ino_t>, std::string> otherNames;
    std::map<std::pair<dev_t, ino_t>, std::string> firstNames;  // of the photos to turn
    SameNames sameAs;  // (other name, first name)
};

// Lists the folder's photos (its subfolders' too when asked), in the route's
// order, and keeps those stored turned (Orientation 3, 6, 8), backup copies
// left out when the route says so, each photo under its first name.
AutoCandidates FindAutoCandidates(const std::string& folder, bool includeSubfolders, const AutoRotateRoute& route);

}  // namespace orvex
