// Moving the table between the table file and the record.
//
// Reading copies the whole table into the record. Writing writes only what this philosopher may
// change: the holder line, the count, its own seat line, the seat lines its record shows as
// empty, and the dinner state. The seat lines of the others are passed over and stay as their
// owners wrote them. Runs under the table lock, with the stream at the start of the file.
#include "console/console.h"
#include "table/sema.h"
#include "table/table_lines.h"

namespace {

// Reading a seat line the record has no room for: false at the end of the file, which ends the
// seat lines however large the count.
bool readPastRecord(FILE* table) {
  int32_t ignored = 0;
  return readNumberLine(table, &ignored);
}

int readTable(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  readNumberLine(table, &sema.blockCS);
  readNumberLine(table, &sema.actId);
  readNumberLine(table, &sema.philNr);
  for (int64_t seat = 0; seat < sema.philNr && !feof(table); ++seat) {
    if (seatInRecord(seat)) {
      readNumberLine(table, &sema.phHung[seat]);
    } else if (!readPastRecord(table)) {
      break;
    }
  }
  readNumberLine(table, &sema.closed);
#if WITH_ATOMIC
  return sema.atomOk;
#else
  return 1;
#endif
}

bool isOwnToWrite(const SemaRecord& sema, int seat) {
  return seat == sema.myIdx || sema.phHung[seat] == kNoPhilosopher;
}

// The last philosopher to leave an ending dinner leaves the table marked as no dinner.
void markEmptyTable(SemaRecord& sema) {
  if (sema.closed >= kEnding && sema.philNr <= 0) sema.closed = kNoDinner;
}

// Line 1 belongs to the lock: passed over here, written by the entry and the access.
void writeHolderAndCount(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  sema.actId = sema.myIdx;
  skipLine(table);
  keepPosition(table, false);
  writeActIdLine(table, sema.actId);
  writeCountLine(table, sema.philNr);
}

// The own seat line and those the record shows as empty are written; the others' lines stay as
// their owners wrote them. With atomisation they are read back into the record, so that the own
// new status can be held against the neighbours' as they stand in the file. Returns whether the
// last line it came to was written (the count line, when there is no seat line).
bool writeSeatLines(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  bool wrote = true;
  for (int64_t seat = 0; seat < sema.philNr; ++seat) {
    keepPosition(table, wrote);
    wrote = seatInRecord(seat) && isOwnToWrite(sema, static_cast<int>(seat));
    if (!seatInRecord(seat)) {
      if (!skipLine(table)) break;  // a seat beyond the record is never written
    } else if (wrote) {
      writeSeatLine(table, sema.phHung[seat], static_cast<int>(seat));
    } else {
#if WITH_ATOMIC
      readNumberLine(table, &sema.phHung[seat]);
#else
      skipLine(table);
#endif
    }
  }
  return wrote;
}

#if WITH_ATOMIC

// A neighbour is hungry while this philosopher has just written hungry, or eats while it has
// just written eating. A process without a seat has no status of its own to clash.
bool clashesWithNeighbour(const SemaRecord& sema) {
  if (!seatInRecord(sema.myIdx)) return false;
  const int32_t status = sema.phHung[sema.myIdx];
  if (status < kHungry) return false;
  return seatStatus(sema, sema.leftIdx) == status || seatStatus(sema, sema.rightIdx) == status;
}

// Directly behind the last seat line, by the fixed line length; never past the end of the file
// (that would leave a gap of zero bytes) and never before line 4 (a negative count).
void seekClosedLine(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  const int64_t seats = sema.philNr > 0 ? sema.philNr : 0;
  const int64_t behindSeats = static_cast<int64_t>(kLineBytes) * (3 + seats);
  fseek(table, 0, SEEK_END);
  const int64_t end = ftell(table);
  fseek(table, static_cast<long>(behindSeats < end ? behindSeats : end), SEEK_SET);
}

// The atomised write: after the own status reached the file, it is held against the neighbours'
// statuses read back, and withdrawn by one step and written again while it clashes.
int writeTable(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  sema.atomOk = 1;
  for (;;) {
    writeHolderAndCount(sema);
    writeSeatLines(sema);
    fflush(table);
    if (!clashesWithNeighbour(sema)) break;
    sema.phHung[sema.myIdx] -= 1;  // eating becomes hungry, hungry becomes thinking
    sema.atomOk = 0;
    rewindTable(table);
    printText("\n\r[%d] (nicht-atomare Zone...)\n", sema.myIdx);
  }
  seekClosedLine(sema);
  markEmptyTable(sema);
  writeClosedLine(table, sema.closed);
  fflush(table);
  return sema.atomOk;
}

#else

int writeTable(SemaRecord& sema) {
  FILE* table = sema.semaFile;
  writeHolderAndCount(sema);
  const bool lastLineWritten = writeSeatLines(sema);
  keepPosition(table, lastLineWritten);
  markEmptyTable(sema);
  writeClosedLine(table, sema.closed);
  fflush(table);
  return 1;
}

#endif

}  // namespace

int transferSema(SemaRecord& sema, int mode) {
  return (mode & kWrite) != 0 ? writeTable(sema) : readTable(sema);
}
