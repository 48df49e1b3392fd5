/*
 * Hands the program's arguments to run_command and returns its result as the exit status.
 */
#include "cli/command.h"

int main(int argc, char** argv) { return orvelle::cli::run_command(argc, argv); }
