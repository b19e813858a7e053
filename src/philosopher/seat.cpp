// Taking a seat: joining the table, creating it, or being turned away.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "philosopher/philosopher.h"
#include "table/sema.h"

namespace {

void giveStartValues(SemaRecord& sema) {
  sema.semaFile = nullptr;
  sema.blockCS = -1;
  sema.actId = -1;
  sema.philNr = -1;
  for (int seat = 0; seat < kMaxSeats; ++seat) sema.phHung[seat] = kNoPhilosopher;
  sema.closed = kNoDinner;
  sema.myIdx = -1;
}

// A table whose count is below 1 is what the last philosopher of an earlier dinner left (or no
// table at all): it goes, and a new one takes its place.
void removeLeftOverTable(SemaRecord& sema) {
  fclose(sema.semaFile);
  remove(kTablePath);
  sema.semaFile = nullptr;
}

// A table closed to newcomers, or one that already seats five: the read releases the lock (or,
// at an ending dinner, counts this newcomer out of the table and ends the process).
[[noreturn]] void refuseNewcomer(SemaRecord& sema) {
  accessSema(sema, kRead);
  fclose(sema.semaFile);
  sema.semaFile = nullptr;
  clearWindow();
  printText("Diner-Runde geschlossen!\nTafel eroeffnet!\n(weiter mit bel. Taste)\n");
  readKey();
  exit(0);
}

// Reads the table with the lock kept and counts this newcomer in, if it may join.
void joinOpenTable(SemaRecord& sema) {
  accessSema(sema, kKeep);
  if (sema.philNr < 1) {
    removeLeftOverTable(sema);
  } else if (sema.closed >= kClosedToNewcomers || sema.philNr >= kMaxSeats) {
    refuseNewcomer(sema);
  } else {
    sema.philNr += 1;  // the lock is still held until the new seat is written
  }
}

void createTable(SemaRecord& sema) {
  sema.semaFile = openTableFile(kTablePath, "w+b");
  if (sema.semaFile != nullptr) {
    sema.philNr = 1;
    return;
  }
  reportError("%s: cannot open or create %s: %s", SYMPOSIUM_PROGRAM, kTablePath, strerror(errno));
  exit(0);
}

}  // namespace

void takeSeat() {
  SemaRecord& sema = getSema();
  giveStartValues(sema);
  sema.semaFile = openTableFile(kTablePath, "r+b");
  if (sema.semaFile != nullptr) joinOpenTable(sema);
  if (sema.semaFile == nullptr) createTable(sema);

  sema.myIdx = sema.philNr - 1;
  sema.phHung[sema.myIdx] = kThinking;
  sema.closed = sema.philNr >= kMaxSeats ? kClosedToNewcomers : kOpen;
  accessSema(sema, kWrite);

  clearWindow();
  printText("Ich habe den Index %d!\n", sema.myIdx);
  readKey();
  clearWindow();
  printText("[%d] ", sema.myIdx);  // the prefix of the thinking box that follows
}
