// symposium-handover: how long a release of the table lock takes to reach a waiting philosopher
// when the two reach the table through different folders (two mounts of one shared folder), and
// what the waiting costs.
//
//   symposium-handover [--times N] [--hold MS] [--bound MS] HOLDER_WORK WAITER_WORK
//
// Both folders are working folders whose ../dat/Sema.txt is the same table. A fresh table of
// two thinking philosophers is written through the holder's folder; then N times (default 20):
// the holder (seat 0) takes the lock, a waiter (seat 1, a process working in WAITER_WORK) polls
// for it in the lock's own code, as a hungry philosopher does, and after MS ms (default 20) the
// holder releases it. Printed: one line per hand-over with the microseconds from the release to
// the waiter's entry, then a summary. A waiter that has not entered BOUND ms after the release
// (default 2000) never saw it; one that entered while the lock was held read a stale table.
// Both are counted, and such a waiter is replaced by a new one.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "console/clock.h"
#include "posix/options.h"
#include "table/sema.h"
#include "table/table_file.h"
#include "table/table_lines.h"

namespace {

constexpr int kSeats = 2;

enum Turn { kHolding, kWaiterGo, kWaiterWaiting, kWaiterIn };

// Shared by the holder and the waiter (a shared mapping made before the fork).
struct HandOver {
  std::atomic<int> turn;              // whose move it is
  std::atomic<int64_t> entered;       // when the waiter's entry returned
  std::atomic<int64_t> pollCpuNanos;  // processor time the waiters spent polling
  std::atomic<int64_t> pollNanos;     // time they spent polling
};

struct Options {
  int times = 20;
  int holdMs = 20;
  int boundMs = 2000;
  std::string holderWork;
  std::string waiterWork;
};

struct Tally {
  std::vector<int64_t> nanos;  // the hand-overs seen
  int neverSeen = 0;           // no entry within the bound
  int enteredEarly = 0;        // entered while the lock was held
};

HandOver* shared = nullptr;

// Processor time of this process, which the monotonic clock does not tell.
int64_t cpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void usage() {
  fprintf(stderr,
          "usage: symposium-handover [--times N] [--hold MS] [--bound MS] HOLDER_WORK "
          "WAITER_WORK\n");
  exit(1);
}

Options readOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> works;
  const Option rows[] = {
      numberOption("--times", &options.times, 1, 100000, nullptr),
      numberOption("--hold", &options.holdMs, 1, 60000, nullptr),
      numberOption("--bound", &options.boundMs, 1, 600000, nullptr),
      operandsOption(&works),
  };
  OptionFault fault;
  if (!readOptions(argc, argv, 1, rows, &fault) || works.size() != 2) usage();
  options.holderWork = works[0];
  options.waiterWork = works[1];
  return options;
}

// ---- The table ----

void enterWorkFolder(const std::string& folder) {
  if (chdir(folder.c_str()) == 0) return;
  perror(folder.c_str());
  exit(1);
}

void writeTableOfTwo() {
  FILE* table = fopen(kTablePath, "wb");
  if (table == nullptr) {
    perror(kTablePath);
    exit(1);
  }
  writeFullTable(table, kSeats);
  fclose(table);
}

void seatAt(SemaRecord& sema, int seat) {
  sema.semaFile = fopen(kTablePath, "r+b");
  if (sema.semaFile == nullptr) {
    perror(kTablePath);
    exit(1);
  }
  sema.philNr = kSeats;
  sema.myIdx = seat;
  sema.closed = kClosedToNewcomers;
  for (int i = 0; i < kSeats; ++i) sema.phHung[i] = kThinking;
}

// The lock lines as an entry (kLocked) or the end of an access (kLockFree) writes them: line 1,
// line 2 the holder, flushed. The holder takes the lock without polling for it: on a stale
// mount it might never see the waiter's release, and only the waiter's side is measured.
void writeLock(SemaRecord& sema, int32_t blockCS) {
  rewindTable(sema.semaFile);
  writeBlockLine(sema.semaFile, blockCS);
  writeActIdLine(sema.semaFile, sema.myIdx);
  fflush(sema.semaFile);
}

void releaseLock(SemaRecord& sema) {
  writeLock(sema, kLockFree);
}

// ---- The two sides ----

void waitForTurn(int turn, int64_t until) {
  while (shared->turn.load() != turn && monotonicNanos() < until) {
  }
}

// The waiter polls inside enterCS; once in, it releases at once and waits for the next round.
[[noreturn]] void waitRepeatedly(const Options& options) {
  enterWorkFolder(options.waiterWork);
  const int nowhere = open("/dev/null", O_WRONLY);
  dup2(nowhere, 1);  // the lock's "Zugriffsversuch" is for a window, not for the figures
  SemaRecord& sema = getSema();
  seatAt(sema, 1);
  for (;;) {
    while (shared->turn.load() != kWaiterGo) {
    }
    shared->turn.store(kWaiterWaiting);
    const int64_t since = monotonicNanos();
    const int64_t cpuSince = cpuNanos();
    enterCS(sema);
    shared->entered.store(monotonicNanos());
    shared->pollCpuNanos += cpuNanos() - cpuSince;
    shared->pollNanos += shared->entered.load() - since;
    releaseLock(sema);
    shared->turn.store(kWaiterIn);
  }
}

pid_t startWaiter(const Options& options) {
  shared->turn.store(kHolding);
  const pid_t pid = fork();
  if (pid == 0) waitRepeatedly(options);
  return pid;
}

void stopWaiter(pid_t waiter) {
  kill(waiter, SIGKILL);
  waitpid(waiter, nullptr, 0);
}

// One round: the holder takes the lock, lets the waiter poll, releases, and times the entry.
// False when the waiter misbehaved and has to be replaced.
bool handOverOnce(SemaRecord& holder, const Options& options, Tally* tally) {
  writeLock(holder, kLocked);
  shared->turn.store(kWaiterGo);
  const int64_t held = monotonicNanos();
  waitForTurn(kWaiterWaiting, held + 1000LL * 1000000);
  const int64_t releaseAt = held + static_cast<int64_t>(options.holdMs) * 1000000;
  while (monotonicNanos() < releaseAt && shared->turn.load() != kWaiterIn) {
  }
  if (shared->turn.load() == kWaiterIn) {
    tally->enteredEarly += 1;
    releaseLock(holder);
    return false;
  }
  const int64_t released = monotonicNanos();
  releaseLock(holder);
  waitForTurn(kWaiterIn, released + static_cast<int64_t>(options.boundMs) * 1000000);
  if (shared->turn.load() != kWaiterIn) {
    tally->neverSeen += 1;
    return false;
  }
  tally->nanos.push_back(shared->entered.load() - released);
  printf("%.1f\n", static_cast<double>(tally->nanos.back()) / 1000.0);
  return true;
}

void printSummary(const Tally& tally, const Options& options) {
  std::vector<int64_t> sorted = tally.nanos;
  std::sort(sorted.begin(), sorted.end());
  printf("seen %zu of %d", sorted.size(), options.times);
  if (!sorted.empty()) {
    const size_t n = sorted.size();
    const double median =
        n % 2 == 1 ? static_cast<double>(sorted[n / 2]) : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    printf(", median %.1f us, max %.1f us", median / 1000.0,
           static_cast<double>(sorted.back()) / 1000.0);
  }
  const double polled = static_cast<double>(shared->pollNanos.load());
  printf(", never seen %d, entered while held %d, the waiter's processor while polling %.0f %%\n",
         tally.neverSeen, tally.enteredEarly,
         polled > 0 ? 100.0 * static_cast<double>(shared->pollCpuNanos.load()) / polled : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = readOptions(argc, argv);
  void* mapping =
      mmap(nullptr, sizeof(HandOver), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  shared = new (mapping) HandOver();
  enterWorkFolder(options.holderWork);
  writeTableOfTwo();
  SemaRecord& holder = getSema();
  seatAt(holder, 0);

  Tally tally;
  pid_t waiter = startWaiter(options);
  for (int round = 0; round < options.times; ++round) {
    if (handOverOnce(holder, options, &tally)) continue;
    stopWaiter(waiter);
    releaseLock(holder);
    waiter = startWaiter(options);
  }
  stopWaiter(waiter);
  printSummary(tally, options);
  return 0;
}
