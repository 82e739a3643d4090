#include "cli/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/base/scope_guard.h"
#include "core/operations/auto_rotate.h"
#include "cli/console_progress.h"
#include "core/base/version.h"
#include "cli/console_prompts.h"
#include "core/errors.h"
#include "core/files/folder_scan.h"
#include "core/text/language.h"
#include "core/text/language_folders.h"
#include "core/files/long_path.h"
#include "core/text/message_format.h"
#include "core/operations/rotate_image.h"
#include "core/settings/settings_schema.h"
#include "core/text/text_compare.h"
#include "core/thumbnails/changed_photo.h"

namespace orvex {

namespace {

constexpr const char* kInvalidParameters =
    "Invalid command line parameters (should be orvex -[r|l|u|v|h] [-s] filename)";
constexpr const char* kNotAFile = "Cannot open \"%s\". It is not a regular file.";
constexpr int kInterrupted = 128 + 2;  // SIGINT
constexpr const char* kInvalidFolder = "Cannot open \"%s\". Invalid folder.";
constexpr const char* kFileMissing = "Cannot open \"%s\". The file has been moved or deleted.";
constexpr const char* kNameTooLong = "Cannot open \"%s\". The name \"%s\" is longer than a file system allows.";
constexpr const char* kPathTooLong = "Cannot open \"%s\". The path is too long.";

// Transform switches in the order in which they win over each other.
struct TransformSwitch {
    const char* name;
    Transform transform;
};
constexpr TransformSwitch kTransformSwitches[] = {{"r", Transform::Rotate90},
                                                  {"l", Transform::Rotate270},
                                                  {"u", Transform::Rotate180},
                                                  {"v", Transform::FlipVertical},
                                                  {"h", Transform::FlipHorizontal}};

}  // namespace

bool SwitchPresent(const std::vector<std::string>& args, std::string_view name) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.empty() && (a[0] == '-' || a[0] == '/') && EqualNoCase(std::string_view(a).substr(1), name)) return true;
    }
    return false;
}

bool WantsWindowedMode(const std::vector<std::string>& args) {
    return args.size() <= 1 || SwitchPresent(args, "openlastfolder");
}

Transform TransformFromSwitches(const std::vector<std::string>& args) {
    for (const auto& s : kTransformSwitches)
        if (SwitchPresent(args, s.name)) return s.transform;
    return Transform::None;
}

int RunCommandLine(const std::vector<std::string>& args, Host& host) {
    host.silent = SwitchPresent(args, "s");
    // What the run has to say besides its messages goes to the error stream, as it comes.
    if (!host.console) host.console = [](const std::string& text) { std::cerr << text << std::flush; };
    // A photo turned here may be shown by a file manager from the desktop's
    // cache, or by the window from Orvex's store, the old way up: both forget it.
    ChangedPhotoForgetter forgetter(ThumbnailStore::defaultFolder(), SayOnStderr);
    const bool forgetHere = !host.photoChanged;
    if (forgetHere) host.photoChanged = [&forgetter](const std::filesystem::path& photo) { forgetter.forget(photo); };
    ScopeGuard handBack([&] {
        if (forgetHere) host.photoChanged = nullptr;
    });
    try {
        Translator translator;
        translator.setLanguageFile(LanguageFileToUse(host.settings.read(setting::language), ExecutableFolder()));
        const bool keepTimestamp = host.settings.read(setting::keepTimestamp);
        const bool makeBackup = host.settings.read(setting::makeBackup);

        // The usual requests of any command-line program, on standard output.
        if (args.size() == 2 && (args[1] == "--help" || args[1] == "--version")) {
            if (args[1] == "--version") {
                std::cout << kProductName << " " << GetAppVersion() << "\n";
            } else {
                std::cout << translator.translateUserMessage("Usage:") << "\n"
                          << "  orvex -r|-l|-u|-v|-h [-s] " << translator.translateUserMessage("filename") << "\n"
                          << "  orvex -auto|-autosub [-s] " << translator.translateUserMessage("folder") << "\n"
                          << "  orvex [-openlastfolder]\n\n"
                          << translator.translateUserMessage(
                                 "-r, -l and -u turn the photo right, left and by 180 degrees; -v and -h flip it "
                                 "vertically and horizontally. -auto turns every photo of the folder that is stored "
                                 "turned upright, -autosub its subfolders too. -s asks nothing. Without arguments "
                                 "the window opens.")
                          << "\n";
            }
            std::cout.flush();
            return 0;
        }

        auto fail = [&](const char* message, const std::string& path) {
            throw OrvexError(FormatMessage(translator.translateUserMessage(message), {path}));
        };
        // A path the system refused for its length is no missing file: the
        // name too long is named, or else the path.
        auto failIfTooLong = [&](bool found, const std::string& path) {
            if (found || errno != ENAMETOOLONG) return;
            const std::string name = OverlongNameIn(path);
            if (name.empty()) fail(kPathTooLong, path);
            throw OrvexError(FormatMessage(translator.translateUserMessage(kNameTooLong), {path, name}));
        };

        const size_t count = args.empty() ? 0 : args.size() - 1;
        if (count != 2 && count != 3) fail(kInvalidParameters, "");

        // The path follows the switches; "-s" shifts it by one. An index past the
        // last argument gives an empty path, which names no file or folder.
        const size_t pathIndex = (SwitchPresent(args, "s") ? 1 : 0) + 2;
        const std::string path = pathIndex < args.size() ? args[pathIndex] : std::string();

        const bool autoSub = SwitchPresent(args, "autosub");
        if (autoSub || SwitchPresent(args, "auto")) {
            struct stat st {};
            const bool found = !path.empty() && StatAnyPath(path, st) == 0;
            failIfTooLong(found, path);
            if (!found || !S_ISDIR(st.st_mode)) fail(kInvalidFolder, path);
#ifdef __GLIBC__
            // Every photo needs some tens of megabytes of buffers (the file, its
            // coefficients twice, the result). By default each one is a fresh
            // mapping whose pages are faulted in and handed back per photo, which
            // costs about as much as the transform itself. This process ends
            // after the run, so the freed memory is kept for the next photo instead.
            mallopt(M_MMAP_MAX, 0);
            mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
            size_t left = 0;
            const int failed = AutoRotateFolder(path, autoSub, translator, keepTimestamp, makeBackup, host, &left);
            // Stopped with Ctrl+C before the end: the shell's status for an
            // interrupted command. A Ctrl+C after the last photo had started
            // stopped nothing: every photo was turned.
            if (RunWasInterrupted() && left > 0) return kInterrupted;
            return failed > 0 ? 1 : 0;
        }

        const Transform transform = TransformFromSwitches(args);
        if (transform == Transform::None) fail(kInvalidParameters, "");

        // A folder is no file; a link to a file is. A pipe or a device under a
        // photo's name is there, but is no photo.
        struct stat st {};
        const bool found = !path.empty() && StatAnyPath(path, st) == 0;
        failIfTooLong(found, path);
        if (!found || !S_ISREG(st.st_mode)) {
            if (found && !S_ISDIR(st.st_mode)) fail(kNotAFile, path);
            fail(kFileMissing, path);
        }
        // Said on stderr; the photo is turned and the command succeeded.
        for (const std::string& warning :
             RotateImageFile(translator, path, transform, keepTimestamp, makeBackup, host).warnings)
            std::cerr << warning << std::endl;
        return 0;
    } catch (const std::exception& e) {
        host.prompts.showMessage("", e.what(), MessageIcon::Error);
        return 1;
    }
}

}  // namespace orvex
