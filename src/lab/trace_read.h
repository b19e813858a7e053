// The lab's trace as a program reads it back: its philosophers, its steps with their values and
// the table after each, the events between steps and the moments that matter. Drawing a trace
// works from this, so that a trace kept from an earlier run can be drawn as well as a fresh one.
//
// Every text kept here is a number or one of the trace's fixed words (a program's name, a key
// name from the lab's own list, a step's meaning) or a source file's name of letters, digits,
// '_', '-' and '.': nothing else of a damaged or crafted file passes through as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "lab/trace_words.h"
#include "table/table_file.h"

constexpr int32_t kNoValue = INT32_MIN;  // a line the table did not hold as a number

// A line's number as the trace gave it, kNoValue for "-".
inline int32_t numberOf(const TableLine& line) {
  return line.readable ? line.value : kNoValue;
}

struct TraceStep {
  int number = 0;
  int philosopher = 0;
  int seat = -1;
  TableCall call = kNoCall;
  int firstLine = 0;            // 1-based, 0 without lines
  std::vector<int32_t> values;  // kNoValue for a line that was not a number
  TableFile after{};  // the table after it, as its table field gives it (seatLines: the seats)
  StepMeaning meaning = kWritesOther;
  LockSeen seen = kSeenFree;  // kTestsLock
  int writtenSeat = -1;       // kWritesSeat: the seat whose line it wrote
  std::string codeFile;       // where in the program it was made: "lock.cpp", "" unknown
  int codeLine = 0;
};

enum TraceEventKind { kKeyEvent, kWaitsLockEvent, kWaitsForksEvent, kGivesWayEvent, kEndsEvent };

// Something between steps: it happened after step afterStep (0: before the first).
struct TraceEvent {
  int afterStep = 0;
  int stepsBefore = 0;  // steps of the trace before it
  int philosopher = 0;
  TraceEventKind kind = kKeyEvent;
  std::string key;  // kKeyEvent: Enter, Esc, Space, Ctrl+C or one letter or digit; else "key"
};

struct TraceMoment {
  int step = 0;  // the step that brought it
  MomentKind kind = kDoubleEntry;
  int philosopher = -1;  // who it names first, -1 none
  int other = -1;        // kDoubleEntry: who held the lock already
  int seat = -1;         // kStarvation: the seat that starves
};

struct Trace {
  std::vector<std::string> programs;  // plain, starve or atomic, one per philosopher
  std::vector<TraceStep> steps;       // in order
  std::vector<TraceEvent> events;
  std::vector<TraceMoment> moments;
  bool stopped = false;  // the run stopped at a condition not met
};

// Reads a trace. False with "line N: why" in *error when the text is no trace of the lab or a
// step line is damaged.
bool readTrace(const std::string& text, Trace* trace, std::string* error);
