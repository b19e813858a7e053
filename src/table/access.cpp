// One locked access to the table, and leaving the dinner.
//
// Every read or write of the table is one access: enter the critical section, move the record,
// then release the lock or keep it for the next access. An access that begins while the record
// says the dinner is ending takes the leaving path instead: the table is emptied and rewritten
// with one philosopher fewer and every seat empty, the user is told, and the process ends.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "table/sema.h"
#include "table/table_lines.h"

namespace {

// The table as the leaver leaves it: one philosopher fewer, every seat empty, the others' too.
// It seats five at most: a larger count (left by a failed lock) would be written with fewer
// seat lines than it counts, and the others would read a seat line as the dinner state.
void countOutOfTable(SemaRecord& sema) {
  if (sema.philNr > kMaxSeats) sema.philNr = kMaxSeats;
  for (int seat = 0; seat < sema.philNr && seat < kMaxSeats; ++seat)
    sema.phHung[seat] = kNoPhilosopher;
  if (sema.philNr > INT32_MIN) sema.philNr -= 1;
}

// Empties the table file and marks it locked until this access releases it: the own stream is
// closed and the table opened anew, truncated, by the same rule as every opening of the table
// (no symbolic link as its last part). When that fails there is no stream left to write through.
bool reopenEmptyTable(SemaRecord& sema) {
  fclose(sema.semaFile);
  sema.semaFile = openTableFile(kTablePath, "w+b");
  if (sema.semaFile == nullptr) {
    reportError("%s: cannot reopen %s: %s", SYMPOSIUM_PROGRAM, kTablePath, strerror(errno));
    return false;
  }
  writeBlockLine(sema.semaFile, kLocked);
  fflush(sema.semaFile);
  return true;
}

void releaseOrKeepLock(SemaRecord& sema, int mode) {
  FILE* table = sema.semaFile;
  rewindTable(table);
  const bool keep = (mode & kKeep) != 0 && sema.closed < kEnding;
  sema.blockCS = keep ? kLocked : kLockFree;
  writeBlockLine(table, sema.blockCS);
  writeActIdLine(table, sema.actId);
  fflush(table);
}

// The closing messages come after the lock was released, so the key waited for blocks nobody.
[[noreturn]] void sayGoodbye(SemaRecord& sema) {
  if (sema.semaFile != nullptr) fclose(sema.semaFile);
  sema.semaFile = nullptr;
  clearWindow();
  if (sema.philNr < 1) printText("[%d] Philosophen dinieren nie allein!\n", sema.myIdx);
  printText("[%d] Diner beendet!\n\n(weiter mit bel. Taste)\n", sema.myIdx);
  readKey();
  exit(1);
}

}  // namespace

int accessSema(SemaRecord& sema, int mode) {
#if WITH_ATOMIC
  // the neighbours the atomised write holds the own status against, by the count as last known
  const Neighbours neighbours = neighboursOf(sema.myIdx, sema.philNr);
  sema.leftIdx = neighbours.left;
  sema.rightIdx = neighbours.right;
#endif
  enterCS(sema);
  const bool leaving = sema.closed >= kEnding;
  if (leaving) {
    countOutOfTable(sema);
    if (!reopenEmptyTable(sema)) sayGoodbye(sema);
    mode = kWrite;
  }
  rewindTable(sema.semaFile);
  const int transferred = transferSema(sema, mode);
  releaseOrKeepLock(sema, mode);
  if (leaving) sayGoodbye(sema);
  return transferred;
}
