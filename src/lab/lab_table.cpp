// The table file as the lab follows it: the vocabulary's decoding, its lines by number.
#include "lab/lab_table.h"

#include "table/table_lines.h"
#include "table/table_values.h"

namespace {

// The decoded line at a 0-based line number, nullptr for a line beyond the dinner state.
const TableLine* lineAt(const TableFile& table, int line) {
  if (line == 0) return &table.blockCS;
  if (line == 1) return &table.actId;
  if (line == 2) return &table.philNr;
  if (line - 3 >= 0 && line - 3 < table.seatLines) return &table.phHung[line - 3];
  return line == 3 + table.seatLines ? &table.closed : nullptr;
}

}  // namespace

TableFile labTableOf(const std::string& bytes, bool present) {
  TableFile table{};
  decodeTableFile(bytes.data(), bytes.size(), &table);
  // Set after decoding, so the caller's word on the file stands whatever the decoder left in the
  // field.
  table.present = present;
  return table;
}

int wholeLines(const TableFile& table) {
  // Integer division drops a last line that is only partly there.
  return static_cast<int>(table.size / kLineBytes);
}

std::string loopView(const std::string& bytes) {
  return loopViewOf(bytes, labTableOf(bytes, true));
}

std::string loopViewOf(const std::string& bytes, const TableFile& table) {
  // An unreadable lock line falls back to kLocked, so the holder is masked only when the file
  // really says the lock is free.
  if (wholeLines(table) < 2 || lineValue(table, 0, kLocked) != kLockFree) return bytes;
  std::string masked = bytes;
  // The stars take exactly one line's width, so the bytes after it keep their offsets.
  masked.replace(kLineBytes, kLineBytes, kLineBytes, '*');
  return masked;
}

int seatLineOf(int seat) {
  return 3 + seat;
}

bool lineHoldsNumber(const TableFile& table, int line) {
  // The whole-line test comes first, so a line cut short is never read as a number.
  const TableLine* found = line < wholeLines(table) ? lineAt(table, line) : nullptr;
  return found != nullptr && found->readable;
}

int32_t lineValue(const TableFile& table, int line, int32_t fallback) {
  return lineHoldsNumber(table, line) ? lineAt(table, line)->value : fallback;
}

int32_t seatValue(const TableFile& table, int seat) {
  // Without this test a seat past the last one would land on the closed line and return its value
  // as a philosopher.
  if (seat < 0 || seat >= table.seatLines) return kNoPhilosopher;
  return lineValue(table, seatLineOf(seat), kNoPhilosopher);
}

LineRole lineRole(const TableFile& table, int line, int* seat) {
  if (line == 0) return kBlockRole;
  if (line == 1) return kActIdRole;
  if (line == 2) return kCountRole;
  // The seat is written in this branch only; for other roles the caller's variable keeps its
  // value.
  if (line - 3 < table.seatLines) {
    *seat = line - 3;
    return kSeatRole;
  }
  return line == 3 + table.seatLines ? kClosedRole : kBeyondRole;
}

std::string tableField(const TableFile& table) {
  if (!table.present) return "none";
  if (wholeLines(table) == 0) return "empty";
  auto number = [&](int line) {
    return lineHoldsNumber(table, line) ? std::to_string(lineValue(table, line, 0))
                                        : std::string("-");
  };
  std::string field = number(0) + " " + number(1) + " " + number(2) + " ";
  for (int seat = 0; seat < table.seatLines; ++seat) {
    if (seat > 0) field += ",";
    // A seat line without a number passes here too, so that number() can show it as "-"; "?" is
    // left for a number in a line that is not well formed.
    const bool seatLine = !lineHoldsNumber(table, seatLineOf(seat)) || table.phHung[seat].wellFormed;
    field += seatLine ? number(seatLineOf(seat)) : std::string("?");  // another line in its place
  }
  if (table.seatLines == 0) field += "-";
  field += " " + number(3 + table.seatLines);
  return field;
}
