// Entry point: windowed mode or the command line.
#include "app/main_window/orvex_main.h"

int main(int argc, char** argv) { return OrvexMain(argc, argv); }
