// The trace's fixed words that both its writer (steps.cpp) and its reader (trace_read.cpp) use,
// kept in one place so that what the lab writes is always what it can read back.
#pragma once

#include <string>

#include "lab/lab.h"

// What a step did: the trace writes it as a word of its own, which the reader and the picture
// use (the sentence beside it is for people).
enum StepMeaning {
  kTestsLock,     // reads the lock lines outside the lock
  kReadsTable,    // reads the table (inside the lock, or on from a later line)
  kTakesLock,     // writes blockCS 1 from outside
  kKeepsLock,     // writes blockCS 1 while inside, for the next access
  kReleasesLock,  // writes blockCS 0
  kStartsLocked,  // writes blockCS alone at the start of a new table
  kWritesCount,   // writes actId and philNr
  kWritesSeat,    // writes a seat line
  kWritesClosed,  // writes the dinner state
  kWritesOther,   // any other write
  kCreatesTable,  // creates or empties the table file
  kRemovesTable,  // unlinks it
  kFails,         // the call failed
};

// What a lock test read.
enum LockSeen { kSeenFree, kSeenHeld, kSeenOwn, kSeenEmpty, kSeenNewcomer };

// A step's word: "tests-free", "tests-held", ..., "reads-table", "takes-lock", "writes-seat", ...
// (seen matters to a lock test only).
const char* stepSlug(StepMeaning meaning, LockSeen seen);

// The step a word names; false for any other word.
bool stepOfSlug(const std::string& slug, StepMeaning* meaning, LockSeen* seen);

// "read", "write", "create", "unlink"; "none" for kNoCall.
const char* callName(TableCall call);

// The call a trace names; false for any other word.
bool callOfName(const std::string& name, TableCall* call);

// The moment a trace names (its words are the referee's momentSlug); false for any other word.
bool momentOfSlug(const std::string& slug, MomentKind* kind);
