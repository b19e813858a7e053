// The table file as the lab follows it: the vocabulary's decoding of the whole file, its lines
// found by number (0-based), so that the lines a call read or wrote are found by the call's
// offset, and the short form the trace shows after every step.
#pragma once

#include <cstdint>
#include <string>

#include "table/table_file.h"

// The file's bytes decoded; present false for a file that is not there.
TableFile labTableOf(const std::string& bytes, bool present);

// Whole lines the file holds: a line still being written is none yet.
int wholeLines(const TableFile& table);

// 0-based line of a seat's status line.
int seatLineOf(int seat);

// The value of a whole line, or fallback when the file does not hold it as a number.
int32_t lineValue(const TableFile& table, int line, int32_t fallback);

// True when the file holds the line whole and it begins with a number.
bool lineHoldsNumber(const TableFile& table, int line);

int32_t seatValue(const TableFile& table, int seat);  // kNoPhilosopher without one

// What a line is: "blockCS", "actId", "philNr", "seat 2", "closed".
enum LineRole { kBlockRole, kActIdRole, kCountRole, kSeatRole, kClosedRole, kBeyondRole };
LineRole lineRole(const TableFile& table, int line, int* seat);

// The bytes as a loop sees them: while the lock is free, who held it last (line 2) makes no
// difference to what a philosopher does next (it takes the lock under its own seat and reads
// the holder back from there), so that line is masked.
std::string loopView(const std::string& bytes);

// The same for bytes already decoded as table.
std::string loopViewOf(const std::string& bytes, const TableFile& table);

// The table in one field: "1 0 2 0,1 0" (blockCS actId philNr seats closed), "-" for a line the
// file does not hold, "?" for a seat whose line holds another line (the old dinner state while a
// new count moves the lines), "empty" for an empty file, "none" without a file.
std::string tableField(const TableFile& table);
