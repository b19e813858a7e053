// The table lock: the first two lines of the table file.
//
//   line 1 blockCS   line 2 actId
//        0              any          free
//        1            0 .. 4         held by the philosopher at that seat
//        1              -1           held by a newcomer, which has no seat yet
//
//   free ----------------------- enterCS ---------------------> held by myIdx
//   held by myIdx -------------- enterCS (re-entry) ----------> held by myIdx
//   held by a newcomer --------- enterCS (nobody waits) ------> held by myIdx
//   held by another seat ------- enterCS waits, polling -------> (until it reads 0)
//   held by myIdx -------------- end of an access (modes 0, 1) -> free
//
// What this lock does NOT protect against: the test (reading line 1) and the set (writing it)
// are two separate file operations. Two processes that read "free" in the same moment both
// write "held" and both go on, each believing it holds the lock; the file keeps the later
// actId. A lock held under -1 keeps nobody out at all. And a process stopped while it holds the
// lock leaves it held for ever, until a leaving philosopher, which enters regardless, rewrites
// the table. These holes are what the program demonstrates; they stay.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "table/sema.h"
#include "table/table_lines.h"

namespace {

// A stream that cannot be positioned leaves nothing to do but to end; say so, or a user sees a
// window that just closes.
[[noreturn]] void giveUpOnTable() {
  reportError("%s: cannot position %s: %s", SYMPOSIUM_PROGRAM, kTablePath, strerror(errno));
  exit(0);
}

// The same for a table whose last reads or writes failed, as on a network mount whose server
// has gone: every further access would act on values read long ago, and a hungry philosopher
// would wait for ever for forks it can no longer see laid down.
[[noreturn]] void giveUpOnUnreadableTable() {
  reportError("%s: cannot read or write %s", SYMPOSIUM_PROGRAM, kTablePath);
  exit(0);
}

// One print, so one write to the window; the next output of the window overwrites this line.
void printAccessAttempt(const SemaRecord& sema) {
  if (sema.myIdx >= 0) {
    printText("[%d] Zugriffsversuch\r", sema.myIdx);
  } else {
    printText("Zugriffsversuch\r");  // a newcomer has no seat to show
  }
}

// One reading pass over the lock lines: true when this process may take the lock.
bool lockIsOpenTo(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  rewindTable(table);
  if (fscanf(table, "%d", &sema.blockCS) != 1) return true;  // an empty or damaged file is free
  if (!skipLine(table)) return true;
  if (fscanf(table, "%d", &sema.actId) != 1) return true;
  if (sema.blockCS != kLocked) return true;
  if (sema.closed >= kEnding) return true;    // a leaving philosopher waits for nobody
  if (sema.actId == sema.myIdx) return true;  // still held from this process's own access
  return sema.actId == -1;                    // a newcomer's lock keeps nobody out
}

void takeLock(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  rewindTable(table);
  writeBlockLine(table, kLocked);
  writeActIdLine(table, sema.myIdx);
  fflush(table);
}

}  // namespace

int enterCS(SemaRecord& sema) {
  if (sema.semaFile == nullptr) {
    errno = EBADF;
    giveUpOnTable();
  }
  if (ferror(sema.semaFile)) giveUpOnUnreadableTable();
  // Every access ends with a flush, so nothing is buffered here; each reading pass drops the
  // read buffer itself.
  if (fseek(sema.semaFile, 0, SEEK_SET) != 0) giveUpOnTable();
  printAccessAttempt(sema);
  while (!lockIsOpenTo(sema)) {
    // busy waiting on purpose: the lock has no other way to learn of a release
  }
  takeLock(sema);
  return 1;
}
