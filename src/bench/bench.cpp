// symposium-bench: what the table protocol costs.
//
// Measured on a table of five, through the very code of symposium-plain:
//   TableChange    one change of the table: accessSema mode 2, a new own status, mode 1
//   TableRead      one read: accessSema mode 0
//   LockHandOver   from the holder's release of the lock to the waiter's entry, between two
//                  processes (the waiter polls inside enterCS, as a hungry philosopher does)
// and, in the same run, each with a baseline of the system calls alone: the same writes of the
// same lines at the same points (one write call wherever the protocol flushes one), and the reads
// the protocol needs, with pread/pwrite on one descriptor, no stdio and no formatting. So the
// ratio says what stdio and the positionings between reading and writing cost.
// Each benchmark runs in short repetitions, interleaved at random with the others' so that a
// change in the machine's load falls on the protocol and its baseline alike (20 of at least
// 0.1 s, unless the options say otherwise); after Google Benchmark's table, the median of each
// figure's repetitions and the ratio of the medians.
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

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console/clock.h"
#include "console/console.h"
#include "posix/files.h"
#include "posix/options.h"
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
  char attempt[32];                     // the access-attempt line of the window
  char lock[kLockBytes + 1];            // lines 1 and 2, locked
  char free[kLockBytes + 1];            // lines 1 and 2, free
  char holderAndCount[kLockBytes + 1];  // lines 2 and 3: actId and philNr
  char seat[kLineBytes + 1];            // the own seat line
  char closed[kLineBytes + 1];          // the closed line
  char table[kTableBytes];              // read buffer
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

// The benchmark of each figure, by the name Google Benchmark reports it under.
constexpr const char* kFigureNames[kFigures] = {"TableChange",  "TableChangeBaseline",
                                                "TableRead",    "TableReadBaseline",
                                                "LockHandOver", "LockHandOverBaseline"};

constexpr int kRepetitions = 20;
constexpr const char* kRepetitionSeconds = "0.1";

// Everything of this process besides the philosopher's own record.
struct Bench {
  std::string root;    // a temporary folder with dat/ and work/, the working directory
  std::string path;    // root/dat/Sema.txt
  int window;          // where the window's lines go: /dev/null
  RawLines raw;        // the baselines' lines
  HandOver* handOver;  // the mapping of the running hand-over benchmark
  std::vector<double> repetitions[kFigures];  // µs per operation, one per repetition
};

Bench bench;

// Five philosophers thinking, closed to newcomers, the lock free: what a full table looks like.
void writeTableOfFive(const std::string& path) {
  FILE* table = fopen(path.c_str(), "w+b");
  if (table == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  writeFullTable(table, kSeats);
  fclose(table);
}

void makeBenchTable() {
  std::string error;
  if (!makeTemporaryFolder("symposium-bench", &bench.root, &error)) {
    fprintf(stderr, "symposium-bench: %s\n", error.c_str());
    exit(1);
  }
  bench.path = bench.root + "/dat/Sema.txt";
  mkdir((bench.root + "/dat").c_str(), 0755);
  mkdir((bench.root + "/work").c_str(), 0755);
  if (chdir((bench.root + "/work").c_str()) != 0) perror("chdir");
  writeTableOfFive(bench.path);
}

void removeBenchTable() {
  if (chdir("/") != 0) perror("chdir");
  removeFolderTree(bench.root);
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

// ---- One change and one read through accessSema ----

int changeTable(SemaRecord& sema) {
  accessSema(sema, kKeep);
  sema.phHung[sema.myIdx] = sema.phHung[sema.myIdx] == kThinking ? kHungry : kThinking;
  return accessSema(sema, kWrite);
}

void TableChange(benchmark::State& state) {
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  for (auto _ : state) benchmark::DoNotOptimize(changeTable(sema));
}

void TableRead(benchmark::State& state) {
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  for (auto _ : state) benchmark::DoNotOptimize(accessSema(sema, kRead));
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
  snprintf(bench.raw.attempt, sizeof bench.raw.attempt, "[%d] Zugriffsversuch\r", seat);
  prepareLockLines(bench.raw.lock, kLocked, seat);
  prepareLockLines(bench.raw.free, kLockFree, seat);
  putLine(bench.raw.holderAndCount, 0, kActIdLine, seat);
  putLine(bench.raw.holderAndCount, 1, kCountLine, kSeats);
  putLine(bench.raw.seat, 0, kSeatLine, kThinking, seat);
  putLine(bench.raw.closed, 0, kClosedLine, kClosedToNewcomers);
}

// Entering: the access-attempt line in the window, the lock lines tested, then set.
void rawEnter(int fd) {
  benchmark::DoNotOptimize(write(bench.window, bench.raw.attempt, strlen(bench.raw.attempt)));
  benchmark::DoNotOptimize(pread(fd, bench.raw.table, kLockBytes, 0));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.lock, kLockBytes, 0));
}

// A read: the whole table, then the lock lines, kept or released.
void rawRead(int fd, const char* lockAfter) {
  rawEnter(fd);
  benchmark::DoNotOptimize(pread(fd, bench.raw.table, kTableBytes, 0));
  benchmark::DoNotOptimize(pwrite(fd, lockAfter, kLockBytes, 0));
}

// A write, flushed where the protocol flushes: lines 2 and 3, the own seat line, the other seats
// read and passed over, the closed line, the lock lines released.
void rawWrite(int fd) {
  rawEnter(fd);
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.holderAndCount, kLockBytes, kLineBytes));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.seat, kLineBytes, 3 * kLineBytes));
  benchmark::DoNotOptimize(pread(fd, bench.raw.table, (kSeats - 1) * kLineBytes, 4 * kLineBytes));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.closed, kLineBytes, (kSeats + 3) * kLineBytes));
  benchmark::DoNotOptimize(pwrite(fd, bench.raw.free, kLockBytes, 0));
}

void TableChangeBaseline(benchmark::State& state) {
  prepareRawLines(0);
  const int fd = openTable();
  for (auto _ : state) {
    rawRead(fd, bench.raw.lock);  // mode 2 keeps the lock
    rawWrite(fd);
  }
  close(fd);
  writeTableOfFive(bench.path);
}

void TableReadBaseline(benchmark::State& state) {
  prepareRawLines(0);
  const int fd = openTable();
  for (auto _ : state) rawRead(fd, bench.raw.free);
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

void measureHandOver(benchmark::State& state, bool rawCalls) {
  prepareRawLines(1);  // the waiter's free lock lines
  bench.handOver = mapHandOver();
  const pid_t waiter = fork();
  if (waiter == 0) waitForLockRepeatedly(rawCalls);
  SemaRecord& sema = getSema();
  seatAt(sema, 0);
  prepareRawLines(0);
  const int fd = openTable();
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
  }
  bench.handOver->turn.store(kQuit);
  waitpid(waiter, nullptr, 0);
  close(fd);
  munmap(bench.handOver, sizeof(HandOver));
  writeTableOfFive(bench.path);
}

void LockHandOver(benchmark::State& state) {
  measureHandOver(state, false);
}

void LockHandOverBaseline(benchmark::State& state) {
  measureHandOver(state, true);
}

BENCHMARK(TableChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(TableChangeBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(TableRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(TableReadBaseline)->Unit(benchmark::kMicrosecond);
// A hand-over takes about 30 µs of wall time for a few µs measured: a shorter minimum keeps a
// repetition of the two at a fraction of a second.
BENCHMARK(LockHandOver)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(0.02);
BENCHMARK(LockHandOverBaseline)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(0.02);

// ---- The medians ----

// Google Benchmark's console table; with repetitions it shows their mean, median and spread
// alone, and every repetition's time is kept here for the medians of the ratios.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal, as the library's own reporter does.
  FigureReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) keepRepetition(run);
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

 private:
  static void keepRepetition(const Run& run) {
    if (run.error_occurred) return;
    for (int figure = 0; figure < kFigures; ++figure) {
      if (run.run_name.function_name != kFigureNames[figure]) continue;
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      bench.repetitions[figure].push_back(seconds * 1e6);
    }
  }
};

// As Google Benchmark counts it: the middle value, or the mean of the two middle ones.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

void printRatio(const char* what, Figure figure, Figure baseline) {
  const double protocol = median(bench.repetitions[figure]);
  const double alone = median(bench.repetitions[baseline]);
  if (protocol <= 0 || alone <= 0) return;
  printf("  %-30s %9.2f us   system calls alone %7.2f us   %5.1f x\n", what, protocol, alone,
         protocol / alone);
}

void printRatios() {
  size_t runs = 0;
  for (const std::vector<double>& figure : bench.repetitions) runs = std::max(runs, figure.size());
  printf("\nMedians of %zu repetitions, and their ratio to the system calls alone:\n", runs);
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

// "--changes N" alone: N changes and nothing else; a count that is no number is refused rather
// than read as none.
int changesOnly(int argc, char** argv) {
  int changes = 0;
  const Option rows[] = {numberOption("--changes", &changes, 0, INT_MAX,
                                      "--changes needs a number of changes from 0 to 2147483647")};
  OptionFault fault;
  if (!readOptions(argc, argv, 1, rows, &fault)) {
    fprintf(stderr, "symposium-bench: %s\n", fault.message.c_str());
    return 1;
  }
  return makeChanges(changes);
}

// Google Benchmark with this tool's repetitions as defaults that the command line can change (a
// later flag wins).
int runBenchmarks(int argc, char** argv) {
  std::string repetitions = "--benchmark_repetitions=" + std::to_string(kRepetitions);
  std::string seconds = std::string("--benchmark_min_time=") + kRepetitionSeconds;
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, {&repetitions[0], &seconds[0], &interleaved[0]});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printRatios();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench.window = open("/dev/null", O_RDWR);
  useConsoleDescriptors(bench.window, bench.window);  // the access-attempt lines go nowhere
  makeBenchTable();
  int status = 0;
  if (argc >= 2 && strcmp(argv[1], "--changes") == 0) {
    status = changesOnly(argc, argv);
  } else {
    status = runBenchmarks(argc, argv);
  }
  removeBenchTable();
  return status;
}
