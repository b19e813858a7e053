// Reading the lab's trace back. The lines it knows:
//   # symposium-lab trace: philosophers plain plain        the first line
//   27 p1 s1 write takes-lock 1:1,1 | 1 1 2 0,0 0 | writes ...: takes the lock at lock.cpp:72
//   ! 27 double-entry: p1 takes the lock while p0 holds it
//   - p0 key Enter        - p1 waits for the forks        - p0 is ended by the lab
//   # stopped at ...      moments: ...
// Other lines are passed over, so that a trace with more kinds of events still draws.
#include "lab/trace_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lab/trace_words.h"
#include "posix/options.h"
#include "table/table_values.h"

namespace {

constexpr size_t kMostValues = 16;  // lines one call can cover in a table of five seats

const char* const kTraceHeader = "# symposium-lab trace: philosophers ";

const char* const kKeyNames[] = {"Enter", "Esc", "Space", "Ctrl+C"};

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

bool readInt32(const std::string& text, int32_t* value) {
  long number = 0;
  if (!readWholeNumber(text, INT32_MIN + 1L, INT32_MAX, &number)) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// "pK" or "sK"; "s-" is -1.
bool readTagged(const std::string& text, char tag, int lowest, int highest, int* number) {
  if (text.size() < 2 || text[0] != tag) return false;
  if (text == std::string(1, tag) + "-" && lowest < 0) {
    *number = -1;
    return true;
  }
  long value = 0;
  if (!readWholeNumber(text.substr(1), lowest < 0 ? 0 : lowest, highest, &value)) return false;
  *number = static_cast<int>(value);
  return true;
}

// A table field value: a number or "-".
// A line of the table field: a number, or "-" for a line the file did not hold as one.
bool readCell(const std::string& text, TableLine* line) {
  *line = TableLine{};
  if (text == "-") return true;
  if (text == "?") {  // a line there, but not this one: no value
    line->present = true;
    return true;
  }
  if (!readInt32(text, &line->value)) return false;
  line->present = line->readable = line->wellFormed = line->valid = true;
  return true;
}

bool readTable(const std::string& field, TableFile* table) {
  *table = TableFile{};
  if (field == "none") return true;
  table->present = true;
  if (field == "empty") return true;
  const std::vector<std::string> cells = split(field, ' ');
  if (cells.size() != 5) return false;
  if (!readCell(cells[0], &table->blockCS) || !readCell(cells[1], &table->actId) ||
      !readCell(cells[2], &table->philNr) || !readCell(cells[4], &table->closed))
    return false;
  if (cells[3] == "-") return true;
  const std::vector<std::string> seats = split(cells[3], ',');
  if (seats.size() > static_cast<size_t>(kMostSeatLines)) return false;
  for (const std::string& seat : seats)
    if (!readCell(seat, &table->phHung[table->seatLines++])) return false;
  return true;
}

// "-" or "F:v,v,...", where "?" is a line that was no number.
bool readValues(const std::string& field, TraceStep* step) {
  if (field == "-") return true;
  const size_t colon = field.find(':');
  if (colon == std::string::npos) return false;
  long first = 0;
  if (!readWholeNumber(field.substr(0, colon), 1, 1000000, &first)) return false;
  step->firstLine = static_cast<int>(first);
  const std::vector<std::string> values = split(field.substr(colon + 1), ',');
  if (values.size() > kMostValues) return false;
  for (const std::string& text : values) {
    int32_t value = kNoValue;
    if (text != "?" && !readInt32(text, &value)) return false;
    step->values.push_back(value);
  }
  return true;
}

bool isFileNameCharacter(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// " at lock.cpp:41" at the end of a step's words: taken off them, the place kept.
void takeCodePlace(std::string* words, TraceStep* step) {
  const size_t at = words->rfind(" at ");
  const size_t colon = words->rfind(':');
  if (at == std::string::npos || colon == std::string::npos || colon < at) return;
  const std::string file = words->substr(at + 4, colon - at - 4);
  long line = 0;
  if (file.empty() || file.size() > 64 ||
      !std::all_of(file.begin(), file.end(), isFileNameCharacter) ||
      !readWholeNumber(words->substr(colon + 1), 1, 1000000, &line))
    return;
  step->codeFile = file;
  step->codeLine = static_cast<int>(line);
  words->erase(at);
}

bool readStep(const std::string& line, int philosophers, TraceStep* step) {
  const size_t bar = line.find(" | ");
  const size_t secondBar = bar == std::string::npos ? bar : line.find(" | ", bar + 3);
  if (secondBar == std::string::npos) return false;
  const std::vector<std::string> head = split(line.substr(0, bar), ' ');
  if (head.size() != 6) return false;
  long number = 0;
  if (!readWholeNumber(head[0], 1, INT32_MAX, &number)) return false;
  step->number = static_cast<int>(number);
  if (!readTagged(head[1], 'p', 0, philosophers - 1, &step->philosopher)) return false;
  if (!readTagged(head[2], 's', -1, kMaxSeats - 1, &step->seat)) return false;
  if (!callOfName(head[3], &step->call) || !stepOfSlug(head[4], &step->meaning, &step->seen) ||
      !readValues(head[5], step))
    return false;
  if (step->meaning == kWritesSeat) step->writtenSeat = step->firstLine - 4;
  if (!readTable(line.substr(bar + 3, secondBar - bar - 3), &step->after)) return false;
  std::string words = line.substr(secondBar + 3);
  takeCodePlace(&words, step);
  return true;
}

std::string keyName(const std::string& name) {
  for (const char* known : kKeyNames)
    if (name == known) return known;
  if (name.size() == 1 && isalnum(static_cast<unsigned char>(name[0]))) return name;
  return "key";
}

// "- pK ...": false for a line of no kind the picture shows. The lab's ending of everyone when
// it ends is none: only a philosopher that ended on its own or was killed ended in the run.
bool readEvent(const std::string& line, int philosophers, int afterStep, int stepsBefore,
               TraceEvent* event) {
  const size_t space = line.find(' ', 2);
  if (space == std::string::npos) return false;
  if (!readTagged(line.substr(2, space - 2), 'p', 0, philosophers - 1, &event->philosopher))
    return false;
  event->afterStep = afterStep;
  event->stepsBefore = stepsBefore;
  const std::string rest = line.substr(space + 1);
  if (startsWith(rest, "key ")) {
    event->kind = kKeyEvent;
    event->key = keyName(rest.substr(4));
  } else if (startsWith(rest, "waits for the lock")) {
    event->kind = kWaitsLockEvent;
  } else if (startsWith(rest, "waits for the forks")) {
    event->kind = kWaitsForksEvent;
  } else if (startsWith(rest, "gives way")) {
    event->kind = kGivesWayEvent;
  } else if (startsWith(rest, "ends") || startsWith(rest, "is killed")) {
    event->kind = kEndsEvent;
  } else {
    return false;
  }
  return true;
}

// "! N slug: words"; false for a moment of no kind known.
bool readMoment(const std::string& line, int philosophers, TraceMoment* moment) {
  const size_t space = line.find(' ', 2);
  const size_t colon = line.find(": ");
  if (space == std::string::npos || colon == std::string::npos || colon < space) return false;
  long step = 0;
  if (!readWholeNumber(line.substr(2, space - 2), 0, INT32_MAX, &step)) return false;
  moment->step = static_cast<int>(step);
  const std::string slug = line.substr(space + 1, colon - space - 1);
  if (!momentOfSlug(slug, &moment->kind)) return false;
  int first = -1;
  int other = -1;
  const std::string words = line.substr(colon + 2);
  if (moment->kind == kDoubleEntry &&
      sscanf(words.c_str(), "p%d takes the lock while p%d holds it", &first, &other) == 2) {
    moment->other = other >= 0 && other < philosophers ? other : -1;
  } else if (moment->kind == kStarvation) {
    int seat = -1;
    if (sscanf(words.c_str(), "seat %d", &seat) == 1 && seat >= 0 && seat < kMaxSeats)
      moment->seat = seat;
  } else {
    sscanf(words.c_str(), "p%d", &first);
  }
  moment->philosopher = first >= 0 && first < philosophers ? first : -1;
  return true;
}

bool readHeader(const std::string& line, Trace* trace) {
  if (!startsWith(line, kTraceHeader)) return false;
  for (const std::string& program : split(line.substr(strlen(kTraceHeader)), ' ')) {
    if (program != "plain" && program != "starve" && program != "atomic") return false;
    trace->programs.push_back(program);
  }
  return !trace->programs.empty() && trace->programs.size() <= kMostPhilosophers;
}

}  // namespace

bool readTrace(const std::string& text, Trace* trace, std::string* error) {
  *trace = Trace();
  std::vector<std::string> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || !readHeader(lines[0], trace)) {
    *error = "line 1: not a trace of symposium-lab";
    return false;
  }
  const int philosophers = static_cast<int>(trace->programs.size());
  int lastStep = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) {
      TraceStep step;
      if (!readStep(line, philosophers, &step) || step.number <= lastStep) {
        *error = where + "not a step of this trace";
        return false;
      }
      lastStep = step.number;
      trace->steps.push_back(step);
    } else if (startsWith(line, "- ")) {
      TraceEvent event;
      const int before = static_cast<int>(trace->steps.size());
      if (readEvent(line, philosophers, lastStep, before, &event)) trace->events.push_back(event);
    } else if (startsWith(line, "! ")) {
      TraceMoment moment;
      if (readMoment(line, philosophers, &moment)) trace->moments.push_back(moment);
    } else if (startsWith(line, "# stopped at ")) {
      trace->stopped = true;
    }
  }
  return true;
}
