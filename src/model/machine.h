// The model dinner: the philosophers' own code, all of them in one process, on a model platform.
//
// The table and philosopher sources are built here against console_model.cpp instead of a real
// console: the table file is a file in memory reached through a stdio stream of its own
// (fopencookie), keys come from the machine, and each philosopher runs as a coroutine with its
// own stack and its own heap. Stdio calls the stream's read and write exactly where the real
// program makes its read and write system calls; those calls, the opens that create or empty the
// file, its removal and every key wait are the points where a philosopher stops and the machine
// chooses who goes on. Between two points a philosopher runs alone, as under the lab's gate.
//
// A state of the machine is everything that decides what happens next: the files, and for each
// philosopher its registers, its live stack, its streams (their buffers and positions), its
// record of the table, its pending key and what an observer outside has seen of its lock. A
// state can be saved and put back (saveMachine, restoreMachine), and has a 128-bit fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kMachineSeats = 5;

// Where a philosopher stands.
enum PointKind : uint8_t {
  kAtKey,     // waits for a key (a key read, or a timed phase that a key can end)
  kAtRead,    // before a read of the table file
  kAtWrite,   // before a write of the table file
  kAtCreate,  // before an open that creates or empties the table file
  kAtUnlink,  // before the removal of the table file
  kAtEnd,     // ended
};

enum MoveKind : uint8_t {
  kGrantMove,      // the pending table operation
  kEnterMove,      // Enter at a key wait (in a timed phase: the same as its time running out)
  kEscMove,        // Esc at a key wait
  kInterruptMove,  // Ctrl+C outside a key read: the pending operation, then the end
};

struct Move {
  MoveKind kind;
  int philosopher;
};

// The moments a move can bring, as bits.
enum MachineMoment : uint32_t {
  kTestThenSet = 1u << 0,       // took the lock after reading it free while another holds it
  kNewcomersLock = 1u << 1,     // took it past a lock held by a newcomer, while another holds it
  kEmptiedTable = 1u << 2,      // took it past an empty or damaged lock, while another holds it
  kNeighboursEat = 1u << 3,     // two neighbouring seat lines say eating
  kEndingLost = 1u << 4,        // the dinner state went from ending back to open or closed
  kSeatTwice = 1u << 5,         // two philosophers at one seat
  kWithdrawal = 1u << 6,        // an atomised write lowered the own status
  kHungerHidden = 1u << 7,      // ... to thinking: it waits for the forks unseen
  kLockHeldAtEnd = 1u << 8,     // a philosopher ended while it held the lock
  kOtherEntry = 1u << 9,        // entered while another holds it for another reason (leaving)
};

struct MoveEffect {
  uint32_t moments = 0;
  int mealSeat = -1;  // the seat whose line this move turned to eating
};

struct Fingerprint {
  uint64_t low;
  uint64_t high;
  bool operator==(const Fingerprint& other) const {
    return low == other.low && high == other.high;
  }
};

// Saved states, packed, one after another.
using MachineSnapshot = std::vector<unsigned char>;

// Starts count philosophers of this build, each at its banner.
void startMachine(int count);

int machinePhilosophers();
PointKind pointOf(int philosopher);

// True when the philosopher's key wait is a timed phase, which goes on by its clock.
bool inTimedWait(int philosopher);

// The moves open now. Interrupts only where asked for (they matter only to a lock left held).
// Reduced: where a philosopher waits for a key past its banner, only its keys (see there).
void movesNow(bool interrupts, bool reduced, std::vector<Move>* moves);

// Leaves Esc out of the moves: nobody ends the dinner (a proof of what holds while all stay).
void leaveOutEsc(bool leaveOut);

// Performs a move that movesNow offered and runs the philosopher to its next point.
MoveEffect performMove(const Move& move);

// Appends the state now to the snapshots, packed; the bytes it took. The philosophers no move
// changed since the snapshot at restored (elsewhere) was put back are copied from it as packed.
size_t saveMachine(MachineSnapshot* snapshot, const unsigned char* restored = nullptr);
// Puts back the state saved at these bytes.
void restoreMachine(const unsigned char* snapshot);
// The philosophers (a bit each) whose parts the moves since the latest state put back changed.
uint32_t changedParts();
// Puts back a state that differs from the one put back latest at most in the philosophers of
// differs (the same state once more: none; a state saved after moves from it: the changedParts
// then): only the machine's data, those, and the parts the moves since changed.
void restoreChanged(const unsigned char* snapshot, uint32_t differs = 0);
Fingerprint fingerprintMachine();

// The table file's bytes; false when there is no file.
bool tableNow(std::string* bytes);

// Where the philosopher's latest grant read or wrote the table file, and how many bytes.
void lastTableCall(int philosopher, int64_t* position, int64_t* count);

// True while the philosopher holds the lock, as an observer outside has seen it take it.
bool holdsLockNow(int philosopher);

// The status a seat line says now (-1 without one), and the seat a philosopher holds.
int seatLineNow(int seat);
void seatLinesNow(int8_t lines[kMachineSeats]);
int seatOf(int philosopher);

// A failure of the model itself (a file or heap beyond its sizes): the reason, empty if none.
const std::string& machineFault();
