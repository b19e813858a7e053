// The search for a schedule: symposium-lab --explore GOAL asks the model dinner for every
// reachable state, and replays a schedule it finds on the real philosophers under the gate.
#pragma once

#include <string>

// Reads the search's options from the whole command line, searches, prints a found schedule
// as a scenario file on stdout (0), the bounds searched in one sentence when none was found
// (2), or one line for bad options (1); an ending signal ends it with 128 + the signal. binDir
// is where the philosopher programs are.
int exploreMain(int argc, char** argv, const std::string& binDir);
