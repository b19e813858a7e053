// symposium-stress: one dinner without windows, driven by a key schedule from a seed, and what
// the table let through.
//
// A run folder holds everything a run leaves, so that its summary can be worked out again later
// (and a test can craft one):
//   run.txt                 the options of the run
//   schedule.txt            the key schedule (the same for the same seed, seats and seconds)
//   dat/Sema.txt            the table file; work/ is the philosophers' working directory
//   logs/philosopher-K.log  everything process K wrote to its window
//   logs/events.log         what the run saw, one line each: "<ms> <process> <event> [<value>]"
//   logs/table.log          the table file each time it changed: "<ms> <bytes> <line values>"
//   logs/watch-table.log    the same as symposium-watch saw it (--record), when it was there;
//                           its ms are wall-clock time
//   logs/watch.log          the watch's own log in words, for a person
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "table/table_file.h"

constexpr int kMaxStressSeats = 6;  // one more than the table has, to see the sixth refused

struct StressOptions {
  std::string dir;          // the run folder
  std::string program;      // path of the philosopher program
  std::string name;         // its name for the summary: symposium-plain, -starve or -atomic
  std::string watch;        // path of symposium-watch, empty to run without it
  std::string svgDir;       // where the summary writes its plots, empty for none
  int seats = 5;            // processes started
  int seconds = 30;         // length of the dinner, from the moment all are seated
  uint64_t seed = 1;        // sets the key schedule
  bool timed = false;       // the program times its phases itself: no phase keys are sent
  int timeoutSeconds = 30;  // from the start of the ending until what still runs is killed
  // Working folders that the philosophers take in turn, each a mount of one shared folder whose
  // ../dat is the run folder's dat/; empty: work/ of the run folder for every one.
  std::vector<std::string> workDirs;
  bool countEntries = false;  // a tracer records every table write into logs/lock.log
  int tracerRequests = -1;    // set for the run by that tracer: where to announce philosophers
  int tracerReplies = -1;     // and where it answers
};

// ---- Key schedule ----

// The length of every thinking and eating phase of every philosopher, in turn, in ms: the key
// that ends a phase is pressed that long after the phase began. Enough for the whole dinner.
// Empty lists for a program that times its phases itself.
using KeySchedule = std::vector<std::vector<int>>;

KeySchedule makeSchedule(uint64_t seed, int seats, int seconds, bool timed);
void writeSchedule(FILE* out, const StressOptions& options, const KeySchedule& schedule);

// ---- The run ----

// Runs the dinner in options.dir (which must hold dat/, work/ and logs/) and writes its files.
// Returns 0 when every process ended by itself, 2 when some had to be killed.
int runDinner(const StressOptions& options);

// ---- Counting the lock's entries ----

// Runs the dinner as a child, traced: every table write of every philosopher is let through one
// at a time and logged, in the file's order, to logs/lock.log. Returns what runDinner returned.
int runCountedDinner(const StressOptions& options);

// The run's side: a new philosopher, before it executes the program, installs the filter that
// stops it at its table writes and waits on goFd until the tracer holds it (false: it cannot).
bool awaitLockTracer(int goFd);
// The run tells the tracer about the philosopher and waits until it is traced.
bool announceToLockTracer(const StressOptions& options, int process, pid_t pid, int64_t startNanos);

// One line of logs/lock.log: a table write from a line (1-based) of whole lines, or an end.
struct LockLogLine {
  int64_t ms = 0;
  int process = -1;
  bool end = false;
  int firstLine = 0;
  std::vector<int32_t> values;  // the number of each whole line written
};

bool parseLockLogLine(const std::string& line, LockLogLine* entry);

// The entries into the lock: a process writes the lock lines as taken while it was not
// inside; it is double when another process that has not ended holds the lock.
struct LockEntries {
  long entries = 0;
  long doubles = 0;
  int64_t firstDoubleMs = -1;  // on the run's clock, -1 for none
};

LockEntries countLockEntries(const std::vector<LockLogLine>& lines);

// ---- The summary ----

// One state of the table file as logs/table.log holds it.
struct TableSnapshot {
  int64_t ms;       // when it was seen, since the run began
  TableFile table;  // its lines, from the numbers that began them, and its size
};

// How often two neighbours were both shown eating at once (the state began, counted once however
// long it lasted), per neighbouring pair of seats.
struct PairCount {
  int left;   // seat index
  int right;  // its right neighbour
  int times;
};

bool parseTableLogLine(const std::string& line, TableSnapshot* snapshot);

// beganAt, when given, gets the ms of the snapshot where each of them began.
std::vector<PairCount> countNeighboursEatingTogether(const std::vector<TableSnapshot>& snapshots,
                                                     std::vector<int64_t>* beganAt = nullptr);

// How often the table said the dinner is ending and then, with philosophers still counted, that
// it is not: the ending was overwritten and the dinner went on. escLeavings: the ms at which a
// philosopher given Esc showed its closing messages, in order (it had written the ending).
// seenAt, when given, gets the ms of the snapshot that showed each.
// How often a seat starved in the table's states: it stayed hungry while each of its neighbours
// began two meals (once per hunger), the states read as a philosopher reads a table.
int countStarvations(const std::vector<TableSnapshot>& snapshots);

int countEndingsOverwritten(const std::vector<TableSnapshot>& snapshots,
                            const std::vector<int64_t>& escLeavings,
                            std::vector<int64_t>* seenAt = nullptr);

// Prints the summary of the run in dir, as text or as JSON, and writes its plots into svgDir
// unless that is empty. Returns 0, or 1 when the run folder cannot be read or the plots written.
int printSummary(const std::string& dir, bool json, const std::string& svgDir);
