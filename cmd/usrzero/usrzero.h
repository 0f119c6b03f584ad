// The lock registry repair, callable in-process (the command's main and the
// fuzz target call it).
#pragma once

// Runs the repair for the command line argc/argv, prints its messages to the
// standard output and returns the exit code.
int usrzero(int argc, char** argv);

// The exit code of a run whose report could not be written.
constexpr int EXIT_REPORT_LOST = 3;
