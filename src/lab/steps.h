// What the gate's stops mean for the table: the words of a step, the moments that matter, the
// loops a philosopher is parked in, and the trace lines. The gate (gate.cpp) calls these at
// the stops it sees; they never resume or stop a process themselves.
#pragma once

#include <string>

#include "lab/lab.h"

// The table's bytes (lab.table, lab.tablePresent) were read again: their decoded forms follow.
void noteTableRead(Lab& lab);

// A granted call has finished with result (bytes read or written, a descriptor, or -errno);
// the table file is re-read by the caller before, who keeps what lab.tableNow and
// lab.tableForLoops were until then. Traces the step and its moments.
void recordStep(Lab& lab, Philosopher& philosopher, const TableFile& before,
                const std::string& beforeForLoops, int64_t result);

// A philosopher has just been held at a table call: parks it when the call only repeats a loop
// over an unchanged table.
void checkForLoop(Lab& lab, Philosopher& philosopher);

// True while a held philosopher's loop would only read what it read before.
bool isParked(const Lab& lab, const Philosopher& philosopher);

// The philosopher has ended: traced, and a lock it held is a moment.
void noteEnded(Lab& lab, Philosopher& philosopher, bool byLab);

// One line of the trace ("- p0 ..." events, "! 12 ..." moments), flushed at once.
void traceLine(Lab& lab, const std::string& line);

// What the held call will do, in the table's words ("reads the lock lines", "writes ...").
std::string heldCallWords(const Lab& lab, const Philosopher& philosopher);
