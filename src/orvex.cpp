// Entry point: windowed mode or the command line.
#include "orvex_main.h"

int main(int argc, char** argv) { return OrvexMain(argc, argv); }
