// The machine's parts that the model platform and the heap share with it: the files in memory,
// the philosophers' slots, and the switch between a philosopher and the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "model/machine.h"

constexpr int kModelFiles = 4;           // the table, and files removed while still open
constexpr int kModelFileBytes = 1024;    // more than a table of five seats ever holds
constexpr int kModelStreamBuffer = 4096;  // what stdio takes for a table file on a disk
constexpr int kStreamsOfOne = 3;         // streams one philosopher has open at once, at most

struct ModelFile {
  int refs;          // streams open on it
  int size;          // bytes
  char bytes[kModelFileBytes];
};

// The cookie of one stream: its file, its own position, and the buffer stdio uses.
struct ModelStream {
  int file;
  int64_t position;
  char buffer[kModelStreamBuffer];
};

// A table operation as it was done, for the observer.
enum DoneCall : uint8_t { kNoneDone, kReadDone, kWriteDone, kCreateDone, kUnlinkDone };

struct DoneOperation {
  DoneCall call;
  int64_t position;  // where a read or write began
  int64_t count;     // bytes read or written
};

// A stdio call of the table code on a stream begins (frame: the wrapper's own frame, behind
// which the table code's frames lie) and ends.
void beginTableCall(int kind, FILE* stream, size_t size, void* frame);
void endTableCall();

// Which philosopher runs now, 0 while the machine itself runs.
int runningPhilosopher1();

// The running philosopher stops at a point until the machine resumes it.
void stopAt(PointKind point);

// The running philosopher waits in a timed phase: stops at a key wait marked so.
void stopInTimedWait();

// The key the machine resumed a key wait with.
int keyGiven();

// Files by index; the one the table's name stands for, -1 when there is none.
ModelFile* modelFile(int index);
int& directoryEntry();

// Streams the running philosopher holds, for the state.
void noteStreamOpened(FILE* stream, ModelStream* cookie);
void noteStreamClosed(ModelStream* cookie);

// The cookie of one of the running philosopher's streams, nullptr for another stream.
ModelStream* streamCookie(FILE* stream);

// What the running philosopher's granted operation did.
void noteDone(const DoneOperation& done, const char* bytes);

// The running philosopher has a key queued (a timed phase saw it waiting), or -1.
int& queuedKey();

// The philosopher's end (exit).
[[noreturn]] void endRunningPhilosopher();

// A fault of the model: recorded, and the philosopher ends.
[[noreturn]] void modelFault(const char* why);

// ---- The heap of each philosopher ----
constexpr size_t kArenaBytes = 64 * 1024;
unsigned char* arenaOf(int philosopher);
size_t arenaUsed(int philosopher);
void resetArena(int philosopher);
