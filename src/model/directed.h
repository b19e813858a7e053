// A starving philosopher sought along single runs of the model dinner instead of through the
// graph of every state, for tables whose graph is too large to build (three seats and more).
//
// A run starts where everyone has sat down and goes on under a scheduler that works against one
// seat: its philosopher, once hungry, steps only while a neighbour's line says eating (or when
// nobody else can step), and nobody presses Esc. Any state met twice along a run closes a cycle
// of the model's graph; it is a fair starvation cycle when the seat was hungry in every state of
// it, each of its neighbours began a meal in it and every philosopher moved in it. A run that
// finds none gives way to the next, with another seed and the next seat.
//
// What such a run finds is a real lasso of the model, exactly as the complete search would find
// it; what it does not find proves nothing.
#pragma once

#include <cstdint>

#include "model/search.h"

struct DirectedBounds {
  int runs = 40;              // runs at most, seats taken in turn
  int movesPerRun = 20000;    // moves of one run at most
  uint64_t movesAfterFind = 250000;  // moves in runs past the first find, for a shorter one
};

struct DirectedFigures {
  int runs = 0;         // runs made
  uint64_t moves = 0;   // moves performed, in all runs
};

// A lasso found by directed runs of count philosophers of this build; false when none of the
// runs found one.
bool runToStarvation(int count, const DirectedBounds& bounds, Lasso* lasso,
                     DirectedFigures* figures);

// A schedule from the start to a move that brings one of the moments, found by runs of the same
// scheduler with nobody held back (Esc now and then, as ending the dinner is part of some
// moments); false when none of the runs met one. Not the shortest: for where the graph of every
// state was cut before it showed the moment.
bool runToMoment(int count, uint32_t moments, const DirectedBounds& bounds,
                 std::vector<Move>* schedule, DirectedFigures* figures);
