// The philosopher cycle: thinking, growing hungry, waiting for the forks, eating, over and over
// until the dinner ends. Everything a philosopher knows of the others it reads from the table,
// and every such read or write is one locked access.
#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "philosopher/philosopher.h"
#include "table/sema.h"

namespace {

constexpr int kThinkingSeconds = 3;
constexpr int kEatingSeconds = 5;

bool aNeighbourIs(const SemaRecord& sema, Neighbours neighbours, int status) {
  return seatStatus(sema, neighbours.left) == status ||
         seatStatus(sema, neighbours.right) == status;
}

// From the first hunger on, newcomers are refused; an ending dinner stays ending.
void closeToNewcomers(SemaRecord& sema) {
  if (sema.closed < kEnding) sema.closed = kClosedToNewcomers;
}

// A thinking or eating phase: until a key (or its time) ends it, or the user ends the dinner.
int runPhase(const char* statusWord, int seconds) {
  showBox(statusWord);
#if WITH_TIMER
  if (waitTimed(seconds) == 0) endDinner();
#else
  (void)seconds;
  if (readKey() == kKeyEsc) endDinner();
#endif
  clearWindow();
  return 1;
}

#if WITH_STARVATION

// No giving way: a hungry neighbour is not looked at, so a philosopher may starve.
void growHungry(SemaRecord& sema, Neighbours) {
  sema.phHung[sema.myIdx] = kHungry;
  accessSema(sema, kWrite);  // releases the lock held since the first read of the phase
}

#else

// Gives way while a neighbour is hungry, so that nobody starves.
void growHungry(SemaRecord& sema, Neighbours neighbours) {
  bool succeeded = false;
  while (!succeeded) {
    accessSema(sema, kKeep);
    if (aNeighbourIs(sema, neighbours, kHungry)) {
      clearWindow();
      printText("[%d] Ich will nicht mehr nachdenken!\n", sema.myIdx);
      accessSema(sema, kRead);
    } else {
      sema.phHung[sema.myIdx] = kHungry;
      closeToNewcomers(sema);
      accessSema(sema, kWrite);
      clearWindow();
      printText("[%d] Ich bin hungrig!\n", sema.myIdx);
      succeeded = true;
    }
    if (!aNeighbourIs(sema, neighbours, kEating)) {
      clearWindow();
      printText("[%d] Ich koennte doch essen!...\n", sema.myIdx);
    }
  }
}

#endif

// Polls the table without pause until neither neighbour eats, then starts eating.
void waitForForks(SemaRecord& sema, Neighbours neighbours) {
  bool succeeded = false;
  while (!succeeded) {
    accessSema(sema, kKeep);
    if (aNeighbourIs(sema, neighbours, kEating)) {
      accessSema(sema, kRead);
      continue;
    }
    sema.phHung[sema.myIdx] = kEating;
    closeToNewcomers(sema);
    succeeded = accessSema(sema, kWrite) != 0;  // a withdrawn status 2 means: try again
    clearWindow();
    printText("[%d] ", sema.myIdx);  // the prefix of the eating box
  }
}

}  // namespace

[[noreturn]] void dine() {
  takeSeat();
  for (;;) {
    think();
    hunger();
    eat();
    stopEating();
  }
}

int think() {
  return runPhase("ICH DENKE NACH!", kThinkingSeconds);
}

int eat() {
  return runPhase("ICH ESSE!", kEatingSeconds);
}

int hunger() {
  SemaRecord& sema = getSema();
  accessSema(sema, kKeep);
  if (sema.philNr < 2) {
    sema.closed = kEnding;  // alone at the table: a dinner needs two
    accessSema(sema, kWrite);
  }
  const Neighbours neighbours = neighboursOf(sema.myIdx, sema.philNr);  // fixed for the phase
  growHungry(sema, neighbours);
  waitForForks(sema, neighbours);
  return 1;
}

int stopEating() {
  SemaRecord& sema = getSema();
  accessSema(sema, kKeep);
  sema.phHung[sema.myIdx] = kThinking;
  accessSema(sema, kWrite);
  clearWindow();
  printText("[%d] ", sema.myIdx);  // the prefix of the thinking box
  return 1;
}

[[noreturn]] void endDinner() {
  SemaRecord& sema = getSema();
  sema.closed = kEnding;  // no read before: the record is as the last access left it
  accessSema(sema, kWrite);
  exit(1);  // not reached: an access at an ending dinner ends the process on the leaving path
}
