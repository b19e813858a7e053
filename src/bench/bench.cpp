// symposium-bench: what the table protocol costs.
//
// Measured on a table of five, through the very code of symposium-plain:
//   TableChange    one change of the table: accessSema mode 2, a new own status, mode 1
//   TableRead      one read: accessSema mode 0
//   LockHandOver   from the holder's release of the lock to the waiter's entry, between two
//                  processes (the waiter polls inside enterCS, as a hungry philosopher does)
// and, in the same run, each with a baseline of the system calls alone: the same reads and
// writes of the same bytes with pread/pwrite on one descriptor, no stdio and no formatting.
// After the table of Google Benchmark, the ratio of each figure to its baseline.
//
//   symposium-bench [benchmark options]   run the benchmarks
//   symposium-bench --changes N           make N changes and nothing else, for strace -c
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "console/clock.h"
#include "console/console.h"
#include "table/sema.h"
#include "table/table_file.h"
#include "table/table_lines.h"

namespace {

constexpr int kSeats = 5;
constexpr int kTableBytes = kLineBytes * (kSeats + 4);  // 549
constexpr int kLockBytes = 2 * kLineBytes;              // the two lock lines

// ---- The bench table ----

// Lines prepared once for the baselines, and their read buffer.
struct RawLines {
  char lock[kLockBytes + 1];     // lines 1 and 2, locked
  char free[kLockBytes + 1];     // lines 1 and 2, free
  char own[3 * kLineBytes + 1];  // actId, philNr and the own seat
  char closed[kLineBytes + 1];   // the closed line
  char table[kTableBytes];       // read buffer
};

enum Turn { kHolding, kWaiterGo, kWaiterWaiting, kWaiterIn, kQuit };

// Shared by the holder and the waiter of a hand-over (a shared mapping made before the fork).
struct HandOver {
  std::atomic<int> turn;         // whose move it is
  std::atomic<int64_t> entered;  // when the waiter's entry returned
};

enum Figure {
  kChange,
  kChangeBaseline,
  kRead,
  kReadBaseline,
  kHandOver,
  kHandOverBaseline,
  kFigures
};

// Everything of this process besides the philosopher's own record.
struct Bench {
  std::string root;          // a temporary folder with dat/ and work/, the working directory
  std::string path;          // root/dat/Sema.txt
  RawLines raw;              // the baselines' lines
  HandOver* handOver;        // the mapping of the running hand-over benchmark
  double figures[kFigures];  // ns per operation of the last (the measured) run of each benchmark
};

Bench bench;

// Five philosophers thinking, closed to newcomers, the lock free: what a full table looks like.
void writeTableOfFive(const std::string& path) {
  FILE* table = fopen(path.c_str(), "w+b");
  if (table == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  writeBlockLine(table, kLockFree);
  writeActIdLine(table, 0);
  writeCountLine(table, kSeats);
  for (int seat = 0; seat < kSeats; ++seat) writeSeatLine(table, kThinking, seat);
  writeClosedLine(table, kClosedToNewcomers);
  fclose(table);
}

void makeBenchTable() {
  char pattern[] = "/tmp/symposium-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  bench.root = pattern;
  bench.path = bench.root + "/dat/Sema.txt";
  mkdir((bench.root + "/dat").c_str(), 0755);
  mkdir((bench.root + "/work").c_str(), 0755);
  if (chdir((bench.root + "/work").c_str()) != 0) perror("chdir");
  writeTableOfFive(bench.path);
}

void removeBenchTable() {
  remove(bench.path.c_str());
  rmdir((bench.root + "/dat").c_str());
  if (chdir("/") != 0) perror("chdir");
  rmdir((bench.root + "/work").c_str());
  rmdir(bench.root.c_str());
}

// The record of a philosopher at the given seat of the bench table, with a stream of its own.
void seatAt(SemaRecord& sema, int seat) {
  if (sema.semaFile != nullptr) fclose(sema.semaFile);
  sema.semaFile = fopen(bench.path.c_str(), "r+b");
  sema.philNr = kSeats;
  sema.myIdx = seat;
  sema.closed = kClosedToNewcomers;
  for (int i = 0; i < kSeats; ++i) sema.phHung[i] = kThinking;
}

int openTable() {
  const int fd = open(bench.path.c_str(), O_RDWR);
  if (fd < 0) perror(bench.path.c_str());
  return fd;
}

// ---- Time, and the figures kept for the ratios ----

void keepFigure(Figure figure, int64_t nanos, benchmark::IterationCount iterations) {
  if (iterations > 0)
    bench.figures[figure] = static_cast<double>(nanos) / static_cast<double>(iterations);
}

// ---- One change and one read through accessSema ----

int changeTable(SemaRecord& sema) {
  accessSema(sema, kKeep);
  sema.phHung[sema.myIdx] = sema.phHung[sema.myIdx] == kThinking ? kHungry : kThinking;
  return accessSema(sema, kWrite);
}

void TableChange(benchmark::State& state) {
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  const int64_t start = monotonicNanos();
  for (auto _ : state) benchmark::DoNotOptimize(changeTable(sema));
  keepFigure(kChange, monotonicNanos() - start, state.iterations());
}

void TableRead(benchmark::State& state) {
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  const int64_t start = monotonicNanos();
  for (auto _ : state) benchmark::DoNotOptimize(accessSema(sema, kRead));
  keepFigure(kRead, monotonicNanos() - start, state.iterations());
}

// ---- The same bytes with pread/pwrite ----

// Puts line `at` (from 0) of a prepared block in place, as the table's vocabulary writes it.
void putLine(char* block, int at, LineKind kind, int32_t value, int seat = 0) {
  char line[kLineBuffer];
  memcpy(block + at * kLineBytes, line, static_cast<size_t>(formatLine(line, kind, value, seat)));
  block[(at + 1) * kLineBytes] = '\0';
}

void prepareLockLines(char* lines, int32_t blockCS, int seat) {
  putLine(lines, 0, kBlockLine, blockCS);
  putLine(lines, 1, kActIdLine, seat);
}

void prepareRawLines(int seat) {
  prepareLockLines(bench.raw.lock, kLocked, seat);
  prepareLockLines(bench.raw.free, kLockFree, seat);
  putLine(bench.raw.own, 0, kActIdLine, seat);
  putLine(bench.raw.own, 1, kCountLine, kSeats);
  putLine(bench.raw.own, 2, kSeatLine, kThinking, seat);
  putLine(bench.raw.closed, 0, kClosedLine, kClosedToNewcomers);
}

// Entering: test the lock lines, set them. Leaving: the lock lines again.
void rawEnter(int fd) {
  benchmark::DoNotOptimize(pread(fd, bench.raw.table, kLockBytes, 0));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.lock, kLockBytes, 0));
}

void rawRead(int fd, const char* lockAfter) {
  rawEnter(fd);
  benchmark::DoNotOptimize(pread(fd, bench.raw.table, kTableBytes, 0));
  benchmark::DoNotOptimize(pwrite(fd, lockAfter, kLockBytes, 0));
}

// A write: the own lines, the other seats read and passed over, the closed line.
void rawWrite(int fd) {
  rawEnter(fd);
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.own, sizeof bench.raw.own - 1, kLineBytes));
  benchmark::DoNotOptimize(pread(fd, bench.raw.table, (kSeats - 1) * kLineBytes, 4 * kLineBytes));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.closed, kLineBytes, (kSeats + 3) * kLineBytes));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.free, kLockBytes, 0));
}

void TableChangeBaseline(benchmark::State& state) {
  prepareRawLines(0);
  const int fd = openTable();
  const int64_t start = monotonicNanos();
  for (auto _ : state) {
    rawRead(fd, bench.raw.lock);  // mode 2 keeps the lock
    rawWrite(fd);
  }
  keepFigure(kChangeBaseline, monotonicNanos() - start, state.iterations());
  close(fd);
  writeTableOfFive(bench.path);
}

void TableReadBaseline(benchmark::State& state) {
  prepareRawLines(0);
  const int fd = openTable();
  const int64_t start = monotonicNanos();
  for (auto _ : state) rawRead(fd, bench.raw.free);
  keepFigure(kReadBaseline, monotonicNanos() - start, state.iterations());
  close(fd);
  writeTableOfFive(bench.path);
}

// ---- The hand-over between two processes ----

HandOver* mapHandOver() {
  void* shared =
      mmap(nullptr, sizeof(HandOver), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    perror("mmap");
    exit(1);
  }
  HandOver* mapped = new (shared) HandOver();
  mapped->turn.store(kHolding);
  return mapped;
}

// The release of an access (modes 0 and 1): lock line 1 free, line 2 the holder, flushed.
void releaseLock(SemaRecord& sema) {
  rewindTable(sema.semaFile);
  writeBlockLine(sema.semaFile, kLockFree);
  writeActIdLine(sema.semaFile, sema.myIdx);
  fflush(sema.semaFile);
}

void waitForTurn(int turn) {
  while (bench.handOver->turn.load() != turn && bench.handOver->turn.load() != kQuit) {
  }
}

// Long enough for the waiter to be inside its polling loop before the release.
void letTheWaiterPoll() {
  const int64_t until = monotonicNanos() + 20000;
  while (monotonicNanos() < until) {
  }
}

// The waiter: seat 1 with its own stream, entering through enterCS like a hungry philosopher.
[[noreturn]] void waitForLockRepeatedly(bool rawCalls) {
  SemaRecord& sema = getSema();
  sema.semaFile = nullptr;
  seatAt(sema, 1);
  const int fd = openTable();
  char lock[kLockBytes + 1];
  prepareLockLines(lock, kLocked, 1);
  for (;;) {
    waitForTurn(kWaiterGo);
    if (bench.handOver->turn.load() == kQuit) _exit(0);
    bench.handOver->turn.store(kWaiterWaiting);
    if (rawCalls) {
      char lines[kLockBytes];
      int32_t blockCS = kLocked;
      do {
        benchmark::DoNotOptimize(pread(fd, lines, kLockBytes, 0));
      } while (parseLineNumber(lines, kLineBytes, &blockCS) && blockCS == kLocked);
      benchmark::DoNotOptimize(pwrite(fd, lock, kLockBytes, 0));
    } else {
      enterCS(sema);
    }
    bench.handOver->entered.store(monotonicNanos());
    if (rawCalls)
      benchmark::DoNotOptimize(pwrite(fd, bench.raw.free, kLockBytes, 0));
    else
      releaseLock(sema);
    bench.handOver->turn.store(kWaiterIn);
  }
}

void measureHandOver(benchmark::State& state, bool rawCalls, Figure figure) {
  prepareRawLines(1);  // the waiter's free lock lines
  bench.handOver = mapHandOver();
  const pid_t waiter = fork();
  if (waiter == 0) waitForLockRepeatedly(rawCalls);
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  prepareRawLines(0);
  const int fd = openTable();
  int64_t total = 0;
  for (auto _ : state) {
    if (rawCalls)
      benchmark::DoNotOptimize(pwrite(fd, bench.raw.lock, kLockBytes, 0));
    else
      enterCS(sema);
    bench.handOver->turn.store(kWaiterGo);
    waitForTurn(kWaiterWaiting);
    letTheWaiterPoll();
    const int64_t released = monotonicNanos();
    if (rawCalls)
      benchmark::DoNotOptimize(pwrite(fd, bench.raw.free, kLockBytes, 0));
    else
      releaseLock(sema);
    waitForTurn(kWaiterIn);
    const int64_t took = bench.handOver->entered.load() - released;
    state.SetIterationTime(static_cast<double>(took) / 1e9);
    total += took;
  }
  bench.handOver->turn.store(kQuit);
  waitpid(waiter, nullptr, 0);
  close(fd);
  munmap(bench.handOver, sizeof(HandOver));
  keepFigure(figure, total, state.iterations());
  writeTableOfFive(bench.path);
}

void LockHandOver(benchmark::State& state) {
  measureHandOver(state, false, kHandOver);
}

void LockHandOverBaseline(benchmark::State& state) {
  measureHandOver(state, true, kHandOverBaseline);
}

BENCHMARK(TableChange);
BENCHMARK(TableChangeBaseline);
BENCHMARK(TableRead);
BENCHMARK(TableReadBaseline);
BENCHMARK(LockHandOver)->UseManualTime();
BENCHMARK(LockHandOverBaseline)->UseManualTime();

void printRatio(const char* what, Figure figure, Figure baseline) {
  if (bench.figures[figure] <= 0 || bench.figures[baseline] <= 0) return;
  printf("  %-30s %9.2f us   system calls alone %7.2f us   %5.1f x\n", what,
         bench.figures[figure] / 1000.0, bench.figures[baseline] / 1000.0,
         bench.figures[figure] / bench.figures[baseline]);
}

void printRatios() {
  printf("\nRatio to the system calls alone (pread/pwrite of the same bytes on one descriptor):\n");
  printRatio("change (mode 2, then mode 1)", kChange, kChangeBaseline);
  printRatio("read (mode 0)", kRead, kReadBaseline);
  printRatio("lock hand-over", kHandOver, kHandOverBaseline);
}

// Only the changes, so that strace -c counts the system calls of nothing else.
int makeChanges(long count) {
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  for (long i = 0; i < count; ++i) changeTable(sema);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int quiet = open("/dev/null", O_RDWR);
  useConsoleDescriptors(quiet, quiet);  // the access-attempt lines go nowhere
  makeBenchTable();
  int status = 0;
  if (argc == 3 && strcmp(argv[1], "--changes") == 0) {
    status = makeChanges(atol(argv[2]));
  } else {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
  }
  removeBenchTable();
  return status;
}
