/*
 * Picks the photos an automatic rotation turns in a folder and folds several names of one file
 * into one. FindAutoCandidates lists the JPEG files and links, records every name that may share a
 * file under its device and inode, drops backup-named and already upright photos, then lets
 * KeepOneNamePerPhoto keep the first name of each file and pair the others with it. SameNamesNote
 * turns those pairs into the text shown to the user, one line per file.
 */
#include "core/operations/auto_candidates.h"

#include <limits.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include "core/base/scope_guard.h"
#include "core/errors.h"
#include "core/operations/batch_turn.h"
#include "core/text/word_wrap.h"
#include "core/jpeg/exif_reader.h"
#include "core/files/folder_scan.h"
#include "core/files/long_path.h"
#include "core/text/message_format.h"
#include "core/operations/rotate_image.h"
#include "core/settings/settings_store.h"
#include "core/files/temporary_file.h"
#include "core/text/text_compare.h"
#include "core/thumbnails/thumbnail_cache.h"
#include "core/operations/auto_rotate.h"

namespace orvex {

namespace fs = std::filesystem;

namespace {

bool EndsWithBackupMark(const std::string& path) {
    // The name without folder and extension, as the backup copies are named.
    std::string name = fs::path(path).filename().string();
    // Only the last extension goes: "a_BACKUP.tar.jpg" leaves "a_BACKUP.tar", which does not
    // match, while "IMG_BACKUP.jpg" leaves "IMG_BACKUP", which does; a name without a dot is
    // checked whole.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return EndsWithNoCase(name, "_BACKUP");
}

}  // namespace

AutoCandidates FindAutoCandidates(const std::string& folder, bool includeSubfolders, const AutoRotateRoute& route) {
    AutoCandidates found;
    std::vector<std::string>& candidates = found.photos;
    std::vector<std::string> otherLinks;
    FindJpegFiles(folder, candidates, includeSubfolders, nullptr, &otherLinks);
    if (route.orderFiles) route.orderFiles(candidates);

    // Both lists are walked before any photo is filtered out, so names later dropped as backups or
    // as upright still get their thumbnails forgotten.
    for (const std::vector<std::string>* names : {&candidates, &otherLinks}) {
        for (const std::string& path : *names) {
            struct stat st {};
            // Looked at first without following a link; a name that cannot be looked at is passed
            // over.
            if (StatAnyPath(path, st, false) != 0) continue;
            // A link is looked at again through its target, so it is keyed by the file it names,
            // and passed over when the target is gone; a plain file counts only with two or more
            // hard links.
            if (S_ISLNK(st.st_mode) ? StatAnyPath(path, st) != 0 : st.st_nlink < 2) continue;
            found.otherNames.emplace(std::make_pair(st.st_dev, st.st_ino), path);
        }
    }

    // From the end, so removing an entry never moves one still to be looked at.
    for (size_t i = candidates.size(); i-- > 0;) {
        const bool keep = !(route.skipBackupCopies && EndsWithBackupMark(candidates[i])) &&
                          UprightTransform(ReadFileOrientation(candidates[i])) != Transform::None;
        // The cast gives the iterator offset a signed type.
        if (!keep) candidates.erase(candidates.begin() + static_cast<long>(i));
    }

    // Two names of one photo (hard links, a link and its target) are one photo:
    // turned once, under its first name; its other names are said, and their
    // cached desktop thumbnails forgotten with its own.
    found.sameAs = KeepOneNamePerPhoto(candidates, &found.firstNames);
    return found;
}

// The first name of each (device, inode) wins and later ones become (later, first) pairs: a, b, c
// with c a hard link of a leaves a, b and returns (c, a). Names already in a given map count as
// first too.
SameNames KeepOneNamePerPhoto(std::vector<std::string>& files,
                              std::map<std::pair<dev_t, ino_t>, std::string>* firstNames) {
    SameNames sameAs;
    std::map<std::pair<dev_t, ino_t>, std::string> own;
    std::map<std::pair<dev_t, ino_t>, std::string>& first = firstNames ? *firstNames : own;
    std::vector<std::string> unique;
    unique.reserve(files.size());
    for (std::string& path : files) {
        struct stat st {};
        if (StatAnyPath(path, st) == 0) {
            const auto [at, fresh] = first.emplace(std::make_pair(st.st_dev, st.st_ino), path);
            if (!fresh) {
                sameAs.emplace_back(std::move(path), at->second);
                continue;
            }
        }
        unique.push_back(std::move(path));
    }
    // Every name was moved out of files, so the kept ones replace it whole.
    files.swap(unique);
    return sameAs;
}

std::string SameNamesNote(const SameNames& sameAs, Translator& translator, size_t most) {
    // The other names of each photo, photos in the order their first other name came.
    std::vector<std::pair<std::string, std::vector<std::string>>> photos;
    std::map<std::string, size_t> place;
    for (const auto& [other, first] : sameAs) {
        // place remembers each first name's index in photos, so later pairs of that photo join its
        // existing entry.
        const auto [at, fresh] = place.emplace(first, photos.size());
        if (fresh) photos.emplace_back(first, std::vector<std::string>{});
        photos[at->second].second.push_back(other);
    }
    std::string text;
    size_t told = 0;
    for (const auto& [first, others] : photos) {
        // A most of zero lists no photo, only "and N more".
        if (told == most) break;
        ++told;
        text +=
            others.size() == 1
                ? FormatMessage(
                      translator.translateUserMessage("%s is the same photo as %s and was not turned a second time."),
                      {others.front(), first})
                : FormatMessage(translator.translateUserMessage("%s and %u other name(s) are the same photo as %s "
                                                                "and were not turned a second time."),
                                {others.front(), static_cast<int64_t>(others.size() - 1), first});
        text += "\n";
    }
    // Holds only after the break above: with most 5 and 7 photos, 5 lines come, then "and 2 more".
    if (told < photos.size())
        text += FormatMessage(translator.translateUserMessage("and %u more"),
                              {static_cast<int64_t>(photos.size() - told)}) +
                "\n";
    return text;
}

}  // namespace orvex
