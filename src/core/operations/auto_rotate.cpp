#include "core/operations/auto_rotate.h"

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

namespace orvex {

namespace fs = std::filesystem;

namespace {

// Asks whether to turn the photos found, unless the run is silent or the
// user said not to ask again; false when the user declines.
bool ConfirmAutoRotation(size_t count, Translator& translator, Prompts& prompts, SettingsStore& settings,
                         const AutoRotateRoute& route) {
    if (route.silent || settings.autoRotateConfirmationSuppressed()) return true;
    const std::string text =
        FormatMessage(translator.translateUserMessage(
                          "%s has detected %u images that can be automatically transformed to normal orientation.") +
                          "\n\n" + translator.translateUserMessage("Would you like to transform them now?"),
                      {route.productName, translator.number(static_cast<int64_t>(count))});
    try {
        const ConfirmAnswer answer =
            prompts.confirm(route.productName, text, translator.translateUserMessage("Don't show this message again"));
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

// After the turns: the other names of the photos turned reported changed, and the
// user told of names not turned twice, of a stop before the end, and of the
// errors and warnings of the run.
void ReportAutoRotation(const AutoCandidates& found, size_t left, const std::vector<std::string>& errors,
                        const std::vector<std::string>& warnings, Translator& translator, Prompts& prompts,
                        const AutoRotateRoute& route) {
    for (const auto& [id, name] : found.otherNames) {
        const auto photo = found.firstNames.find(id);
        if (photo != found.firstNames.end() && photo->second != name && route.photoChanged) route.photoChanged(name);
    }
    if (!found.sameAs.empty()) {
        if (route.photoChanged)
            for (const auto& [other, first] : found.sameAs) route.photoChanged(other);
        // Not an error: said on the terminal of a silent run, a line a photo;
        // shown otherwise, the list cut so the box fits the screen.
        if (route.silent) {
            if (route.console) route.console(SameNamesNote(found.sameAs, translator));
        } else
            prompts.showMessage(route.productName, SameNamesNote(found.sameAs, translator, kPhotosListed),
                                MessageIcon::Information);
    }
    if (left > 0 && route.reportStopped)
        prompts.showMessage(
            route.productName,
            FormatMessage(translator.translateUserMessage("Stopped before the end: %u images were not transformed."),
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

int RunAutoRotation(const std::string& folder, bool includeSubfolders, Translator& translator, Prompts& prompts,
                    SettingsStore& settings, const AutoRotateRoute& route, size_t* stoppedBefore) {
    if (stoppedBefore) *stoppedBefore = 0;
    const AutoCandidates found = FindAutoCandidates(folder, includeSubfolders, route);
    if (found.photos.empty()) {
        if (!route.silent) {
            const std::string text =
                FormatMessage(translator.translateUserMessage(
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

int AutoRotateFolder(const std::string& folder, bool includeSubfolders, Translator& translator, bool keepTimestamp,
                     bool makeBackup, Host& host, size_t* left) {
    DeferFolderSyncs();
    ScopeGuard syncFolders([] { SyncDeferredFolders(); });
    AutoRotateRoute route;
    route.productName = kProductName;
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
    if (host.photoChanged) route.photoChanged = [&host](const std::string& name) { host.photoChanged(name); };
    return RunAutoRotation(folder, includeSubfolders, translator, host.prompts, host.settings, route, left);
}

}  // namespace orvex
