// The table file as the lab follows it: the numbers of its lines by line number, what each
// line is, and the short form the trace shows after every step.
#pragma once

#include <cstdint>
#include <string>

#include "table/table_values.h"

constexpr int kLabTableLines = 4 + kMaxSeats;  // lock lines, count, five seats, dinner state

struct LabTable {
  bool present = false;  // the file exists
  int lines = 0;         // whole lines the file holds (at most kLabTableLines are decoded)
  bool readable[kLabTableLines] = {};  // the line begins with a number
  int32_t value[kLabTableLines] = {};  // that number
  int seats = 0;                       // seat lines the count calls for, bounded by the five seats
  int closedLine = -1;  // 0-based line of the dinner state, -1 when the file does not reach it
};

LabTable decodeLabTable(const std::string& bytes, bool present);

// 0-based line of a seat's status line.
int seatLineOf(int seat);

// The value of a line, or fallback when the file does not hold it as a number.
int32_t lineValue(const LabTable& table, int line, int32_t fallback);

int32_t seatValue(const LabTable& table, int seat);  // kNoPhilosopher without one
int32_t closedValue(const LabTable& table);          // kNoDinner without one

// What a line is: "blockCS", "actId", "philNr", "seat 2", "closed".
enum LineRole { kBlockRole, kActIdRole, kCountRole, kSeatRole, kClosedRole, kBeyondRole };
LineRole lineRole(const LabTable& table, int line, int* seat);

// The bytes as a loop sees them: while the lock is free, who held it last (line 2) makes no
// difference to what a philosopher does next (it takes the lock under its own seat and reads
// the holder back from there), so that line is masked.
std::string loopView(const std::string& bytes);

// The table in one field: "1 0 2 0,1 0" (blockCS actId philNr seats closed), "-" for a line the
// file does not hold, "empty" for an empty file, "none" without a file.
std::string tableField(const LabTable& table);
