// The complete search over the model dinner: every reachable state, the transitions between
// them, and the answers read from that graph: the shortest schedule to a moment, or a fair
// cycle in which a hungry philosopher never eats while its neighbours do.
#pragma once

#include <cstdint>
#include <vector>

#include "model/machine.h"

struct Transition {
  uint32_t from;
  uint32_t to;
  Move move;
  uint32_t moments;
  int8_t mealSeat;
};

struct StateNode {
  uint32_t firstEdge;  // its transitions, edges[firstEdge .. firstEdge + edgeCount)
  uint32_t edgeCount;
  int8_t seatLine[kMachineSeats];  // what each seat line says (-1 none)
  int8_t seatOf[kMachineSeats];    // each philosopher's seat as its lock writes name it
  uint8_t live;                    // a bit per philosopher that has not ended
};

struct StateGraph {
  std::vector<Move> start;        // the moves to states[0] from where the dinner starts
  std::vector<StateNode> states;  // states[0] is where the search starts
  std::vector<Transition> edges;
  uint64_t unexplored = 0;        // states found but not followed, when the bound cut
  bool complete = false;          // every reachable state was followed
};

struct SearchBounds {
  uint64_t mostStates = 20000000;
  bool interrupts = false;  // Ctrl+C outside key reads as a move
  bool fromSeated = false;  // start where everyone has sat down and thinks (seatEveryone)
  bool reversed = false;    // each state's moves followed last first: the same graph, renumbered
};

// From the start, each philosopher in turn alone takes its seat and comes to its first thinking
// phase, pressing Enter; the moves it took.
void seatEveryone(std::vector<Move>* moves);

// Builds the graph of count philosophers of this build.
void exploreStates(int count, const SearchBounds& bounds, StateGraph* graph);

// The shortest list of moves from the start to a transition that brings one of the moments;
// false when no reachable transition does.
bool shortestTo(const StateGraph& graph, uint32_t moments, std::vector<Move>* moves);

// A lasso: moves from the start to a state, and a cycle back to it, along which the philosopher
// at one seat is hungry all along and never eats, each of its neighbours begins a meal, and every
// philosopher that has not ended moves. False when none exists.
struct Lasso {
  int seat = -1;
  std::vector<Move> prefix;
  std::vector<Move> cycle;
};
bool findStarvation(const StateGraph& graph, Lasso* lasso);
