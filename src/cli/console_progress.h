#pragma once
// Progress on the terminal for the command line without a display: a one-line
// bar on stderr when stderr is a terminal, and Ctrl+C asks to cancel at the next file.
#include <memory>

#include "core/prompts.h"

namespace orvex {

std::unique_ptr<ProgressSink> MakeConsoleProgress();

// Whether Ctrl+C stopped a run of this process shown by a console progress.
bool RunWasInterrupted();

}  // namespace orvex
