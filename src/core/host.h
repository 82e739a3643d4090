#pragma once
// What a file operation needs from the program around it: the owner of its
// messages and questions, the settings store, a way to show progress, and
// whether the run is silent (asks nothing; the command line's "-s").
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
};

}  // namespace orvex
