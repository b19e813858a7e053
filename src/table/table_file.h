// A whole table file read at once by a program beside the dinner (the watch, the tools): its
// values, decoded as strictly as the lines are written, and what it shows damaged.
//
// The philosophers read a number and pass over the rest of a line; a reader beside them is
// stricter. A line counts as well formed only when it is byte for byte what a philosopher writes
// for its value, so a line torn by two writers, a line of another field in the wrong place, or
// garbage all show. Decoding costs the same whatever count the file claims: only the seat lines
// that can be shown are looked at, and the closed line is found by the fixed line length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "table/table_values.h"

constexpr int kMostSeatLines = 9;       // seat lines decoded; beyond them only the count tells
constexpr int kMostSeatsFollowed = 99;  // a larger count does not say where the closed line is

// One line of the file as it was found.
struct TableLine {
  bool present;     // the file reaches this line
  bool readable;    // the line begins with a number
  bool wellFormed;  // the line is exactly what a philosopher writes for that number
  bool valid;       // readable, and a value this line can hold
  int32_t value;    // the number, when readable
};

// What does not fit, among the lines decoded. Line numbers count from 1; 0 means none.
struct TableDamage {
  int firstMissing;     // the first line the count calls for that the file does not reach
  int firstUnreadable;  // the first present line that does not begin with a number
  int unreadable;       // how many of them
  int firstDeviating;   // the first readable line that is not what a philosopher writes
  int deviating;        // how many of them
  bool sizeWrong;       // the file is not as long as its count makes it (expectedBytes)
  bool tooManySeats;    // the count is above the five seats of a table
};

struct TableFile {
  bool present;                      // there is a file (set by the reader; decoding says true)
  int64_t size;                      // its bytes
  TableLine blockCS;                 // line 1
  TableLine actId;                   // line 2
  TableLine philNr;                  // line 3
  TableLine phHung[kMostSeatLines];  // lines 4 on, one per seat
  int seatLines;                     // how many of phHung were decoded: the count, bounded
  TableLine closed;                  // the line behind the last seat line
  int closedLine;                    // its number, 0 when the count does not say where it is
  int64_t expectedBytes;             // the size the count makes, -1 when it does not say
  TableDamage damage;
};

// Decodes the bytes of a table file.
void decodeTableFile(const char* bytes, size_t size, TableFile* file);

// The number at the start of one line's text: spaces, an optional minus and at most ten digits,
// so that no damaged line can overflow. False when the text does not begin with one.
bool parseLineNumber(const char* text, size_t length, int32_t* value);

// A table whose every seat is taken and thinking, the lock free and the table closed to
// newcomers: where the tools that measure the lock start from. Writes from the stream's position.
void writeFullTable(FILE* table, int seats);

// ---- States of the table file as numbers, one line each, for programs ----
//
// "<ms> <size> <n1> <n2> ...": a time in milliseconds, the size of the file in bytes (-1 when
// there was no file), and the number at the start of each of its lines, "?" for a line without.

// The numbers at the start of the lines of a table file, "?" for a line without one.
std::string tableNumbers(const char* bytes, size_t size);

void writeTableState(FILE* out, long long ms, const char* bytes, size_t size, bool present);

// Reads one state line, its table decoded as from the file with every number taken as well
// formed (present false for a size of -1). False when the line is not a state.
bool readTableState(const char* line, long long* ms, long* size, TableFile* file);
