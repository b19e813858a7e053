// Plots of one stress run as SVG files: meals per seat, the distribution of hunger times, and
// the moments that matter over the dinner's time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum StressMomentKind {
  kMomentNeighboursEating,   // two neighbours began to eat together
  kMomentEndingOverwritten,  // the table's ending was written over
  kMomentWithdrawn,          // an atomised write took a status back
  kStressMomentKinds
};

struct StressMoment {
  int64_t ms;  // since the dinner began
  int kind;    // a StressMomentKind
};

// What the plots show, gathered by the summary.
struct StressPlots {
  std::string program;                        // symposium-plain, -starve or -atomic
  int seats = 0;                              // processes of the run
  uint64_t seed = 0;                          // its key schedule
  int64_t dinnerMillis = 0;                   // from all seated to the time up
  std::vector<int> meals;                     // per process
  std::vector<std::vector<int64_t>> hungers;  // per process: each hunger that ended in a meal, ms
  std::vector<StressMoment> moments;          // in the order they happened
};

// Writes meals.svg, hunger.svg and moments.svg into dir, which must exist. False when a file
// cannot be written.
bool writeStressPlots(const std::string& dir, const StressPlots& plots);
