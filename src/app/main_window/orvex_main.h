#pragma once
// The body of the orvex executable: windowed mode (no arguments, or the switch
// "openlastfolder") or the command line. Returns the exit status.
#include <string>
#include <vector>

#include "app/main_window/main_window.h"

int OrvexMain(int argc, char** argv);

// The window's options from the process command line (args[0] the
// executable), its switches read as the command line reads them.
MainWindow::Options WindowOptions(const std::vector<std::string>& args);

// A display to show windows on: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();
