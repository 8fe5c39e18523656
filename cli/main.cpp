/*
 * Entry point: hands the arguments straight to cliMain and returns its exit status.
 */
#include "cli/flash_command.h"

int main(int argc, char** argv) { return r7k::cli::cliMain(argc, argv); }
