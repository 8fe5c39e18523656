/*
 * Passes the command line on and returns the start-up routine's exit code.
 */
#include "app_win32/application.h"

int main(int argc, char** argv) { return r7k::app_win32::runFlashApplication(argc, argv); }
