#pragma once
// What a file operation needs from the program around it: the owner of its
// messages and questions, the settings store, the process command line (the
// switch "s" is read from there), and a way to show progress.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "prompts.h"
#include "settings_store.h"

namespace orvex {

struct Host {
    Prompts& prompts;
    SettingsStore& settings;
    std::vector<std::string> args;  // args[0] is the executable
    std::function<std::unique_ptr<ProgressSink>()> makeProgress;
};

}  // namespace orvex
