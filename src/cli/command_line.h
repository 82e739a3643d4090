#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/jpeg/transform.h"

namespace orvex {

// A switch X is present when one of args[1..] begins with "-" or "/" and the
// rest equals X without regard to letter case.
bool SwitchPresent(const std::vector<std::string>& args, std::string_view name);

// Windowed mode: no arguments, or the switch "openlastfolder".
bool WantsWindowedMode(const std::vector<std::string>& args);

// The transform of the first transform switch present, in the order "r"
// (Rotate90), "l" (Rotate270), "u" (Rotate180), "v" (FlipVertical), "h"
// (FlipHorizontal); None when there is none.
Transform TransformFromSwitches(const std::vector<std::string>& args);

// Command-line mode on args (args[0] is the executable); the switch "s" makes
// host silent. Returns the exit status: 0 when the work was done or the user
// declined a question, 1 when an error message was shown.
int RunCommandLine(const std::vector<std::string>& args, Host& host);

}  // namespace orvex
