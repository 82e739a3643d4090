#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace orvex {

// A switch X is present when one of args[1..] begins with "-" or "/" and the
// rest equals X without regard to letter case.
bool SwitchPresent(const std::vector<std::string>& args, std::string_view name);

// Windowed mode: no arguments, or the switch "openlastfolder".
bool WantsWindowedMode(const std::vector<std::string>& args);

// Command-line mode. Returns the exit status: 0 when the work was done or the
// user declined a question, 1 when an error message was shown.
int RunCommandLine(Host& host);

}  // namespace orvex
