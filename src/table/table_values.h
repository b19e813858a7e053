// The values the table file holds: its path, the seat statuses, the dinner states and the lock.
//
// Apart from sema.h so that a reader of the file (the watch, the tools) gets them without the
// record, whose layout depends on the build switches.
#pragma once

#include <cstdint>

constexpr const char* kTablePath = "../dat/Sema.txt";  // relative to the working directory

constexpr int kMaxSeats = 5;

// Seat status, phHung[i].
constexpr int kNoPhilosopher = -1;
constexpr int kThinking = 0;
constexpr int kHungry = 1;
constexpr int kEating = 2;

// Dinner state, closed.
constexpr int kNoDinner = -1;
constexpr int kOpen = 0;
constexpr int kClosedToNewcomers = 1;
constexpr int kEnding = 2;

// Lock line 1, blockCS.
constexpr int kLockFree = 0;
constexpr int kLocked = 1;

// A seat the record holds a status for; a damaged count can name seats beyond it.
constexpr bool seatInRecord(int64_t seat) {
  return seat >= 0 && seat < kMaxSeats;
}

struct Neighbours {
  int32_t left;
  int32_t right;
};

// The neighbours of a seat at a round table of count philosophers; without a count there is no
// seat to count by, and -1 is nobody's.
constexpr Neighbours neighboursOf(int64_t seat, int64_t count) {
  if (count < 1) return Neighbours{-1, -1};
  return Neighbours{static_cast<int32_t>((seat + count - 1) % count),
                    static_cast<int32_t>((seat + 1) % count)};
}

// The pairs of neighbours at a table of count: seat i and its right neighbour for every i below
// this. At a table of two both seats are each other's neighbours on either side: one pair.
constexpr int64_t neighbourPairs(int64_t count) {
  return count < 2 ? 0 : count == 2 ? 1 : count;
}
