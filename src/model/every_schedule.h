// Every schedule of the model dinner up to a length, each one followed on its own from the
// start, with no two ways to one state taken as one: slow beyond a few dozen moves, and so the
// plain check of what the search reads from its graph of merged states.
#pragma once

#include <cstdint>
#include <vector>

#include "model/search.h"

struct EveryScheduleAnswer {
  bool found = false;
  std::vector<Move> shortest;  // the first of the fewest moves that bring a moment
  uint64_t movesPerformed = 0;
};

// Follows every order of the moves the machine offers (all of them: no move is taken first)
// from the start of count philosophers (after the seating, where the bounds say so) up to
// mostMoves moves in all, for the shortest schedule to a transition that brings one of the
// moments.
void shortestByEverySchedule(int count, const SearchBounds& bounds, uint32_t moments,
                             int mostMoves, EveryScheduleAnswer* answer);
