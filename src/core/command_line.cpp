#include "command_line.h"

#include <exception>
#include <filesystem>
#include <iostream>

#include "auto_rotate.h"
#include "console_progress.h"
#include "errors.h"
#include "folder_scan.h"
#include "language.h"
#include "language_folders.h"
#include "message_format.h"
#include "rotate_image.h"
#include "settings_schema.h"
#include "text_compare.h"

namespace orvex {

namespace {

constexpr const char* kInvalidParameters =
    "Invalid command line parameters (should be orvex -[r|l|u|v|h] [-s] filename)";
constexpr const char* kNotAFile = "Cannot open \"%s\". It is not a regular file.";
constexpr int kInterrupted = 128 + 2;  // SIGINT
constexpr const char* kInvalidFolder = "Cannot open \"%s\". Invalid folder.";
constexpr const char* kFileMissing = "Cannot open \"%s\". The file has been moved or deleted.";

// Transform switches in the order in which they win over each other.
struct TransformSwitch {
    const char* name;
    uint16_t code;
};
constexpr TransformSwitch kTransformSwitches[] = {{"r", 1}, {"l", 3}, {"u", 2}, {"v", 4}, {"h", 5}};

}  // namespace

bool SwitchPresent(const std::vector<std::string>& args, std::string_view name) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.empty() && (a[0] == '-' || a[0] == '/') && EqualNoCase(std::string_view(a).substr(1), name))
            return true;
    }
    return false;
}

bool WantsWindowedMode(const std::vector<std::string>& args) {
    return args.size() <= 1 || SwitchPresent(args, "openlastfolder");
}

uint16_t TransformCodeFromSwitches(const std::vector<std::string>& args) {
    for (const auto& s : kTransformSwitches)
        if (SwitchPresent(args, s.name)) return s.code;
    return 0;
}

int RunCommandLine(Host& host) {
    const auto& args = host.args;
    try {
        TLanguage translator;
        translator.SetLanguageFile(ResolveLanguageFile(
            host.settings.read(setting::language), ExecutableFolder()));
        const bool keepTimestamp = host.settings.read(setting::keepTimestamp);
        const bool makeBackup = host.settings.read(setting::makeBackup);

        // The usual requests of any command-line program, on standard output.
        if (args.size() == 2 && (args[1] == "--help" || args[1] == "--version")) {
            if (args[1] == "--version") {
                std::cout << "Orvex " << GetAppVersion() << "\n";
            } else {
                std::cout << translator.TranslateUserMessage("Usage:") << "\n"
                          << "  orvex -r|-l|-u|-v|-h [-s] " << translator.TranslateUserMessage("filename") << "\n"
                          << "  orvex -auto|-autosub [-s] " << translator.TranslateUserMessage("folder") << "\n"
                          << "  orvex [-openlastfolder]\n\n"
                          << translator.TranslateUserMessage(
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
            throw OrvexError(FormatMessage(translator.TranslateUserMessage(message), {path}));
        };

        const size_t count = args.empty() ? 0 : args.size() - 1;
        if (count != 2 && count != 3) fail(kInvalidParameters, "");

        // The path follows the switches; "-s" shifts it by one. An index past the
        // last argument gives an empty path, which names no file or folder.
        const size_t pathIndex = (SwitchPresent(args, "s") ? 1 : 0) + 2;
        const std::string path = pathIndex < args.size() ? args[pathIndex] : std::string();
        std::error_code ec;

        const bool autoSub = SwitchPresent(args, "autosub");
        if (autoSub || SwitchPresent(args, "auto")) {
            if (path.empty() || !std::filesystem::is_directory(path, ec)) fail(kInvalidFolder, path);
            size_t left = 0;
            const int failed = AutoRotateFolder(path, autoSub, translator, keepTimestamp, makeBackup, host, &left);
            // Stopped with Ctrl+C before the end: the shell's status for an
            // interrupted command. A Ctrl+C after the last photo had started
            // stopped nothing: every photo was turned.
            if (RunWasInterrupted() && left > 0) return kInterrupted;
            return failed > 0 ? 1 : 0;
        }

        const uint16_t code = TransformCodeFromSwitches(args);
        if (code == 0) fail(kInvalidParameters, "");

        // A folder is no file; a link to a file is. A pipe or a device under a
        // photo's name is there, but is no photo.
        if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
            const auto status = std::filesystem::status(path, ec);
            if (!path.empty() && std::filesystem::exists(status) && !std::filesystem::is_directory(status))
                fail(kNotAFile, path);
            fail(kFileMissing, path);
        }
        RotateImageFile(translator, path, code, keepTimestamp, makeBackup, host);
        return 0;
    } catch (const std::exception& e) {
        host.prompts.showMessage("", e.what(), MessageIcon::Error);
        return 1;
    }
}

}  // namespace orvex
