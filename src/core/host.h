#pragma once
// What a file operation needs from the program around it: the owner of its
// messages and questions, the settings store, a way to show progress, and
// whether the run is silent (asks nothing; the command line's "-s").
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/prompts.h"

namespace orvex {

class SettingsStore;  // the seam names it; settings/settings_store.h says what it holds

struct Host {
    Prompts& prompts;
    SettingsStore& settings;
    std::function<std::unique_ptr<ProgressSink>()> makeProgress;
    // Nothing is asked and no setting is read for a question: a photo that
    // would need an answer is turned anyway.
    bool silent = false;
    // What a run says besides its messages and questions -- the notes and
    // warnings a console shows on its error stream -- as the run comes to them,
    // each text ending in a line break. None given: they are not said. The
    // core itself never prints.
    std::function<void(const std::string& text)> console = {};
    // Told of each photo whose bytes the operation changed (turned, flipped),
    // and of each other name of such a photo, once the new bytes are in place:
    // pictures kept of it elsewhere (the desktop's cache, the thumbnail store,
    // a grid's cell) now show it the old way. The core forgets none of them;
    // the front end does. Called on the thread that turned the photo (a worker
    // when several are turned at once), so it must be safe from any thread.
    std::function<void(const std::filesystem::path&)> photoChanged = {};
};

}  // namespace orvex
