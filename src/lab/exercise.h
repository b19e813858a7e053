// Exercises: goals for students, one file each in exercises/, as a teacher hands them out.
//
//   philosophers plain plain          the programs, as in a scenario
//   goal double-entry                 the moment to bring about, by its word in the trace
//   sentence Bring both ...           the goal in one sentence
//   hint The lock is ...              a hint
//   shortest 12 the complete ...      table operations of the shortest known way, and whose
//
// `symposium-lab --exercise NAME` opens the view with the goal on top and says when it is
// reached; `--exercise NAME --check SCENARIO` replays a student's scenario and tells whether it
// reaches the goal.
#pragma once

#include <string>
#include <vector>

#include "lab/lab.h"

struct Exercise {
  std::string name;                   // its file's name: double-entry
  std::vector<std::string> programs;  // plain, starve or atomic, one per philosopher
  MomentKind goal = kDoubleEntry;
  std::string sentence;  // the goal in one sentence
  std::string hint;
  int shortest = 0;            // table operations of the shortest known solution
  std::string shortestSource;  // where that solution is: a scenario, a search
};

// Reads an exercise: a name looked up in the exercises folder (letters, digits and '-'), or a
// path (with a '/'). False with the reason in *error.
bool readExercise(const std::string& nameOrPath, const std::string& folder, Exercise* exercise,
                  std::string* error);

// The exercises shipped with the lab: installed beside it, or in the source tree it was built
// from.
std::string exercisesFolder(const std::string& labFolder);

// The step that first brought the goal's moment, 0 while none has.
int goalStep(const Lab& lab, const Exercise& exercise);

// "goal: Bring both ... (double-entry)" for the top of the view.
std::string goalLine(const Exercise& exercise);

// "goal reached in 24 steps; the shortest known takes 12 (the complete search, 16 moves)"
std::string reachedLine(const Lab& lab, const Exercise& exercise);

// "goal not reached (neighbours-eating); reached instead: double-entry at step 24"
std::string notReachedLine(const Lab& lab, const Exercise& exercise);
