#include "core/operations/auto_rotate.h"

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

namespace orvex {

namespace fs = std::filesystem;

namespace {

bool EndsWithBackupMark(const std::string& path) {
    // The name without folder and extension, as the backup copies are named.
    std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return EndsWithNoCase(name, "_BACKUP");
}


}  // namespace

namespace {

// The photos of a folder that automatic rotation turns, each once.
struct AutoCandidates {
    std::vector<std::string> photos;  // under the first name met, in the route's order
    // Every name of the walk that may be another name of a photo -- a link, or
    // a file with more than one name -- by the file it names: a photo turned
    // takes the cached desktop thumbnails of all of them along, whether or not
    // the name itself is turned (a link without a photo's name, a backup-named one).
    std::multimap<std::pair<dev_t, ino_t>, std::string> otherNames;
    std::map<std::pair<dev_t, ino_t>, std::string> firstNames;     // of the photos to turn
    SameNames sameAs;                                              // (other name, first name)
};

AutoCandidates FindAutoCandidates(const std::string& folder, bool includeSubfolders, const AutoRotateRoute& route) {
    AutoCandidates found;
    std::vector<std::string>& candidates = found.photos;
    std::vector<std::string> otherLinks;
    FindJpegFiles(folder, candidates, includeSubfolders, nullptr, &otherLinks);
    if (route.orderFiles) route.orderFiles(candidates);

    for (const std::vector<std::string>* names : {&candidates, &otherLinks}) {
        for (const std::string& path : *names) {
            struct stat st {};
            if (StatAnyPath(path, st, false) != 0) continue;
            if (S_ISLNK(st.st_mode) ? StatAnyPath(path, st) != 0 : st.st_nlink < 2) continue;
            found.otherNames.emplace(std::make_pair(st.st_dev, st.st_ino), path);
        }
    }

    // From the end, so removing an entry never moves one still to be looked at.
    for (size_t i = candidates.size(); i-- > 0;) {
        const bool keep = !(route.skipBackupCopies && EndsWithBackupMark(candidates[i])) &&
                          UprightTransform(ReadFileOrientation(candidates[i])) != Transform::None;
        if (!keep) candidates.erase(candidates.begin() + static_cast<long>(i));
    }

    // Two names of one photo (hard links, a link and its target) are one photo:
    // turned once, under its first name; its other names are said, and their
    // cached desktop thumbnails forgotten with its own.
    found.sameAs = KeepOneNamePerPhoto(candidates, &found.firstNames);
    return found;
}

}  // namespace

SameNames KeepOneNamePerPhoto(std::vector<std::string>& files, std::map<std::pair<dev_t, ino_t>, std::string>* firstNames) {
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
    files.swap(unique);
    return sameAs;
}

std::string SameNamesNote(const SameNames& sameAs, Translator& translator, size_t most) {
    // The other names of each photo, photos in the order their first other name came.
    std::vector<std::pair<std::string, std::vector<std::string>>> photos;
    std::map<std::string, size_t> place;
    for (const auto& [other, first] : sameAs) {
        const auto [at, fresh] = place.emplace(first, photos.size());
        if (fresh) photos.emplace_back(first, std::vector<std::string>{});
        photos[at->second].second.push_back(other);
    }
    std::string text;
    size_t told = 0;
    for (const auto& [first, others] : photos) {
        if (told == most) break;
        ++told;
        text += others.size() == 1
                    ? FormatMessage(translator.translateUserMessage(
                                        "%s is the same photo as %s and was not turned a second time."),
                                    {others.front(), first})
                    : FormatMessage(translator.translateUserMessage("%s and %u other name(s) are the same photo as %s "
                                                                    "and were not turned a second time."),
                                    {others.front(), static_cast<int64_t>(others.size() - 1), first});
        text += "\n";
    }
    if (told < photos.size())
        text += FormatMessage(translator.translateUserMessage("and %u more"), {static_cast<int64_t>(photos.size() - told)}) +
                "\n";
    return text;
}

namespace {

// Asks whether to turn the photos found, unless the run is silent or the
// user said not to ask again; false when the user declines.
bool ConfirmAutoRotation(size_t count, Translator& translator, Prompts& prompts, SettingsStore& settings,
                         const AutoRotateRoute& route) {
    if (route.silent || settings.autoRotateConfirmationSuppressed()) return true;
    const std::string text = FormatMessage(
        translator.translateUserMessage(
            "%s has detected %u images that can be automatically transformed to normal orientation.") +
            "\n\n" + translator.translateUserMessage("Would you like to transform them now?"),
        {route.productName, translator.number(static_cast<int64_t>(count))});
    try {
        const ConfirmAnswer answer = prompts.confirm(
            route.productName, text, translator.translateUserMessage("Don't show this message again"));
        // Not asking again means going ahead without asking, so only a Yes is
        // remembered: a ticked No must not turn into a silent Yes next time.
        if (answer.yes && answer.dontShowAgain) settings.setAutoRotateConfirmationSuppressed(true);
        return answer.yes;
    } catch (const std::exception&) {
        // A question that cannot be asked counts as its default answer, Yes:
        // the user started the run, and every change is lossless.
        return true;
    }
}

// After the turns: the other names' desktop thumbnails forgotten, and the
// user told of names not turned twice, of a stop before the end, and of the
// errors and warnings of the run.
void ReportAutoRotation(const AutoCandidates& found, size_t left, const std::vector<std::string>& errors,
                        const std::vector<std::string>& warnings, Translator& translator, Prompts& prompts,
                        const AutoRotateRoute& route) {
    for (const auto& [id, name] : found.otherNames) {
        const auto photo = found.firstNames.find(id);
        if (photo != found.firstNames.end() && photo->second != name) ForgetCachedThumbnails(name);
    }
    if (!found.sameAs.empty()) {
        for (const auto& [other, first] : found.sameAs) ForgetCachedThumbnails(other);
        // Not an error: said on the terminal of a silent run, a line a photo;
        // shown otherwise, the list cut so the box fits the screen.
        if (route.silent) {
            if (route.console) route.console(SameNamesNote(found.sameAs, translator));
        }
        else prompts.showMessage(route.productName, SameNamesNote(found.sameAs, translator, kPhotosListed),
                                 MessageIcon::Information);
    }
    if (left > 0 && route.reportStopped)
        prompts.showMessage(route.productName,
                            FormatMessage(translator.translateUserMessage(
                                              "Stopped before the end: %u images were not transformed."),
                                          {translator.number(static_cast<int64_t>(left))}),
                            MessageIcon::Warning);

    if (!route.warningsWithErrors && route.console)
        for (const std::string& w : warnings) route.console(w + "\n");
    if (!errors.empty() || (route.warningsWithErrors && !warnings.empty())) {
        std::string text;
        for (const std::string& e : errors) text += e + "\n";
        if (route.warningsWithErrors)
            for (const std::string& w : warnings) text += w + "\n";
        prompts.showMessage("", text, errors.empty() ? MessageIcon::Warning : MessageIcon::Error);
    }
}

}  // namespace

int RunAutoRotation(const std::string& folder, bool includeSubfolders, Translator& translator,
                    Prompts& prompts, SettingsStore& settings, const AutoRotateRoute& route,
                    size_t* stoppedBefore) {
    if (stoppedBefore) *stoppedBefore = 0;
    const AutoCandidates found = FindAutoCandidates(folder, includeSubfolders, route);
    if (found.photos.empty()) {
        if (!route.silent) {
            const std::string text = FormatMessage(
                translator.translateUserMessage(
                    "%s has not detected any images that can be transformed automatically."),
                {route.productName});
            prompts.showMessage(route.productName, WrapText(text), MessageIcon::Information);
        }
        return 0;
    }
    if (!ConfirmAutoRotation(found.photos.size(), translator, prompts, settings, route)) return 0;

    std::vector<std::string> errors, warnings;
    const size_t left = TurnUnderProgress(found.photos, std::nullopt, translator, route, errors, warnings);
    if (stoppedBefore) *stoppedBefore = left;
    ReportAutoRotation(found, left, errors, warnings, translator, prompts, route);
    return static_cast<int>(errors.size());
}

int AutoRotateFolder(const std::string& folder, bool includeSubfolders, Translator& translator,
                     bool keepTimestamp, bool makeBackup, Host& host, size_t* left) {
    DeferFolderSyncs();
    ScopeGuard syncFolders([] { SyncDeferredFolders(); });
    AutoRotateRoute route;
    route.productName = "Orvex";
    route.silent = host.silent;
    route.skipBackupCopies = true;
    route.reportStopped = true;
    // The questions of each photo are asked here, in order; the turning
    // itself is shared out among the cores.
    route.prepareFile = [&](const std::string& path, Transform code) {
        return PrepareRotation(translator, path, code, keepTimestamp, makeBackup, host);
    };
    route.makeProgress = host.makeProgress;
    route.console = host.console;
    return RunAutoRotation(folder, includeSubfolders, translator, host.prompts, host.settings, route, left);
}

}  // namespace orvex
