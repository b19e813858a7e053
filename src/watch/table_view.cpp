// Reading the table file and decoding it.
//
// The philosophers read a number and pass over the rest of a line; the watch is stricter. A line
// counts as well formed only when it is byte for byte what a philosopher writes for its value,
// so a line torn by two writers, a line of another field in the wrong place, or garbage all show.
#include <sys/stat.h>

#include <cstdio>

#include "table/table_lines.h"
#include "table/table_values.h"
#include "watch/watch.h"

namespace {

// ---- Lines ----

// The lines of the file, each with its line end; a last line without one is kept as it is.
std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The number at the start of a line: spaces, an optional minus and at most ten digits, so that
// no value of a damaged file can overflow.
bool parseNumber(const std::string& line, int32_t* value) {
  size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  bool negative = at < line.size() && line[at] == '-';
  if (negative) ++at;
  int64_t number = 0;
  int digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    if (++digits > 10) return false;
    number = number * 10 + (line[at] - '0');
  }
  if (digits == 0) return false;
  if (negative) number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// What a philosopher writes on line `lineNumber` (from 1) for a value; seat is the seat index
// for a seat line, -1 for the others.
std::string expectedLine(int lineNumber, int seat, int32_t value) {
  char text[kLineBuffer * 2];
  if (seat >= 0)
    snprintf(text, sizeof text, PH_HUNG_LINE, kFieldWidth, value, seat, seat);
  else if (lineNumber == 1)
    snprintf(text, sizeof text, BLOCK_CS_LINE, kFieldWidth, value);
  else if (lineNumber == 2)
    snprintf(text, sizeof text, ACT_ID_LINE, kFieldWidth, value);
  else if (lineNumber == 3)
    snprintf(text, sizeof text, PHIL_NR_LINE, kFieldWidth, value);
  else
    snprintf(text, sizeof text, CLOSED_LINE, kFieldWidth, value);
  return text;
}

LineValue decodeLine(const std::vector<std::string>& lines, int lineNumber, int seat) {
  LineValue line{false, false, false, 0};
  if (lineNumber < 1 || lineNumber > static_cast<int>(lines.size())) return line;
  const std::string& text = lines[static_cast<size_t>(lineNumber - 1)];
  line.present = true;
  line.readable = parseNumber(text, &line.value);
  line.wellFormed = line.readable && text == expectedLine(lineNumber, seat, line.value);
  return line;
}

// ---- Problems ----

void addProblem(TableView& view, const char* format, long first, long second = 0) {
  char text[80];
  snprintf(text, sizeof text, format, first, second);
  view.problems.push_back(text);
}

bool inRange(const LineValue& line, int lowest, int highest) {
  return line.value >= lowest && line.value <= highest;
}

// The line number of the closed line, or 0 when the count does not say where it is.
int closedLineNumber(const LineValue& philNr) {
  if (!philNr.readable || philNr.value > kMostSeatsRead) return 0;
  const int seats = philNr.value > 0 ? philNr.value : 0;
  return 4 + seats;
}

// Missing, unreadable and deviating lines: the first of each kind, and how many more, so that a
// file of garbage says so in a few lines instead of one per line.
void addLineProblems(TableView& view, const std::vector<LineValue>& lines) {
  int firstMissing = 0, firstUnreadable = 0, firstDeviating = 0;
  int unreadable = 0, deviating = 0;
  for (size_t at = 0; at < lines.size(); ++at) {
    const int number = static_cast<int>(at) + 1;
    const LineValue& line = lines[at];
    if (!line.present) {
      if (firstMissing == 0) firstMissing = number;
    } else if (!line.readable) {
      if (unreadable++ == 0) firstUnreadable = number;
    } else if (!line.wellFormed) {
      if (deviating++ == 0) firstDeviating = number;
    }
  }
  if (firstMissing > 0)
    addProblem(view, "Datei zu kurz (%ld Bytes): Zeile %ld fehlt", static_cast<long>(view.size),
               firstMissing);
  if (unreadable == 1) addProblem(view, "Zeile %ld nicht lesbar", firstUnreadable);
  if (unreadable > 1)
    addProblem(view, "Zeile %ld nicht lesbar (und %ld weitere)", firstUnreadable, unreadable - 1);
  if (deviating == 1) addProblem(view, "Zeile %ld weicht vom Format ab", firstDeviating);
  if (deviating > 1)
    addProblem(view, "Zeile %ld weicht vom Format ab (und %ld weitere)", firstDeviating,
               deviating - 1);
}

void checkDomain(TableView& view, const LineValue& line, int lineNumber, int lowest, int highest) {
  if (line.readable && !inRange(line, lowest, highest)) {
    addProblem(view, "Zeile %ld: Wert %ld ungueltig", lineNumber, line.value);
  }
}

void addValueProblems(TableView& view) {
  const int count = view.philNr.readable ? view.philNr.value : 0;
  checkDomain(view, view.blockCS, 1, kLockFree, kLocked);
  checkDomain(view, view.actId, 2, -1, count > kMaxSeats ? count - 1 : kMaxSeats - 1);
  checkDomain(view, view.philNr, 3, -1, INT32_MAX);
  for (int seat = 0; seat < view.seatsShown; ++seat) {
    checkDomain(view, view.phHung[seat], 4 + seat, kNoPhilosopher, kEating);
  }
  checkDomain(view, view.closed, closedLineNumber(view.philNr), kNoDinner, kEnding);
  if (count > kMaxSeats) addProblem(view, "Mehr als fuenf Plaetze: %ld", count);
}

void addSizeProblem(TableView& view) {
  if (closedLineNumber(view.philNr) == 0) return;
  const int64_t expected = static_cast<int64_t>(kLineBytes) * closedLineNumber(view.philNr);
  if (view.size != expected)
    addProblem(view, "Dateigroesse %ld statt %ld Bytes", static_cast<long>(view.size),
               static_cast<long>(expected));
}

bool eats(const LineValue& seat) {
  return seat.readable && seat.value == kEating;
}

// Neighbours by the count in the file; at a table of two the pair is named once.
void addNeighbourProblems(TableView& view) {
  if (!view.philNr.readable || view.philNr.value < 2) return;
  const int count = view.philNr.value;
  const int pairs = count == 2 ? 1 : count;
  for (int left = 0; left < pairs; ++left) {
    const int right = (left + 1) % count;
    if (left >= view.seatsShown || right >= view.seatsShown) continue;
    if (eats(view.phHung[left]) && eats(view.phHung[right])) {
      addProblem(view, "Nachbarn %ld und %ld essen zugleich", left < right ? left : right,
                 left < right ? right : left);
    }
  }
}

}  // namespace

void decodeTable(const std::string& bytes, TableView& view) {
  const std::vector<std::string> text = splitLines(bytes);
  view.problems.clear();
  std::vector<LineValue> lines;
  for (int number = 1; number <= 3; ++number) lines.push_back(decodeLine(text, number, -1));
  view.blockCS = lines[0];
  view.actId = lines[1];
  view.philNr = lines[2];
  const int closedLine = closedLineNumber(view.philNr);
  view.seatsShown = 0;
  for (int number = 4; number < closedLine; ++number) {
    const int seat = number - 4;
    lines.push_back(decodeLine(text, number, seat));
    if (seat < kMostSeatsShown) view.phHung[view.seatsShown++] = lines.back();
  }
  view.closed = LineValue{false, false, false, 0};
  if (closedLine > 0) {
    view.closed = decodeLine(text, closedLine, -1);
    lines.push_back(view.closed);
  }
  addLineProblems(view, lines);
  addValueProblems(view);
  addSizeProblem(view);
  addNeighbourProblems(view);
}

void readTable(const char* path, TableView& view) {
  view = TableView();
  FILE* table = fopen(path, "rb");
  if (table == nullptr) {
    view.exists = false;
    return;
  }
  view.exists = true;
  struct stat info {};
  if (fstat(fileno(table), &info) == 0) {
    view.size = info.st_size;
    view.modifiedMillis =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  }
  std::string bytes(kMostBytesRead, '\0');
  const size_t got = fread(&bytes[0], 1, bytes.size(), table);
  fclose(table);
  bytes.resize(got);
  decodeTable(bytes, view);
}

void addTimedProblems(TableView& view, const Observation& seen) {
  if (!view.exists || !view.blockCS.readable || view.blockCS.value != kLocked) return;
  const bool quietFile = seen.wallNow - view.modifiedMillis > kStaleLockMillis;
  const bool sameLock = seen.now - seen.lockSince > kStaleLockMillis;
  if (quietFile && sameLock) view.problems.push_back("Sperre ueber 5 s unveraendert: angehalten?");
}

bool lockChanged(const TableView& before, const TableView& after) {
  return before.exists != after.exists || before.blockCS.readable != after.blockCS.readable ||
         before.blockCS.value != after.blockCS.value ||
         before.actId.readable != after.actId.readable || before.actId.value != after.actId.value;
}
