// The values the table file holds: its path, the seat statuses, the dinner states and the lock.
//
// Apart from sema.h so that a reader of the file (the watch) gets them without the record, whose
// layout depends on the build switches.
#pragma once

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
