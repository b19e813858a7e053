// The lab's interactive view: the table, the philosophers and their next operations, the
// latest steps; keys grant steps, run everyone to the next moment that matters, end the lab.
#pragma once

#include <string>

#include "lab/exercise.h"
#include "lab/lab.h"
#include "lab/scenario.h"

struct ViewSetup {
  std::string savePath;              // what was done is written here as a scenario at the end
  std::string panesPath;             // philosophers' panes connect to a socket here
  std::string svgPath;               // a key draws the trace so far here
  const Scenario* script = nullptr;  // stepped through line by line on a key (--step)
  const Exercise* exercise = nullptr;  // its goal on top; the view says when it is reached
  bool predict = false;  // a grant waits until the values of its lines have been predicted
};

// Runs the view on the lab's own terminal until the user ends it or a signal does. Returns the
// exit status.
int runView(Lab& lab, const ReplayLimits& limits, const ViewSetup& setup);

// One philosopher's window in a pane of its own: shows what the philosopher writes and sends
// the keys typed here to the lab at socketPath. Ends when the lab does.
int runPane(int philosopher, const std::string& socketPath);
