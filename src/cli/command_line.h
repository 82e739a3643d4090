#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"

namespace orvex {

// A switch X is present when one of args[1..] begins with "-" or "/" and the
// rest equals X without regard to letter case.
bool SwitchPresent(const std::vector<std::string>& args, std::string_view name);

// Windowed mode: no arguments, or the switch "openlastfolder".
bool WantsWindowedMode(const std::vector<std::string>& args);

// The transform code of the first transform switch present, in the order
// "r" (1), "l" (3), "u" (2), "v" (4), "h" (5); 0 when there is none.
uint16_t TransformCodeFromSwitches(const std::vector<std::string>& args);

// Command-line mode on args (args[0] is the executable); the switch "s" makes
// host silent. Returns the exit status: 0 when the work was done or the user
// declined a question, 1 when an error message was shown.
int RunCommandLine(const std::vector<std::string>& args, Host& host);

}  // namespace orvex
