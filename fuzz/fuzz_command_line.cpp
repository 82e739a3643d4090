// The command-line parser and what it starts: the switch test, the choice of
// windowed mode, and RunCommandLine with scripted answers over a small folder
// of photos made afresh for every input. The input is up to five arguments
// separated by NUL bytes; its first byte picks the settings and the answers.
//
// Arguments are kept inside the scratch folder: a "/" inside an argument
// becomes "_", ".." becomes "_", and an argument starting with "/" is kept
// only when it names nothing on disk, so a run can never reach a real photo.
#include <unistd.h>

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_support.h"
#include "core/host.h"
#include "support/scripted_prompts.h"
#include "core/settings/settings_store.h"

namespace fs = std::filesystem;
using orvex::fuzz::Bytes;

namespace {

const fs::path& WorkDir() {
    static const fs::path dir = orvex::fuzz::ScratchDir() / "cl";
    return dir;
}

void Write(const fs::path& file, const Bytes& bytes) { orvex::fuzz::WriteBytes(file, bytes.data(), bytes.size()); }

// a.jpg turned (6) with partial blocks, b.jpg upside down (3), d/ with c.jpg (8)
// and d/e/ with f.jpg (6), a text file, and a folder named like a photo.
void MakePhotos() {
    static const Bytes a = orvex::fuzz::MakeSmallJpegWithOrientation(20, 12, 6);
    static const Bytes b = orvex::fuzz::MakeSmallJpegWithOrientation(16, 16, 3);
    static const Bytes c = orvex::fuzz::MakeSmallJpegWithOrientation(32, 16, 8);
    std::error_code ec;
    fs::remove_all(WorkDir(), ec);
    fs::create_directories(WorkDir() / "d" / "e");
    fs::create_directories(WorkDir() / "x.jpg");
    Write(WorkDir() / "a.jpg", a);
    Write(WorkDir() / "b.jpg", b);
    Write(WorkDir() / "d" / "c.jpg", c);
    Write(WorkDir() / "d" / "e" / "f.jpg", a);
    Write(WorkDir() / "n.txt", Bytes{'h', 'i'});
}

std::string Confine(std::string arg) {
    if (!arg.empty() && arg[0] == '/') {
        std::error_code ec;
        bool hasInnerSlash = arg.find('/', 1) != std::string::npos;
        if (!hasInnerSlash && arg.size() > 1 && !fs::exists(arg, ec)) return arg;
        arg[0] = '_';
    }
    for (char& ch : arg)
        if (ch == '/') ch = '_';
    if (arg == "..") arg = "_";
    return arg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakePhotos();
    if (::chdir(WorkDir().c_str()) != 0) orvex::fuzz::Fail("cannot enter the scratch folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const uint8_t flags = data[0];
    std::vector<std::string> args = {"orvex"};
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(Confine(current));
            current.clear();
            if (args.size() > 6) break;
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (args.size() <= 6 && (size > 1)) args.push_back(Confine(current));

    (void)orvex::SwitchPresent(args, "s");
    const bool windowed = orvex::WantsWindowedMode(args);
    if (windowed) return 0;

    MakePhotos();
    if (::chdir(WorkDir().c_str()) != 0) orvex::fuzz::Fail("cannot enter the scratch folder");

    orvex::MemorySettingsBackend backend;
    orvex::SettingsStore settings(backend);
    settings.writeBool(orvex::settings::kSection, orvex::settings::kKeepTimestamp, flags & 1);
    settings.writeBool(orvex::settings::kSection, orvex::settings::kMakeBackup, flags & 2);
    settings.writeBool(orvex::settings::kSection, orvex::settings::kDisplayCropWarning, flags & 4);
    settings.setAutoRotateConfirmationSuppressed(flags & 8);

    orvex::ScriptedPrompts prompts;
    for (int i = 0; i < 4; ++i) {
        prompts.cropAnswers.push_back({(flags & 16) != 0, (flags & 32) != 0});
        prompts.yesNoAnswers.push_back((flags & 64) != 0);
        prompts.confirmAnswers.push_back({(flags & 128) != 0, false});
    }
    orvex::ScriptedProgress::State progress;
    orvex::Host host{prompts, settings, [&progress] {
                         return std::unique_ptr<orvex::ProgressSink>(new orvex::ScriptedProgress(progress));
                     }};

    const int status = orvex::RunCommandLine(args, host);
    ORVEX_FUZZ_CHECK(status == 0 || status == 1);
    if (status == 1) {
        // A failure is always told: some message with the error icon was shown.
        bool told = false;
        for (const auto& s : prompts.shown) told |= s.kind == "message" && s.icon == orvex::MessageIcon::Error;
        ORVEX_FUZZ_CHECK(told);
    }
    return 0;
}
