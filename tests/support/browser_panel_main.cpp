// The program with its panel served on loopback to a browser app window, whatever panel the
// build has; otherwise the same program.
#include "shell/zelvaro_server.hpp"

int main(int argc, char** argv) { return zs::run_main(argc, argv, zs::PanelChoice::browser); }
