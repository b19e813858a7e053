// The race laboratory: the unchanged philosopher programs under a gate.
//
// The lab starts every philosopher as its own child in a pseudo-terminal, traced, with a seccomp
// filter that stops it only at the calls that can touch the table file (read, write, open,
// close, dup, unlink, and a poll that waits for a key). Every read and write of the table, and
// every open that creates or empties it and every unlink of it, is held until the lab grants it:
// one such call at a time, so the order of table operations is exactly the order of grants.
//
//   Lab lab;
//   if (!startLab(lab, setup, &error)) ...            // philosophers wait at their banners
//   typeKey(lab, 0, "\r"); settleLab(lab, limits);     // philosopher 0 goes to its seat
//   grantStep(lab, 0);                                 // its next table operation, traced
//   endLab(lab);                                       // every philosopher ends with the lab
//
// Determinism: a grant happens only when every philosopher is quiet (held at a table call,
// waiting for a key, waiting in a loop that cannot learn anything new, or ended). A philosopher
// that repeats the same table calls over a table that does not change (the lock's busy polling,
// the wait for the forks, giving way) is parked at the start of its loop: running it further
// could only repeat what it did, until another philosopher changes the table.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "lab/code_lines.h"
#include "lab/lab_table.h"
#include "referee/referee.h"

constexpr int kMostPhilosophers = 5;
constexpr size_t kLatestSteps = 40;  // steps the lab keeps for its view

// Each philosopher's terminal, as the lab keeps a screen of it.
constexpr int kLabWindowColumns = 80;
constexpr int kLabWindowLines = 24;

// ---- Philosophers and their states ----

enum PhilosopherState {
  kStarting,    // started, not yet at its first stop
  kRunning,     // between stops: it will come to one, or is in a timed phase
  kHeld,        // stopped at a table call until the lab grants it
  kInFlight,    // its granted table call is being performed
  kPassing,     // at a call that is no table operation (an open, a dup), let through
  kWaitingKey,  // blocked waiting for a key
  kEnded,       // exited or killed
};

// What the philosopher does with the table when its held call is granted.
enum TableCall { kNoCall, kReadCall, kWriteCall, kCreateCall, kUnlinkCall };

// How a parked philosopher waits: what its repeated calls wait for.
enum LoopKind { kNoLoop, kLockLoop, kForksLoop, kGiveWayLoop };

// One call of a philosopher as the loop detection remembers it.
struct CallMemory {
  std::string signature;    // kind, position and bytes of the call
  std::string tableBefore;  // the table file as it was when the call was made
};

struct Philosopher {
  int number = 0;       // start order, 0 to 4: how scenarios and keys name it
  std::string program;  // plain, starve or atomic
  pid_t pid = -1;       // the process, the lab's own child
  int ptyFd = -1;       // the lab's side of its terminal
  PhilosopherState state = kStarting;
  bool timed = false;  // its build times its phases itself
  int endStatus = 0;   // the wait status once ended

  // The call it is stopped at (kHeld, kPassing, kInFlight).
  int syscallNr = -1;        // the system call
  uint64_t args[6] = {};     // its arguments
  TableCall call = kNoCall;  // what it does to the table
  int64_t position = 0;      // the table descriptor's offset when the call was made
  std::string writeBytes;    // what a held write is about to write

  std::vector<int> tableFds;  // descriptors that are open on the table file now
  // The lab's copy of each of them (-1 none): it shares the file position, which one lseek of
  // the copy then tells at every held read and write.
  std::vector<int> tableFdCopies;
  int processFd = -1;  // a pidfd of the process, to copy its descriptors; -1 without one

  bool keyWaitInterrupted = false;  // its key wait was cut short by a signal and may go on

  // Where in its program the held call was made (when the lab names code lines).
  CodeReader* codeReader = nullptr;  // opened at its first table call
  bool codeReaderTried = false;
  std::vector<CodeFrame> code;  // innermost first

  // The table protocol as the lab follows it from outside (the lock itself: Lab::lock).
  int seat = kNewcomer;                        // the seat its lock writes name
  int32_t ownWriteInAccess = kNothingWritten;  // its last own seat value since it took the lock

  // Loop detection: its latest calls, and where it is parked.
  std::vector<CallMemory> recentCalls;
  LoopKind loop = kNoLoop;  // set while it is parked at the start of a loop
  std::string loopTable;    // the table its loop would read again

  std::string window;                    // everything it wrote to its terminal since the last clear
  std::string output;                    // everything it wrote, kept when the lab keeps output
  std::vector<std::string> pendingKeys;  // name and bytes, typed when it next reads keys
};

// ---- The moments that matter (their kinds: referee.h) ----

struct Moments {
  int count[kMomentKinds] = {};
  int firstStep[kMomentKinds] = {};  // the step that brought the first of each kind, 0 none
};

// "moments: double entries N, neighbours eating together N, ..., starvation N" without a line
// end; the short line leaves out the kinds beyond locks left held while they are 0.
std::string momentsLine(const Moments& moments, bool shortLine = false);

// ---- One step, as the trace records it ----

struct Step {
  int number = 0;  // 1, 2, ... in the order of grants
  int philosopher = 0;
  int seat = -1;
  TableCall call = kNoCall;
  int firstLine = 0;            // 1-based line the call began at, 0 for a call without lines
  std::vector<int32_t> values;  // the numbers of the whole lines it read or wrote
  std::string slug;             // what it did, as the trace's word says it (trace_words.h)
  std::string words;            // what it did, in the table's words
  std::string tableAfter;       // the table after it, as lab_table.h writes it
  std::vector<CodeFrame> code;  // where in the program the call was made, innermost first
  // The moment lines it brought, as the trace writes them.
  std::vector<std::string> moments;
};

// ---- The lab ----

// What the gate did with its philosophers, in order, for a tracer that repeats the same stops
// without the gate's work (symposium-lab-bench): a philosopher stopped at a call the filter
// sends, resumed from there, typed a key, ended; the mark is where the caller starts its clock.
enum GateEventKind { kGateStopped, kGateResumed, kGateKey, kGateEnded, kGateMark };

struct GateEvent {
  GateEventKind kind = kGateMark;
  int philosopher = -1;
  std::string bytes;    // the key's
  bool toExit = false;  // resumed into its call to the call's end, not freely
};

struct LabSetup {
  std::vector<std::string> programs;  // plain, starve or atomic, one per philosopher
  std::string binDir;                 // where symposium-<program> is
  std::string runDir;                 // a folder with dat/ and work/; empty: a fresh temporary
  FILE* trace = nullptr;              // steps and events go here when set
  bool keepOutput = false;            // keep every philosopher's whole output (for panes)
  bool codeLines = false;             // read each held call's place in the program's source
  std::vector<GateEvent>* events = nullptr;  // filled with what the gate did, when set
};

struct LabLimits {
  int settleMillis = 30000;  // how long a philosopher may take to come to its next stop
  // A timed phase counts as a stop: for a caller that types the phase's key next, rather than
  // waiting out its seconds (the search; a key that ends a phase touches no table).
  bool phaseIsStop = false;
};

struct Lab {
  LabSetup setup;
  std::string runDir;      // the run folder in use
  bool ownRunDir = false;  // a fresh temporary folder, removed at the end
  int runDirLockFd = -1;   // runDir/lab.lock, locked while this lab runs in the folder
  std::string tablePath;   // runDir/dat/Sema.txt, as the kernel names it
  int signalFd = -1;       // SIGCHLD, and the signals that end the lab
  int endingSignal = 0;    // SIGINT, SIGTERM, SIGHUP or SIGQUIT received, 0 none
  std::vector<Philosopher> philosophers;
  std::string table;          // the table file's bytes now
  bool tablePresent = false;  // the file exists
  int tableFd = -1;           // the lab's own descriptor on the table file, -1 without a file
  // The same decoded, and as loop detection compares it: derived once each time it is read,
  // where every question about the held philosophers would decode it again.
  TableFile tableNow{};
  std::string tableForLoops;
  int steps = 0;              // steps granted so far
  int lastGranted = -1;       // philosopher of the latest grant, for the free run's turn
  LockReferee lock;           // who tests, takes, keeps and releases the lock
  EndingReferee ending;       // whether the file's dinner state said ending
  SeatReferee seats;          // meals and hunger by seat, counted at every step
  Moments moments;
  std::vector<std::string> recentMoments;  // what the latest steps brought, for the view
  Step lastStep;                           // the latest step
  std::deque<Step> latestSteps;            // the latest kLatestSteps steps, oldest first
  std::vector<int> extraFds;  // also watched while the lab waits (the view's keys and panes)
  std::string noCodeLines;    // why code lines are missing ("no code lines: ..."), once known
};

// Starts the philosophers, each waiting at its banner. False with the reason in *error (no
// gate possible, a program missing, a run folder that cannot be made); nothing is left running.
bool startLab(Lab& lab, const LabSetup& setup, std::string* error);

// Waits until every philosopher is quiet. False after limits.settleMillis with *why naming the
// philosopher that did not stop, or when the lab was told to end by a signal.
bool settleLab(Lab& lab, const LabLimits& limits, std::string* why);

// Waits up to timeoutMillis for anything: a stop, an end, window output, a signal, extraFds;
// handles what came.
void pumpLab(Lab& lab, int timeoutMillis);

// Types every kept key whose philosopher reads keys now, as its terminal would hand it over.
void typeKeptKeys(Lab& lab);

// Waits until everyone but one philosopher is quiet and that one is quiet or reads keys.
bool settleOthers(Lab& lab, int philosopher, const LabLimits& limits, std::string* why);

// True when the philosopher is held at a table call that it can perform now: not parked.
bool canStep(const Lab& lab, int philosopher);

// True when the philosopher is parked in a loop over a table that has not changed since.
bool isParkedNow(const Lab& lab, int philosopher);

// The held call of a quiet lab, granted, performed and traced; the lab is settled again after
// it. False with *why when the philosopher cannot step or did not come to its next stop.
bool grantStep(Lab& lab, int philosopher, const LabLimits& limits, std::string* why);

// True when the philosopher reads keys now: blocked in a key wait, or in a timed phase.
bool readsKeys(Lab& lab, int philosopher);

// Types bytes into a philosopher's terminal, traced as a key: now when it reads keys, else as
// soon as it next does (the lab keeps it until then, as a terminal would keep it unread).
// Ctrl+C goes in at once: outside a key read it interrupts the philosopher.
void typeKey(Lab& lab, int philosopher, const std::string& bytes, const std::string& name);

// Who steps next when everyone runs freely: the philosopher of the latest grant as long as it
// can, then the next in start order that can, as a scheduler with long time slices would.
// -1 when nobody can step.
int nextInTurn(const Lab& lab);

// Ends every philosopher still running, reaps them, closes their terminals, removes a temporary
// run folder. Safe to call more than once.
void endLab(Lab& lab);

// The seccomp filter the gate starts its philosophers with.
std::vector<sock_filter> gateFilter();

// ---- Words for the view ----

// "held at: reads the lock lines", "waits for the lock held by seat 0", "waits for a key", ...
std::string stateWords(const Lab& lab, int philosopher);

// The last non-empty line its window shows.
std::string lastWindowLine(const Philosopher& philosopher);

// The philosopher's seat line in the table now, kNoPhilosopher without one.
int32_t seatStatusNow(const Lab& lab, int seat);
