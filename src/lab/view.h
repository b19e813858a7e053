// The lab's interactive view: the table, the philosophers and their next operations, the
// latest steps; keys grant steps, run everyone to the next moment that matters, end the lab.
#pragma once

#include <string>

#include "lab/lab.h"
#include "lab/scenario.h"

// Runs the view on the lab's own terminal until the user ends it or a signal does. What was
// done is written to savePath as a scenario when one is given. Returns the exit status.
int runView(Lab& lab, const ReplayLimits& limits, const std::string& savePath);
