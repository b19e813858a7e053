// The table file as a human reads it, built without the program's own line formats, so that a
// test compares what the program wrote with the layout itself and not with the code again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kLineLength = 61;  // 59 characters and CR LF

std::string lockLine(int32_t blockCS);
std::string holderLine(int32_t actId);
std::string countLine(int32_t philNr);
std::string seatLine(int32_t status, int seat);
std::string closedLine(int32_t closed);

// A whole table: the lock lines, the count, one seat line for each status, the closed line.
std::string tableText(int32_t blockCS, int32_t actId, const std::vector<int32_t>& seats,
                      int32_t closed);

// The same with a count line that need not match the seat lines, as a failed lock or a
// damaged file leaves it.
std::string tableText(int32_t blockCS, int32_t actId, int32_t philNr,
                      const std::vector<int32_t>& seats, int32_t closed);

// Line k (from 1) of a table file's bytes; empty beyond the end.
std::string lineOf(const std::string& bytes, int k);
