// The search for a schedule: symposium-lab --explore GOAL runs the real philosophers under the
// gate, schedule after schedule, until one of them brings the moment GOAL names.
#pragma once

#include <string>

// Reads the search's options from the whole command line, searches, prints a found schedule
// as a scenario file on stdout (0), the bounds searched in one sentence when none was found
// (2), or one line for bad options (1). binDir is where the philosopher programs are.
int exploreMain(int argc, char** argv, const std::string& binDir);
