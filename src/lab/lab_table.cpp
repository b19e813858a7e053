// Decoding the table file's lines for the lab. Every line is kLineBytes long and begins with
// its number, so the n-th line is found by its offset alone.
#include "lab/lab_table.h"

#include <cstdlib>

#include "table/table_lines.h"

namespace {

bool readNumber(const std::string& bytes, size_t start, int32_t* value) {
  const std::string line = bytes.substr(start, kLineBytes);
  const char* text = line.c_str();
  char* end = nullptr;
  const long number = strtol(text, &end, 10);
  if (end == text) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

LabTable decodeLabTable(const std::string& bytes, bool present) {
  LabTable table;
  table.present = present;
  table.lines = static_cast<int>(bytes.size() / kLineBytes);
  for (int line = 0; line < table.lines && line < kLabTableLines; ++line) {
    table.readable[line] =
        readNumber(bytes, static_cast<size_t>(line) * kLineBytes, &table.value[line]);
  }
  const int32_t count = lineValue(table, 2, 0);
  table.seats = count < 0 ? 0 : (count > kMaxSeats ? kMaxSeats : count);
  const int closed = 3 + table.seats;
  table.closedLine = table.lines > closed ? closed : -1;
  return table;
}

std::string loopView(const std::string& bytes) {
  const LabTable table = decodeLabTable(bytes, true);
  if (table.lines < 2 || lineValue(table, 0, kLocked) != kLockFree) return bytes;
  std::string masked = bytes;
  masked.replace(kLineBytes, kLineBytes, kLineBytes, '*');
  return masked;
}

int seatLineOf(int seat) {
  return 3 + seat;
}

int32_t lineValue(const LabTable& table, int line, int32_t fallback) {
  if (line < 0 || line >= table.lines || line >= kLabTableLines) return fallback;
  return table.readable[line] ? table.value[line] : fallback;
}

int32_t seatValue(const LabTable& table, int seat) {
  if (seat < 0 || seat >= table.seats) return kNoPhilosopher;
  return lineValue(table, seatLineOf(seat), kNoPhilosopher);
}

int32_t closedValue(const LabTable& table) {
  return lineValue(table, table.closedLine, kNoDinner);
}

LineRole lineRole(const LabTable& table, int line, int* seat) {
  if (line == 0) return kBlockRole;
  if (line == 1) return kActIdRole;
  if (line == 2) return kCountRole;
  if (line - 3 < table.seats) {
    *seat = line - 3;
    return kSeatRole;
  }
  return line == 3 + table.seats ? kClosedRole : kBeyondRole;
}

std::string tableField(const LabTable& table) {
  if (!table.present) return "none";
  if (table.lines == 0) return "empty";
  auto number = [&](int line) {
    return line < table.lines && table.readable[line] ? std::to_string(table.value[line])
                                                      : std::string("-");
  };
  std::string field = number(0) + " " + number(1) + " " + number(2) + " ";
  for (int seat = 0; seat < table.seats; ++seat) {
    if (seat > 0) field += ",";
    field += number(seatLineOf(seat));
  }
  if (table.seats == 0) field += "-";
  field += " " + number(3 + table.seats);
  return field;
}
