#include "table/table_file.h"

#include <cstdlib>
#include <cstring>

#include "table/table_lines.h"

namespace {

constexpr int kMostLines = 4 + kMostSeatsFollowed;  // down to the closed line of the largest count

// The lines of a file, or only the numbers that began them (text is then null).
struct FoundLines {
  // With text set, only start is filled; with text null, only number and numeric are. Code that
  // reads the arrays must test text first.
  const char* text;
  size_t start[kMostLines + 1];  // where each line begins, and where the last one ends
  int32_t number[kMostLines];
  bool numeric[kMostLines];
  int count;  // lines found, at most kMostLines
};

// A last line without its line end is a line too.
void findLines(const char* bytes, size_t size, FoundLines* lines) {
  lines->text = bytes;
  lines->count = 0;
  size_t at = 0;
  while (at < size && lines->count < kMostLines) {
    lines->start[lines->count++] = at;
    const void* end = memchr(bytes + at, '\n', size - at);
    at = end == nullptr ? size : static_cast<size_t>(static_cast<const char*>(end) - bytes) + 1;
  }
  lines->start[lines->count] = at;
}

// Line numbers count from 1. Number 0, which decodeLines passes when the closed line cannot be
// placed, gives an absent line.
TableLine lineAt(const FoundLines& lines, int number, LineKind kind, int seat = 0) {
  TableLine line{false, false, false, false, 0};
  if (number < 1 || number > lines.count) return line;
  const size_t at = static_cast<size_t>(number - 1);
  line.present = true;
  if (lines.text == nullptr) {
    // The log keeps no spacing, so a number read from it cannot deviate in form.
    line.readable = line.wellFormed = lines.numeric[at];
    line.value = lines.number[at];
    return line;
  }
  const char* text = lines.text + lines.start[at];
  const size_t length = lines.start[at + 1] - lines.start[at];
  line.readable = parseLineNumber(text, length, &line.value);
  char expected[kLineBuffer];
  // The value is formatted again and compared byte for byte, so odd padding or trailing text
  // leaves a line readable but not well formed.
  line.wellFormed = line.readable &&
                    static_cast<size_t>(formatLine(expected, kind, line.value, seat)) == length &&
                    memcmp(expected, text, length) == 0;
  return line;
}

void judge(TableLine* line, int64_t lowest, int64_t highest) {
  line->valid = line->readable && line->value >= lowest && line->value <= highest;
}

void tally(TableDamage* damage, const TableLine& line, int number) {
  // The increment stands last in the chain, so it runs only for a damaged line. Calls must come in
  // ascending line order for the first number kept to be the lowest.
  if (line.present && !line.readable && damage->unreadable++ == 0) damage->firstUnreadable = number;
  if (line.readable && !line.wellFormed && damage->deviating++ == 0)
    damage->firstDeviating = number;
}

void decodeLines(const FoundLines& lines, size_t size, TableFile* file) {
  *file = TableFile{};
  file->present = true;
  file->size = static_cast<int64_t>(size);
  file->blockCS = lineAt(lines, 1, kBlockLine);
  file->actId = lineAt(lines, 2, kActIdLine);
  file->philNr = lineAt(lines, 3, kCountLine);
  const int64_t count = file->philNr.readable ? file->philNr.value : 0;
  // A negative count still places the closed line, as no seats; an unreadable or too large one
  // does not.
  const bool countSaysWhere = file->philNr.readable && count <= kMostSeatsFollowed;
  const int seats =
      count > 0 ? static_cast<int>(count > kMostSeatLines ? kMostSeatLines : count) : 0;
  file->seatLines = countSaysWhere ? seats : 0;
  for (int seat = 0; seat < file->seatLines; ++seat)
    file->phHung[seat] = lineAt(lines, 4 + seat, kSeatLine, seat);
  // Three header lines, then the seats: a count of 5 puts the closed line at 9, a count of 0 or -1
  // at 4.
  file->closedLine = countSaysWhere ? 4 + static_cast<int>(count > 0 ? count : 0) : 0;
  file->closed = lineAt(lines, file->closedLine, kClosedLine);
  file->expectedBytes = countSaysWhere ? static_cast<int64_t>(kLineBytes) * file->closedLine : -1;

  judge(&file->blockCS, kLockFree, kLocked);
  // A count of 7 allows seats up to 6; counts up to five allow 4.
  judge(&file->actId, -1, count > kMaxSeats ? count - 1 : kMaxSeats - 1);
  // A leaver takes one off even a count of 0, so -1 can occur.
  judge(&file->philNr, -1, INT32_MAX);
  for (int seat = 0; seat < file->seatLines; ++seat)
    judge(&file->phHung[seat], kNoPhilosopher, kEating);
  judge(&file->closed, kNoDinner, kEnding);

  TableDamage& damage = file->damage;
  const int needed = countSaysWhere ? file->closedLine : 3;
  if (lines.count < needed) damage.firstMissing = lines.count + 1;
  tally(&damage, file->blockCS, 1);
  tally(&damage, file->actId, 2);
  tally(&damage, file->philNr, 3);
  for (int seat = 0; seat < file->seatLines; ++seat) tally(&damage, file->phHung[seat], 4 + seat);
  tally(&damage, file->closed, file->closedLine);
  damage.sizeWrong = file->expectedBytes >= 0 && static_cast<int64_t>(size) != file->expectedBytes;
  damage.tooManySeats = count > kMaxSeats;
}

}  // namespace

// Reads leading spaces, an optional minus and digits, and ignores whatever follows. On failure the
// value is left untouched.
bool parseLineNumber(const char* text, size_t length, int32_t* value) {
  size_t at = 0;
  while (at < length && text[at] == ' ') ++at;
  const bool negative = at < length && text[at] == '-';
  if (negative) ++at;
  int64_t number = 0;
  int digits = 0;
  for (; at < length && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Leading zeros count towards this limit too.
    if (++digits > kFieldWidth) return false;
    number = number * 10 + (text[at] - '0');
  }
  if (negative) number = -number;
  if (digits == 0 || number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

void decodeTableFile(const char* bytes, size_t size, TableFile* file) {
  FoundLines lines;
  findLines(bytes, size, &lines);
  decodeLines(lines, size, file);
}

std::string tableNumbers(const char* bytes, size_t size) {
  std::string numbers;
  size_t at = 0;
  while (at < size) {
    const void* found = memchr(bytes + at, '\n', size - at);
    const size_t end =
        found == nullptr ? size : static_cast<size_t>(static_cast<const char*>(found) - bytes);
    int32_t value = 0;
    if (!numbers.empty()) numbers += ' ';
    // An unreadable line still takes a place as "?", so later numbers keep their line positions
    // when the log is read back.
    numbers += parseLineNumber(bytes + at, end - at, &value) ? std::to_string(value) : "?";
    at = end + 1;
  }
  return numbers;
}

void writeFullTable(FILE* table, int seats) {
  writeBlockLine(table, kLockFree);
  writeActIdLine(table, 0);
  writeCountLine(table, seats);
  for (int seat = 0; seat < seats; ++seat) writeSeatLine(table, kThinking, seat);
  writeClosedLine(table, kClosedToNewcomers);
}

// An absent file is logged with size -1 and no numbers, an empty one with size 0.
void writeTableState(FILE* out, long long ms, const char* bytes, size_t size, bool present) {
  const std::string numbers = present ? tableNumbers(bytes, size) : "";
  fprintf(out, "%lld %lld%s%s\n", ms, present ? static_cast<long long>(size) : -1LL,
          numbers.empty() ? "" : " ", numbers.c_str());
}

bool readTableState(const char* line, long long* ms, long* size, TableFile* file) {
  int used = 0;
  // %n does not add to the result of sscanf, so 2 means both numbers were read; used is then where
  // the table numbers begin.
  if (sscanf(line, "%lld %ld%n", ms, size, &used) != 2) return false;
  FoundLines lines;
  lines.text = nullptr;
  lines.count = 0;
  for (const char* at = line + used; lines.count < kMostLines;) {
    at += strspn(at, " \t\r\n");
    const size_t length = strcspn(at, " \t\r\n");
    if (length == 0) break;
    char* end = nullptr;
    const long long value = strtoll(at, &end, 10);
    // "?" stops strtoll before the end of the word, and an overflowing number is clamped outside
    // the 32-bit range, so both come out as not numeric.
    const bool numeric = end == at + length && value >= INT32_MIN && value <= INT32_MAX;
    lines.number[lines.count] = numeric ? static_cast<int32_t>(value) : 0;
    lines.numeric[lines.count++] = numeric;
    at += length;
  }
  decodeLines(lines, *size > 0 ? static_cast<size_t>(*size) : 0, file);
  // Must follow decodeLines, which resets the whole record and marks it present.
  file->present = *size >= 0;
  return true;
}
