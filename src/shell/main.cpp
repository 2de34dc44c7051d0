/*
 * Process entry point; the exit code is whatever run_main returns.
 */
#include "shell/zelvaro_server.hpp"

int main(int argc, char** argv) { return zs::run_main(argc, argv); }
