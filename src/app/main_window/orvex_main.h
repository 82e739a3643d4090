#pragma once
// The body of the orvex executable: windowed mode (no arguments, or the switch
// "openlastfolder") or the command line. Returns the exit status.
int OrvexMain(int argc, char** argv);

// A display to show windows on: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();
