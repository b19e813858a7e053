// The model dinner's machine: the philosophers as coroutines, their states saved and put back,
// a state's fingerprint, and the observer that names what each table operation brought.
//
// The observer follows the lock from outside, as the lab's gate does, by the lines each write
// covers:
//   writes blockCS 1 while outside its access   takes the lock (inside; holds it)
//   writes blockCS 1 while inside               keeps it for the next access
//   writes blockCS 0                            releases it
// and a read from the start of the file while outside is the lock test, whose outcome (free, a
// newcomer's lock, an empty or damaged lock, its own seat, another's) says what kind an entry
// past another holder is.
#include "model/machine.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <xxhash.h>

#include <cstring>

#include "console/console.h"
#include "lab/lab_table.h"
#include "model/machine_parts.h"
#include "table/sema.h"
#include "table/table_lines.h"


int symposiumProgramMain();  // the program's main, renamed in this build

// The switch between a philosopher and the machine: the registers a call must keep (and the
// floating-point control words) go onto the stack it leaves, whose stack pointer is stored at
// from; then it takes the stack at to, takes that stack's registers off it, and returns where
// that stack once switched away. No system call, unlike swapcontext, which sets the signal mask
// at every switch; a philosopher's registers between its stops are then part of its live stack.
extern "C" void symposiumSwitchStacks(uintptr_t* from, uintptr_t to);
asm(R"(
  .text
  .p2align 4
  .globl symposiumSwitchStacks
  .hidden symposiumSwitchStacks
  .type symposiumSwitchStacks, @function
symposiumSwitchStacks:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size symposiumSwitchStacks, .-symposiumSwitchStacks
)");

namespace {

void switchStacks(uintptr_t* from, uintptr_t to) {
  symposiumSwitchStacks(from, to);
}

// A philosopher's deepest frames take under 3 KB; each stop zeroes the dead part of its stack,
// which a larger stack makes dearer. Below each stack lies a page no one may touch, so that a
// deeper stack ends the model loudly instead of writing over another philosopher's.
constexpr size_t kStackBytes = 16 * 1024;
constexpr size_t kGuardBytes = 4096;

enum LockTest : int8_t { kNoTest, kTestFree, kTestNewcomer, kTestEmpty, kTestOwn, kTestHeld };

// What the observer knows of one philosopher.
struct Observed {
  int8_t seat;        // the seat its lock writes name, -1 before it has one
  bool inside;        // between taking the lock and the next write of the lock lines
  bool holds;         // took the lock and has not released it
  int8_t lastTest;    // what its latest lock test read
  int32_t ownWrite;   // its last own seat value written since it took the lock, -99 none
};

struct StreamNote {
  FILE* stream;
  ModelStream* cookie;
};

struct Slot {
  PointKind point;
  int key;            // the key the machine resumes a key wait with
  int queued;         // a key a timed phase saw waiting, -1 none
  bool pastBanner;    // a key has taken it past its banner
  bool timedWait;     // its key wait is a timed phase (isKeyWaiting), not a key read
  DoneOperation done;  // what the latest grant did
  StreamNote streams[kStreamsOfOne];
  int streamCount;
  SemaRecord record;  // the process's one record, while another philosopher runs
  Observed observed;
  bool inCall;            // inside a stdio call of the table code
  uint64_t callDigest;    // that call: which, its stream as it found it, what reads gave it
  uintptr_t outerFrame;   // the wrapper's frame of that call
  uintptr_t stopFrame;    // where the table code's frames begin at the stop
};

// Everything of the machine that is plain data, saved and put back as one block.
struct MachineData {
  int count;
  ModelFile files[kModelFiles];
  int directory;
  Slot slots[kMachineSeats];
  FILE* streamChain;  // _IO_list_all
  bool endingInFile;  // the file's dinner state said ending, and nothing undid it
};

MachineData data;
// Where each philosopher's stack stood when it stopped, and the machine's while one runs.
uintptr_t stackPointers[kMachineSeats];
uintptr_t machineStackPointer;
alignas(kGuardBytes) unsigned char stackMemory[kMachineSeats][kGuardBytes + kStackBytes];
int running1 = 0;  // 1 + the philosopher running, 0 for the machine
uint32_t changed = 0;  // a bit per philosopher whose part moves changed since a state was put back
bool withoutEsc = false;  // nobody ends the dinner
std::string fault;

// The head of stdio's chain of open streams, whose links run through every stream and so are
// part of the philosophers' state. Asked of the C library itself: a reference from this program
// would be to a copy of its own, which the library's own code never sees.
FILE** streamChainHead() {
  static FILE** head = nullptr;
  if (head == nullptr) {
    void* library = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    head = static_cast<FILE**>(library != nullptr ? dlsym(library, "_IO_list_all") : nullptr);
    if (head == nullptr) {
      fprintf(stderr, "the model needs stdio's chain of streams (_IO_list_all)\n");
      abort();
    }
  }
  return head;
}

unsigned char* stackOf(int philosopher) {
  return stackMemory[philosopher] + kGuardBytes;
}

void guardStacks() {
  static bool guarded = false;
  if (guarded) return;
  for (int philosopher = 0; philosopher < kMachineSeats; ++philosopher)
    if (mprotect(stackMemory[philosopher], kGuardBytes, PROT_NONE) != 0) abort();
  guarded = true;
}

Slot& runningSlot() {
  return data.slots[running1 - 1];
}

void runProgram() {
  symposiumProgramMain();
  endRunningPhilosopher();
}

// A new philosopher's stack as a switch away from it leaves one: the first switch to it returns
// into runProgram, entered as a call would enter it (a return address, never used, above it),
// with zeroed registers (a frame pointer of 0 ends its chain of frames) and the machine's own
// floating-point control words.
void prepareStack(int philosopher) {
  uint64_t* top = reinterpret_cast<uint64_t*>(stackOf(philosopher) + kStackBytes);
  uint32_t control[2] = {0, 0};
  __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(control[0]), "=m"(control[1]));
  top[-1] = 0;
  top[-2] = reinterpret_cast<uintptr_t>(&runProgram);
  for (int slot = 3; slot <= 8; ++slot) top[-slot] = 0;
  memcpy(&top[-9], control, sizeof control);
  stackPointers[philosopher] = reinterpret_cast<uintptr_t>(&top[-9]);
}

uintptr_t stackPointerOf(int philosopher) {
  return stackPointers[philosopher];
}

// Runs a philosopher until it stops at its next point.
void resume(int philosopher) {
  Slot& slot = data.slots[philosopher];
  getSema() = slot.record;
  running1 = philosopher + 1;
  changed |= 1u << philosopher;
  switchStacks(&machineStackPointer, stackPointers[philosopher]);
  running1 = 0;
  slot.record = getSema();
  // What lies below the stack pointer is dead: zeroed, so that the frames a philosopher makes
  // next find no leftovers of another history in their unset slots.
  memset(stackOf(philosopher), 0,
         stackPointerOf(philosopher) - reinterpret_cast<uintptr_t>(stackOf(philosopher)));
}

size_t liveStack(int philosopher) {
  const uintptr_t top = reinterpret_cast<uintptr_t>(stackOf(philosopher) + kStackBytes);
  return top - stackPointerOf(philosopher);
}

// ---- The observer ----

struct LineSpan {
  int first;
  int count;
};

LineSpan spanOf(int64_t position, int64_t bytes) {
  if (bytes <= 0 || position < 0) return {0, 0};
  const int first = static_cast<int>(position / kLineBytes);
  return {first, static_cast<int>((position + bytes) / kLineBytes) - first};
}

bool covers(const LineSpan& span, int line) {
  return line >= span.first && line < span.first + span.count;
}

bool isLive(int philosopher) {
  return data.slots[philosopher].point != kAtEnd;
}

TableFile tableOfFile() {
  if (data.directory < 0) return labTableOf(std::string(), false);
  const ModelFile& file = data.files[data.directory];
  return labTableOf(std::string(file.bytes, static_cast<size_t>(file.size)), true);
}

// The lock test by what the read found, as lockIsOpenTo reads it.
LockTest lockTestOf(const TableFile& table, int64_t count, int32_t myIdx) {
  if (count == 0 || !lineHoldsNumber(table, 0)) return kTestEmpty;
  if (lineValue(table, 0, kLockFree) != kLocked) return kTestFree;
  if (!lineHoldsNumber(table, 1)) return kTestEmpty;
  const int32_t holder = lineValue(table, 1, -1);
  if (holder == -1) return kTestNewcomer;
  if (holder == myIdx) return kTestOwn;
  return kTestHeld;
}

uint32_t entryKind(int8_t test) {
  switch (test) {
    case kTestFree:
      return kTestThenSet;
    case kTestNewcomer:
      return kNewcomersLock;
    case kTestEmpty:
      return kEmptiedTable;
    default:
      return kOtherEntry;
  }
}

void followLockWrite(int philosopher, const TableFile& after, MoveEffect* effect) {
  Observed& seen = data.slots[philosopher].observed;
  const int32_t blockCS = lineValue(after, 0, kLockFree);
  if (blockCS != kLocked || seen.inside) {
    seen.inside = false;
    seen.holds = blockCS == kLocked;
    return;
  }
  for (int other = 0; other < data.count; ++other) {
    if (other != philosopher && !seen.holds && data.slots[other].observed.holds && isLive(other))
      effect->moments |= entryKind(seen.lastTest);
  }
  seen.inside = seen.holds = true;
  seen.ownWrite = -99;
  const int32_t actId = lineValue(after, 1, -1);
  if (actId < 0 || actId == seen.seat) return;
  seen.seat = static_cast<int8_t>(actId);
  for (int other = 0; other < data.count; ++other) {
    if (other != philosopher && isLive(other) && data.slots[other].observed.seat == actId)
      effect->moments |= kSeatTwice;
  }
}

void followOwnSeatWrite(int philosopher, const TableFile& after, const LineSpan& span,
                        MoveEffect* effect) {
  Observed& seen = data.slots[philosopher].observed;
  if (seen.seat < 0 || !covers(span, seatLineOf(seen.seat))) return;
  int seat = -1;
  if (lineRole(after, seatLineOf(seen.seat), &seat) != kSeatRole) return;
  const int32_t value = seatValue(after, seen.seat);
  const int32_t earlier = seen.ownWrite;
  seen.ownWrite = value;
  if (earlier == -99 || value >= earlier) return;
  effect->moments |= kWithdrawal;
  if (value == kThinking) effect->moments |= kHungerHidden;
}

void followDinnerState(const TableFile& after, MoveEffect* effect) {
  if (after.closedLine <= 0 || !after.closed.present) return;
  const int32_t value = lineValue(after, after.closedLine - 1, kNoDinner);
  if (value == kEnding) {
    data.endingInFile = true;
  } else if (value == kNoDinner) {
    data.endingInFile = false;
  } else if (data.endingInFile) {
    data.endingInFile = false;
    effect->moments |= kEndingLost;
  }
}

int seatsOf(const TableFile& table) {
  return table.seatLines < kMaxSeats ? table.seatLines : kMaxSeats;
}

bool neighboursEating(const TableFile& table, int seat) {
  const int seats = seatsOf(table);
  if (seats < 2 || (seats == 2 && seat == 1)) return false;
  const int next = (seat + 1) % seats;
  return seatValue(table, seat) == kEating && seatValue(table, next) == kEating;
}

void checkTable(const TableFile& before, const TableFile& after, MoveEffect* effect) {
  for (int seat = 0; seat < seatsOf(after); ++seat) {
    if (neighboursEating(after, seat) && !neighboursEating(before, seat))
      effect->moments |= kNeighboursEat;
    const bool ateBefore = seat < seatsOf(before) && seatValue(before, seat) == kEating;
    if (seatValue(after, seat) == kEating && !ateBefore && effect->mealSeat < 0)
      effect->mealSeat = seat;
  }
}

void observe(int philosopher, const TableFile& before, MoveEffect* effect) {
  Slot& slot = data.slots[philosopher];
  const DoneOperation done = slot.done;
  const TableFile after = tableOfFile();
  if (done.call == kReadDone && done.position == 0 && !slot.observed.inside)
    slot.observed.lastTest = lockTestOf(after, done.count, slot.record.myIdx);
  if (done.call == kWriteDone && done.count > 0) {
    const LineSpan span = spanOf(done.position, done.count);
    if (span.first == 0 && span.count == 2) followLockWrite(philosopher, after, effect);
    followOwnSeatWrite(philosopher, after, span, effect);
  }
  if (done.call != kReadDone) {
    followDinnerState(after, effect);
    checkTable(before, after, effect);
  }
}

void noteEnd(int philosopher, MoveEffect* effect) {
  Observed& seen = data.slots[philosopher].observed;
  if (seen.holds) effect->moments |= kLockHeldAtEnd;
  seen.holds = seen.inside = false;
}

// ---- The fingerprint ----

// What a fingerprint hashes, gathered and hashed at once: the hash of bytes fed in pieces is the
// hash of the pieces one after another, and one call over a few kilobytes costs far less than
// dozens of small feeds. A fixed block, as it fills while a philosopher runs, whose allocations
// would go to its heap (the state for what does not fit is made by the machine at its start).
struct HashInput {
  XXH3_state_t* state;
  bool fed;  // some bytes went to the state already
  size_t used;
  unsigned char bytes[64 * 1024];
};

void beginHash(HashInput* input) {
  input->used = 0;
  input->fed = false;
}

void feedGathered(HashInput* input) {
  if (!input->fed) XXH3_128bits_reset(input->state);
  XXH3_128bits_update(input->state, input->bytes, input->used);
  input->fed = true;
  input->used = 0;
}

void hashBytes(HashInput* input, const void* bytes, size_t count) {
  if (input->used + count > sizeof input->bytes) feedGathered(input);
  if (count > sizeof input->bytes) {
    XXH3_128bits_update(input->state, bytes, count);
    return;
  }
  memcpy(input->bytes + input->used, bytes, count);
  input->used += count;
}

XXH128_hash_t hashDigest(HashInput* input) {
  if (!input->fed) return XXH3_128bits(input->bytes, input->used);
  feedGathered(input);
  return XXH3_128bits_digest(input->state);
}

HashInput machineHash;
HashInput callHash;

// A stream's state without its addresses: the positions of its pointers in its own buffer, its
// flags and cached offset, and the bytes of the buffer that a later read or write can use.
void hashStream(HashInput* hash, const StreamNote& note) {
  const FILE* f = note.stream;
  const char* base = note.cookie->buffer;
  auto at = [base](const char* p) { return p == nullptr ? int64_t{-1} : p - base; };
  const int64_t fields[] = {f->_flags,          at(f->_IO_read_ptr),   at(f->_IO_read_end),
                            at(f->_IO_read_base), at(f->_IO_write_base), at(f->_IO_write_ptr),
                            at(f->_IO_write_end), at(f->_IO_buf_base),  at(f->_IO_buf_end),
                            f->_IO_save_base != nullptr, f->_flags2, f->_offset,
                            f->_mode,           note.cookie->file,     note.cookie->position};
  hashBytes(hash, fields, sizeof fields);
  const char* end = f->_IO_read_end > f->_IO_write_ptr ? f->_IO_read_end : f->_IO_write_ptr;
  if (f->_IO_buf_base != nullptr && end != nullptr && end > f->_IO_buf_base)
    hashBytes(hash, f->_IO_buf_base, static_cast<size_t>(end - f->_IO_buf_base));
}

const StreamNote* noteOf(const Slot& slot, const FILE* stream) {
  for (int i = 0; i < slot.streamCount; ++i)
    if (slot.streams[i].stream == stream) return &slot.streams[i];
  return nullptr;
}

bool onStackOf(int philosopher, uintptr_t address) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(stackOf(philosopher));
  return address >= base && address + 16 <= base + kStackBytes;
}

// The table code's frames from the stop outwards: each frame's return address and the slots of
// the frame it returns to, up to the frame the machine started the philosopher in.
void hashFrames(HashInput* hash, int philosopher, uintptr_t frame) {
  while (onStackOf(philosopher, frame)) {
    const uintptr_t* link = reinterpret_cast<const uintptr_t*>(frame);
    const uintptr_t outer = link[0];
    hashBytes(hash, &link[1], sizeof link[1]);
    if (!onStackOf(philosopher, outer) || outer <= frame) return;
    hashBytes(hash, link + 2, outer - frame - 2 * sizeof(uintptr_t));
    frame = outer;
  }
}

void hashPhilosopher(HashInput* hash, int philosopher) {
  const Slot& slot = data.slots[philosopher];
  hashBytes(hash, &slot.point, sizeof slot.point);
  hashBytes(hash, &slot.observed, sizeof slot.observed);
  if (slot.point == kAtEnd) return;
  hashBytes(hash, &slot.queued, sizeof slot.queued);
  hashBytes(hash, &slot.record, sizeof slot.record);
  for (int i = 0; i < slot.streamCount; ++i) hashStream(hash, slot.streams[i]);
  hashBytes(hash, &slot.inCall, sizeof slot.inCall);
  if (slot.inCall) hashBytes(hash, &slot.callDigest, sizeof slot.callDigest);
  hashFrames(hash, philosopher, slot.stopFrame);
}

// ---- Snapshots ----
//
// A state is packed, as nine tenths of its bytes are zeros (empty file space, stream buffers,
// freed blocks): a block of bytes is runs, each a count of zero words, a count of words as they
// are and those words, and the bytes past the last whole word as they are. The machine's data and
// each philosopher are parts of their own, behind a header of where each part begins, so that the
// parts a move left alone need not be put back.

struct SnapshotHeader {
  uint32_t partAt[2 + kMachineSeats];  // the machine's data, each philosopher, the end
};

struct Run {
  uint16_t zeros;
  uint16_t words;
};

constexpr size_t kRunWords = 0xffff;

void put(MachineSnapshot* snapshot, const void* bytes, size_t count) {
  const unsigned char* from = static_cast<const unsigned char*>(bytes);
  snapshot->insert(snapshot->end(), from, from + count);
}

uint64_t wordAt(const unsigned char* at) {
  uint64_t word = 0;
  memcpy(&word, at, sizeof word);
  return word;
}

// Packed into a scratch block large enough for the worst case (a run for every word), then
// appended in one piece.
void pack(MachineSnapshot* snapshot, const void* bytes, size_t count) {
  static std::vector<unsigned char> scratch;
  const size_t words = count / 8;
  if (scratch.size() < count + 4 * words + 8) scratch.resize(count + 4 * words + 8);
  const unsigned char* from = static_cast<const unsigned char*>(bytes);
  unsigned char* out = scratch.data();
  size_t at = 0;
  while (at < words) {
    Run run{0, 0};
    // Zeros four words at a time where they are many (the most of a state).
    while (at + 4 <= words && run.zeros + 4u <= kRunWords &&
           (wordAt(from + at * 8) | wordAt(from + at * 8 + 8) | wordAt(from + at * 8 + 16) |
            wordAt(from + at * 8 + 24)) == 0)
      run.zeros += 4, at += 4;
    while (at < words && run.zeros < kRunWords && wordAt(from + at * 8) == 0) ++run.zeros, ++at;
    const size_t first = at;
    while (at < words && run.words < kRunWords && wordAt(from + at * 8) != 0) ++run.words, ++at;
    memcpy(out, &run, sizeof run);
    memcpy(out + sizeof run, from + first * 8, run.words * 8u);
    out += sizeof run + run.words * 8u;
  }
  memcpy(out, from + words * 8, count - words * 8);
  out += count - words * 8;
  snapshot->insert(snapshot->end(), scratch.data(), out);
}

const unsigned char* unpack(const unsigned char* from, void* bytes, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(bytes);
  const size_t words = count / 8;
  size_t at = 0;
  while (at < words) {
    Run run{};
    memcpy(&run, from, sizeof run);
    from += sizeof run;
    memset(to + at * 8, 0, run.zeros * 8u);
    at += run.zeros;
    memcpy(to + at * 8, from, run.words * 8u);
    from += run.words * 8u;
    at += run.words;
  }
  memcpy(to + words * 8, from, count - words * 8);
  return from + count - words * 8;
}

const unsigned char* take(const unsigned char* from, void* bytes, size_t count) {
  memcpy(bytes, from, count);
  return from + count;
}

// A philosopher's part: the sizes of its live stack and its heap, its stack pointer, then the
// stack and the heap packed.
void packPhilosopher(MachineSnapshot* snapshot, int philosopher) {
  // An ended philosopher's streams stay in stdio's chain of streams: its heap is kept too.
  const uint32_t sizes[] = {
      static_cast<uint32_t>(data.slots[philosopher].point == kAtEnd ? 0 : liveStack(philosopher)),
      static_cast<uint32_t>(arenaUsed(philosopher))};
  put(snapshot, sizes, sizeof sizes);
  put(snapshot, &stackPointers[philosopher], sizeof stackPointers[philosopher]);
  pack(snapshot, reinterpret_cast<const void*>(stackPointerOf(philosopher)), sizes[0]);
  pack(snapshot, arenaOf(philosopher), sizes[1]);
}

void unpackPhilosopher(const unsigned char* from, int philosopher) {
  uint32_t sizes[2] = {};
  from = take(from, sizes, sizeof sizes);
  const uintptr_t was = stackPointers[philosopher];
  from = take(from, &stackPointers[philosopher], sizeof stackPointers[philosopher]);
  from = unpack(from, reinterpret_cast<void*>(stackPointerOf(philosopher)), sizes[0]);
  // Below the stack pointer all is zero (resume): what the state put back has dead of the
  // stack that was there becomes zero too.
  if (stackPointers[philosopher] > was)
    memset(reinterpret_cast<void*>(was), 0, stackPointers[philosopher] - was);
  // So is the heap past its bump point, where its next blocks come from.
  const size_t used = arenaUsed(philosopher);
  unpack(from, arenaOf(philosopher), sizes[1]);
  if (used > sizes[1]) memset(arenaOf(philosopher) + sizes[1], 0, used - sizes[1]);
}

// The machine's data but the files' bytes past their ends, which nothing reads (a write past
// the end zeroes the gap first): each file's bytes follow what lies before them, its size
// among it.
void packData(MachineSnapshot* snapshot) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(&data);
  for (const ModelFile& file : data.files) {
    pack(snapshot, at, static_cast<size_t>(reinterpret_cast<const unsigned char*>(file.bytes) - at));
    pack(snapshot, file.bytes, static_cast<size_t>(file.size));
    at = reinterpret_cast<const unsigned char*>(file.bytes + kModelFileBytes);
  }
  pack(snapshot, at, static_cast<size_t>(reinterpret_cast<const unsigned char*>(&data + 1) - at));
}

void unpackData(const unsigned char* snapshot) {
  SnapshotHeader header{};
  memcpy(&header, snapshot, sizeof header);
  const unsigned char* from = snapshot + header.partAt[0];
  unsigned char* at = reinterpret_cast<unsigned char*>(&data);
  for (ModelFile& file : data.files) {
    from = unpack(from, at, static_cast<size_t>(reinterpret_cast<unsigned char*>(file.bytes) - at));
    from = unpack(from, file.bytes, static_cast<size_t>(file.size));
    at = reinterpret_cast<unsigned char*>(file.bytes + kModelFileBytes);
  }
  unpack(from, at, static_cast<size_t>(reinterpret_cast<unsigned char*>(&data + 1) - at));
  *streamChainHead() = data.streamChain;
}

}  // namespace

// ---- The parts the platform calls ----

int runningPhilosopher1() {
  return running1;
}

void stopAt(PointKind point) {
  const int philosopher = running1 - 1;
  Slot& slot = data.slots[philosopher];
  slot.point = point;
  slot.timedWait = false;
  slot.stopFrame =
      slot.inCall ? slot.outerFrame : reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  switchStacks(&stackPointers[philosopher], machineStackPointer);
}

int keyGiven() {
  return runningSlot().key;
}

ModelFile* modelFile(int index) {
  return &data.files[index];
}

int& directoryEntry() {
  return data.directory;
}

void noteStreamOpened(FILE* stream, ModelStream* cookie) {
  Slot& slot = runningSlot();
  if (slot.streamCount == kStreamsOfOne) modelFault("more streams than a philosopher opens");
  slot.streams[slot.streamCount++] = {stream, cookie};
  changed = ~0u;
}

void noteStreamClosed(ModelStream* cookie) {
  Slot& slot = runningSlot();
  for (int i = 0; i < slot.streamCount; ++i) {
    if (slot.streams[i].cookie != cookie) continue;
    slot.streams[i] = slot.streams[--slot.streamCount];
    changed = ~0u;
    return;
  }
}

ModelStream* streamCookie(FILE* stream) {
  const StreamNote* note = noteOf(runningSlot(), stream);
  return note != nullptr ? note->cookie : nullptr;
}

void noteDone(const DoneOperation& done, const char* bytes) {
  Slot& slot = runningSlot();
  slot.done = done;
  if (!slot.inCall) return;
  const int64_t facts[] = {done.call, done.position, done.count};
  slot.callDigest = XXH3_64bits_withSeed(facts, sizeof facts, slot.callDigest);
  if (bytes != nullptr)
    slot.callDigest =
        XXH3_64bits_withSeed(bytes, static_cast<size_t>(done.count), slot.callDigest);
}

void beginTableCall(int kind, FILE* stream, size_t size, void* frame) {
  if (running1 == 0) return;
  Slot& slot = runningSlot();
  slot.inCall = true;
  slot.outerFrame = reinterpret_cast<uintptr_t>(frame);
  HashInput* hash = &callHash;
  beginHash(hash);
  const uint64_t facts[] = {static_cast<uint64_t>(kind), size};
  hashBytes(hash, facts, sizeof facts);
  const StreamNote* note = noteOf(slot, stream);
  if (note != nullptr) hashStream(hash, *note);
  slot.callDigest = hashDigest(hash).low64;
}

void endTableCall() {
  if (running1 != 0) runningSlot().inCall = false;
}

int& queuedKey() {
  return runningSlot().queued;
}

void endRunningPhilosopher() {
  stopAt(kAtEnd);
  for (;;) stopAt(kAtEnd);  // an ended philosopher is never resumed
}

void modelFault(const char* why) {
  if (fault.empty()) fault = why;
  endRunningPhilosopher();
}

const std::string& machineFault() {
  return fault;
}

// ---- The machine ----

void startMachine(int count) {
  guardStacks();
  for (HashInput* input : {&machineHash, &callHash})
    if (input->state == nullptr) input->state = XXH3_createState();
  memset(&data, 0, sizeof data);
  data.count = count;
  data.directory = -1;
  data.streamChain = *streamChainHead();
  fault.clear();
  for (int philosopher = 0; philosopher < count; ++philosopher) {
    Slot& slot = data.slots[philosopher];
    slot.queued = -1;
    slot.observed = {-1, false, false, kNoTest, -99};
    memset(&slot.record, 0, sizeof slot.record);
    resetArena(philosopher);
    prepareStack(philosopher);
    resume(philosopher);  // to its banner
  }
}

void leaveOutEsc(bool leaveOut) {
  withoutEsc = leaveOut;
}

int machinePhilosophers() {
  return data.count;
}

PointKind pointOf(int philosopher) {
  return data.slots[philosopher].point;
}

int seatOf(int philosopher) {
  return data.slots[philosopher].observed.seat;
}

// Newcomers pass their banners in the order they were started, where reduced: all run one
// program, so which of them comes first makes no difference but to their numbers.
void movesNow(bool interrupts, bool reduced, std::vector<Move>* moves) {
  moves->clear();
  // A key past the banner touches no table, and what the philosopher does behind it up to its
  // next point reads nothing another can change: it commutes with every other move, and taking
  // it first loses no order of table operations. (Past the banner the philosopher opens the
  // table, which another can create or remove: the banner stays a choice among the others.)
  for (int philosopher = 0; reduced && philosopher < data.count; ++philosopher) {
    const Slot& slot = data.slots[philosopher];
    if (slot.point != kAtKey || !slot.pastBanner) continue;
    moves->push_back({kEnterMove, philosopher});
    if (!withoutEsc) moves->push_back({kEscMove, philosopher});
    return;
  }
  bool bannerOffered = false;
  for (int philosopher = 0; philosopher < data.count; ++philosopher) {
    const Slot& slot = data.slots[philosopher];
    const bool atBanner = !slot.pastBanner;
    if (slot.point == kAtEnd) continue;
    if (slot.point == kAtKey) {
      if (atBanner && bannerOffered && reduced) continue;
      bannerOffered = bannerOffered || atBanner;
      moves->push_back({kEnterMove, philosopher});
      if ((!atBanner || !reduced) && !withoutEsc) moves->push_back({kEscMove, philosopher});
      continue;
    }
    moves->push_back({kGrantMove, philosopher});
    if (interrupts) moves->push_back({kInterruptMove, philosopher});
  }
}

MoveEffect performMove(const Move& move) {
  MoveEffect effect;
  const int philosopher = move.philosopher;
  Slot& slot = data.slots[philosopher];
  const bool tableOperation = move.kind == kGrantMove || move.kind == kInterruptMove;
  const TableFile before = tableOperation ? tableOfFile() : TableFile();
  slot.done = {kNoneDone, 0, 0};
  slot.key = move.kind == kEscMove ? kKeyEsc : kKeyEnter;
  if (move.kind == kEnterMove || move.kind == kEscMove) slot.pastBanner = true;
  resume(philosopher);
  if (tableOperation) observe(philosopher, before, &effect);
  if (move.kind == kInterruptMove) slot.point = kAtEnd;
  if (slot.point == kAtEnd) noteEnd(philosopher, &effect);
  return effect;
}

size_t saveMachine(MachineSnapshot* snapshot, const unsigned char* restored) {
  const size_t start = snapshot->size();
  data.streamChain = *streamChainHead();
  SnapshotHeader header{};
  SnapshotHeader was{};
  if (restored != nullptr) memcpy(&was, restored, sizeof was);
  put(snapshot, &header, sizeof header);
  header.partAt[0] = static_cast<uint32_t>(snapshot->size() - start);
  packData(snapshot);
  for (int philosopher = 0; philosopher < data.count; ++philosopher) {
    header.partAt[1 + philosopher] = static_cast<uint32_t>(snapshot->size() - start);
    if (restored != nullptr && (changed & (1u << philosopher)) == 0) {
      put(snapshot, restored + was.partAt[1 + philosopher],
          was.partAt[2 + philosopher] - was.partAt[1 + philosopher]);
    } else {
      packPhilosopher(snapshot, philosopher);
    }
  }
  header.partAt[1 + data.count] = static_cast<uint32_t>(snapshot->size() - start);
  memcpy(snapshot->data() + start, &header, sizeof header);
  return snapshot->size() - start;
}

void restoreMachine(const unsigned char* snapshot) {
  changed = ~0u;
  restoreChanged(snapshot);
}

uint32_t changedParts() {
  return changed;
}

void restoreChanged(const unsigned char* snapshot, uint32_t differs) {
  // A philosopher's stream opened or closed relinks stdio's chain of streams, which runs through
  // the other philosophers' heaps too: after such a move every part is put back.
  SnapshotHeader header{};
  memcpy(&header, snapshot, sizeof header);
  unpackData(snapshot);
  changed |= differs;
  for (int philosopher = 0; philosopher < data.count; ++philosopher)
    if ((changed & (1u << philosopher)) != 0)
      unpackPhilosopher(snapshot + header.partAt[1 + philosopher], philosopher);
  changed = 0;
}

Fingerprint fingerprintMachine() {
  HashInput* hash = &machineHash;
  beginHash(hash);
  hashBytes(hash, &data.directory, sizeof data.directory);
  hashBytes(hash, &data.endingInFile, sizeof data.endingInFile);
  for (int index = 0; index < kModelFiles; ++index) {
    const ModelFile& file = data.files[index];
    if (file.refs == 0 && index != data.directory) continue;
    hashBytes(hash, &index, sizeof index);
    hashBytes(hash, &file.refs, sizeof file.refs);
    hashBytes(hash, file.bytes, static_cast<size_t>(file.size));
  }
  for (int philosopher = 0; philosopher < data.count; ++philosopher)
    hashPhilosopher(hash, philosopher);
  const XXH128_hash_t value = hashDigest(hash);
  return {value.low64, value.high64};
}

bool tableNow(std::string* bytes) {
  if (data.directory < 0) return false;
  const ModelFile& file = data.files[data.directory];
  bytes->assign(file.bytes, static_cast<size_t>(file.size));
  return true;
}

void lastTableCall(int philosopher, int64_t* position, int64_t* count) {
  *position = data.slots[philosopher].done.position;
  *count = data.slots[philosopher].done.count;
}

bool holdsLockNow(int philosopher) {
  return data.slots[philosopher].observed.holds;
}

int seatLineNow(int seat) {
  const TableFile table = tableOfFile();
  return seat < seatsOf(table) ? seatValue(table, seat) : kNoPhilosopher;
}

void seatLinesNow(int8_t lines[kMachineSeats]) {
  const TableFile table = tableOfFile();
  for (int seat = 0; seat < kMachineSeats; ++seat)
    lines[seat] = static_cast<int8_t>(seat < seatsOf(table) ? seatValue(table, seat) : kNoPhilosopher);
}

void stopInTimedWait() {
  const int philosopher = running1 - 1;
  data.slots[philosopher].point = kAtKey;
  data.slots[philosopher].timedWait = true;
  data.slots[philosopher].stopFrame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  switchStacks(&stackPointers[philosopher], machineStackPointer);
}

bool inTimedWait(int philosopher) {
  return data.slots[philosopher].timedWait;
}
