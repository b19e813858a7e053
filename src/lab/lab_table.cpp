// The table file as the lab follows it: the vocabulary's decoding of the whole file, laid out
// by line number, so that the lines a call read or wrote are found by the call's offset.
#include "lab/lab_table.h"

#include "table/table_file.h"
#include "table/table_lines.h"

namespace {

void putLine(LabTable& table, int line, const TableLine& found) {
  if (line < 0 || line >= kLabTableLines || !found.present) return;
  table.readable[line] = found.readable;
  table.value[line] = found.value;
}

}  // namespace

LabTable decodeLabTable(const std::string& bytes, bool present) {
  LabTable table;
  table.present = present;
  table.lines = static_cast<int>(bytes.size() / kLineBytes);
  TableFile file{};
  decodeTableFile(bytes.data(), bytes.size(), &file);
  putLine(table, 0, file.blockCS);
  putLine(table, 1, file.actId);
  putLine(table, 2, file.philNr);
  table.seats = file.seatLines < kMaxSeats ? file.seatLines : kMaxSeats;
  for (int seat = 0; seat < table.seats; ++seat)
    putLine(table, seatLineOf(seat), file.phHung[seat]);
  const int closed = file.closedLine - 1;  // 0-based
  table.closedLine = file.closedLine > 0 && file.closed.present ? closed : -1;
  if (table.closedLine >= 0) putLine(table, closed, file.closed);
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
