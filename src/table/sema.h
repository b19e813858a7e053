// The shared table file and this process's mirror of it.
//
// All philosophers of one dinner share one text file, the table file. Its first two lines are a
// lock over the critical section made of plain reads and writes; the rest is the table: how many
// sit, what each seat is doing and whether the dinner is open, closed or ending. Every read or
// write of the table is one call of accessSema.
#pragma once

#include <cstdint>
#include <cstdio>

#include "table/table_values.h"

// Access modes of accessSema: bit value 1 writes (else reads), bit value 2 keeps the lock.
constexpr int kRead = 0;
constexpr int kWrite = 1;
constexpr int kKeep = 2;

// The process's one mirror of the table file, with its own stream and seat.
struct SemaRecord {
  FILE* semaFile;          // own stream on the table file; none until a seat is taken
  int32_t blockCS;         // line 1: 1 the critical section is locked, 0 it is free
  int32_t actId;           // line 2: seat of the last holder of the lock, -1 a newcomer
  int32_t philNr;          // line 3: philosophers at the table
  int32_t phHung[kMaxSeats];  // seat lines: status of each seat
  int32_t closed;          // last line: dinner state
  int32_t myIdx;           // own seat index, -1 while the process has none
#if WITH_ATOMIC
  int32_t atomOk;          // 1 if the last write of the own status stood, 0 if withdrawn
  int32_t leftIdx;         // left neighbour, worked out at the start of every access
  int32_t rightIdx;        // right neighbour, worked out at the start of every access
#endif
};

// The one record of this process, zero-filled at start.
SemaRecord& getSema();

// The status the record holds for a seat; a seat it holds none for (beyond five, from a damaged
// count) has nobody on it.
int32_t seatStatus(const SemaRecord& sema, int32_t seat);

// Takes the table lock, waiting while another seated philosopher holds it. Returns 1, or ends
// the process with status 0 when the table file cannot be positioned.
int enterCS(SemaRecord& sema);

// Moves the table between file and record: mode bit value 1 writes the own lines, else reads
// the whole table. Returns 1; with atomisation, atomOk.
int transferSema(SemaRecord& sema, int mode);

// One locked access in the given mode. On a record whose dinner is ending it takes the leaving
// path instead and does not return.
int accessSema(SemaRecord& sema, int mode);
