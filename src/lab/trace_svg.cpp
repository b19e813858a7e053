// Drawing a trace as swimlanes in SVG.
//
//   moments                      v double entry   red words over the step of a moment
//   step          24  25  26  27                  the step numbers
//   lock: seat            [0 ][1 ]                the file's lock lines while blockCS is 1
//   p0 plain              ========                a bar while the lab sees it hold the lock
//                 o       #                       a mark per operation: o tests, # sets, ...
//                free    1,0                      under it the values, and what it was
//   p1 plain          o       #                   the lane's colour: its seat line's status
//                    free    1,1
//
// A double entry joins each philosopher's test (24, 25) to the other's set (27, 26) with a red
// line: as both tests came before both sets, the two lines cross.
//
// A long trace is cut into strips laid one under the other, as many as bring the picture nearest
// to a landscape screen of 16:9; a strip never begins inside a double entry, so its lines stay
// whole. Beyond kDenseFrom steps the columns narrow and the values are left out: the lane
// colours carry the story (who eats, who stays hungry), and the trace itself has the values.
#include "lab/trace_svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lab/trace_words.h"
#include "posix/files.h"
#include "referee/referee.h"
#include "table/table_values.h"

namespace {

// ---- Layout ----

constexpr int kMargin = 16;
constexpr int kNameWidth = 120;  // the lanes' names on the left
constexpr int kTitleHeight = 64;
constexpr int kLegendHeight = 100;
constexpr int kMomentRows = 2;
constexpr int kMomentRowHeight = 18;
constexpr int kAxisHeight = 18;
constexpr int kLockHeight = 24;
constexpr int kLaneGap = 4;
constexpr int kStripGap = 28;
constexpr int kDenseFrom = 200;    // steps beyond which the picture leaves the values out
constexpr int kRightRoom = 40;     // for the words of an event after the last step
constexpr int kLeastWidth = 1300;  // room for the title and the legend

struct Layout {
  bool labelled = true;  // values and words under each mark
  int column = 46;       // width of one step
  int perStrip = 28;     // steps in one strip
  int laneHeight = 84;
  int markY = 24;  // the mark's centre, from the lane's top
  int width = 0;
};

Layout layoutFor(int steps) {
  Layout layout;
  if (steps > kDenseFrom) {
    layout.labelled = false;
    layout.column = 8;
    layout.perStrip = 150;
    layout.laneHeight = 40;
    layout.markY = 22;
  }
  return layout;
}

struct Strip {
  int first = 0;  // index of its first step
  int count = 0;
  int top = 0;
};

// ---- Colours ----

const char* const kInk = "#222222";
const char* const kMomentRed = "#cc0000";
const char* const kEndedGrey = "#e4e4e4";

const char* statusFill(int32_t status) {
  switch (status) {
    case kThinking:
      return "#cfe2f3";
    case kHungry:
      return "#ffd966";
    case kEating:
      return "#93c47d";
    default:
      return "none";
  }
}

const char* statusInk(int32_t status) {
  switch (status) {
    case kThinking:
      return "#3d85c6";
    case kHungry:
      return "#e69138";
    case kEating:
      return "#38761d";
    default:
      return "#999999";
  }
}

const char* statusWord(int32_t status) {
  switch (status) {
    case kNoPhilosopher:
      return "leaves";
    case kThinking:
      return "thinks";
    case kHungry:
      return "hungry";
    case kEating:
      return "eats";
    default:
      return "?";
  }
}

// ---- A small SVG writer: every element from numbers and fixed words ----

struct Svg {
  std::string out;
};

std::string escaped(const std::string& text) {
  std::string safe;
  for (const char c : text) {
    switch (c) {
      case '&':
        safe += "&amp;";
        break;
      case '<':
        safe += "&lt;";
        break;
      case '>':
        safe += "&gt;";
        break;
      case '"':
        safe += "&quot;";
        break;
      case '\'':
        safe += "&#39;";
        break;
      default:
        safe += c;
    }
  }
  return safe;
}

std::string n(int value) {
  return std::to_string(value);
}

void rect(Svg& svg, int x, int y, int width, int height, const char* fill, const char* more = "") {
  svg.out += "<rect x=\"" + n(x) + "\" y=\"" + n(y) + "\" width=\"" + n(width) + "\" height=\"" +
             n(height) + "\" fill=\"" + fill + "\"" + more + "/>\n";
}

void line(Svg& svg, int x1, int y1, int x2, int y2, const char* stroke, int width,
          const char* more = "") {
  svg.out += "<line x1=\"" + n(x1) + "\" y1=\"" + n(y1) + "\" x2=\"" + n(x2) + "\" y2=\"" + n(y2) +
             "\" stroke=\"" + stroke + "\" stroke-width=\"" + n(width) + "\"" + more + "/>\n";
}

void circle(Svg& svg, int cx, int cy, int r, const char* fill, const char* stroke, int width) {
  svg.out += "<circle cx=\"" + n(cx) + "\" cy=\"" + n(cy) + "\" r=\"" + n(r) + "\" fill=\"" + fill +
             "\" stroke=\"" + stroke + "\" stroke-width=\"" + n(width) + "\"/>\n";
}

void polygon(Svg& svg, const std::string& points, const char* fill, const char* stroke) {
  svg.out += "<polygon points=\"" + points + "\" fill=\"" + fill + "\" stroke=\"" + stroke +
             "\" stroke-width=\"2\"/>\n";
}

// anchor: "start", "middle" or "end"; more: further attributes, fixed words only.
void text(Svg& svg, int x, int y, const char* anchor, int size, const char* fill,
          const std::string& words, const char* more = "") {
  svg.out += "<text x=\"" + n(x) + "\" y=\"" + n(y) + "\" text-anchor=\"" + anchor +
             "\" font-size=\"" + n(size) + "\" fill=\"" + fill + "\"" + more + ">" +
             escaped(words) + "</text>\n";
}

void openGroup(Svg& svg, const std::string& attributes) {
  svg.out += "<g " + attributes + ">\n";
}

void closeGroup(Svg& svg) {
  svg.out += "</g>\n";
}

// ---- What the steps mean over time ----

// A step that writes both lock lines, as the referee follows the lock through a trace: true when
// it was one (the referee's event count then stands at it).
bool followLockWrite(LockReferee& lock, const TraceStep& step) {
  if (step.call != kWriteCall || step.firstLine != 1 || step.values.size() != 2) return false;
  noteLockWrite(lock, step.philosopher, step.values[0], step.values[1]);
  return true;
}

// Per philosopher and step: its seat, whether it holds the lock as the lab sees it, whether it
// has ended.
struct Lanes {
  int steps = 0;
  std::vector<std::vector<int>> seat;    // after each step
  std::vector<std::vector<bool>> holds;  // holds the lock during the step's column
  std::vector<int> endedFrom;            // first column after its end, steps when it did not
};

Lanes followLanes(const Trace& trace) {
  Lanes lanes;
  lanes.steps = static_cast<int>(trace.steps.size());
  const size_t columns = trace.steps.size();
  lanes.seat.assign(trace.programs.size(), std::vector<int>(columns, -1));
  lanes.holds.assign(trace.programs.size(), std::vector<bool>(columns, false));
  lanes.endedFrom.assign(trace.programs.size(), lanes.steps);
  for (const TraceEvent& event : trace.events) {
    int& from = lanes.endedFrom[static_cast<size_t>(event.philosopher)];
    if (event.kind == kEndsEvent && event.stepsBefore < from) from = event.stepsBefore;
  }
  std::vector<int> seat(trace.programs.size(), -1);
  LockReferee lock;
  for (size_t i = 0; i < columns; ++i) {
    const TraceStep& step = trace.steps[i];
    const size_t p = static_cast<size_t>(step.philosopher);
    if (step.seat >= 0) seat[p] = step.seat;
    const bool before = lockParty(lock, step.philosopher).holds;
    followLockWrite(lock, step);
    for (size_t k = 0; k < trace.programs.size(); ++k) {
      const int philosopher = static_cast<int>(k);
      if (static_cast<int>(i) >= lanes.endedFrom[k]) noteLockPartyEnded(lock, philosopher);
      lanes.seat[k][i] = seat[k];
      lanes.holds[k][i] = lockParty(lock, philosopher).holds || (k == p && before);
    }
  }
  return lanes;
}

int32_t statusAt(const Trace& trace, const Lanes& lanes, int philosopher, int column) {
  const size_t p = static_cast<size_t>(philosopher);
  const int seat = lanes.seat[p][static_cast<size_t>(column)];
  const TableFile& table = trace.steps[static_cast<size_t>(column)].after;
  if (seat < 0 || seat >= table.seatLines) return kNoValue;
  return numberOf(table.phHung[seat]);
}

int indexOfStep(const Trace& trace, int number) {
  int low = 0;
  int high = static_cast<int>(trace.steps.size()) - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const int at = trace.steps[static_cast<size_t>(middle)].number;
    if (at == number) return middle;
    if (at < number) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

// ---- Double entries ----

// The four steps of a double entry, as indices: each philosopher's test of the lock and the
// set that followed it. -1 where the trace does not hold one.
struct DoubleEntry {
  int step = 0;  // the moment's step number
  int testFirst = -1;
  int setFirst = -1;  // the one that held the lock already
  int testSecond = -1;
  int setSecond = -1;  // the moment's set
};

// The philosopher's last test of the lock before a column.
int lastTestBefore(const Trace& trace, int philosopher, int column) {
  for (int i = column - 1; i >= 0; --i) {
    const TraceStep& step = trace.steps[static_cast<size_t>(i)];
    if (step.philosopher == philosopher && step.meaning == kTestsLock) return i;
  }
  return -1;
}

// The set by which the philosopher entered the lock it holds at a column, as the referee saw it
// enter (a take after keeping it is no new entry); -1 for none.
int entryBefore(const Trace& trace, int philosopher, int column) {
  LockReferee lock;
  std::vector<int> columnOfWrite = {-1};  // by the referee's event count
  for (int i = 0; i < column; ++i)
    if (followLockWrite(lock, trace.steps[static_cast<size_t>(i)])) columnOfWrite.push_back(i);
  const long tookAt = lockParty(lock, philosopher).tookAt;
  return tookAt > 0 ? columnOfWrite[static_cast<size_t>(tookAt)] : -1;
}

std::vector<DoubleEntry> doubleEntries(const Trace& trace) {
  std::vector<DoubleEntry> entries;
  for (const TraceMoment& moment : trace.moments) {
    if (moment.kind != kDoubleEntry || moment.philosopher < 0) continue;
    DoubleEntry entry;
    entry.step = moment.step;
    entry.setSecond = indexOfStep(trace, moment.step);
    if (entry.setSecond < 0) continue;
    entry.testSecond = lastTestBefore(trace, moment.philosopher, entry.setSecond);
    if (moment.other >= 0) {
      entry.setFirst = entryBefore(trace, moment.other, entry.setSecond);
      if (entry.setFirst >= 0)
        entry.testFirst = lastTestBefore(trace, moment.other, entry.setFirst);
    }
    entries.push_back(entry);
  }
  return entries;
}

int earliestOf(const DoubleEntry& entry) {
  int earliest = entry.setSecond;
  for (int i : {entry.testFirst, entry.setFirst, entry.testSecond})
    if (i >= 0 && i < earliest) earliest = i;
  return earliest;
}

// ---- Strips ----

std::vector<Strip> cutStrips(const Trace& trace, const Layout& layout,
                             const std::vector<DoubleEntry>& entries) {
  std::vector<Strip> strips;
  const int total = static_cast<int>(trace.steps.size());
  int first = 0;
  do {
    int end = first + layout.perStrip;                    // one past the last
    if (total - end <= layout.perStrip / 4) end = total;  // no stub of a few steps at the end
    for (const DoubleEntry& entry : entries) {
      const int earliest = earliestOf(entry);
      if (earliest > first && earliest < end && entry.setSecond >= end) end = earliest;
    }
    Strip strip;
    strip.first = first;
    strip.count = end - first;
    strips.push_back(strip);
    first = end;
  } while (first < total);
  return strips;
}

int stripHeight(const Layout& layout, int philosophers) {
  return kMomentRows * kMomentRowHeight + kAxisHeight + kLockHeight + kLaneGap +
         philosophers * (layout.laneHeight + kLaneGap);
}

// Where things are in one strip.
struct Place {
  const Layout* layout = nullptr;
  const Strip* strip = nullptr;
  int left = 0;  // x of the strip's first column
};

int columnX(const Place& place, int column) {
  return place.left + (column - place.strip->first) * place.layout->column;
}

int columnCentre(const Place& place, int column) {
  return columnX(place, column) + place.layout->column / 2;
}

bool inStrip(const Place& place, int column) {
  return column >= place.strip->first && column < place.strip->first + place.strip->count;
}

int axisTop(const Place& place) {
  return place.strip->top + kMomentRows * kMomentRowHeight;
}

int lockTop(const Place& place) {
  return axisTop(place) + kAxisHeight;
}

int laneTop(const Place& place, int philosopher) {
  return lockTop(place) + kLockHeight + kLaneGap +
         philosopher * (place.layout->laneHeight + kLaneGap);
}

int markY(const Place& place, int philosopher) {
  return laneTop(place, philosopher) + place.layout->markY;
}

// ---- The parts of a strip ----

void drawAxis(Svg& svg, const Place& place, const Trace& trace) {
  const int y = axisTop(place) + kAxisHeight - 4;
  for (int i = place.strip->first; i < place.strip->first + place.strip->count; ++i) {
    const int number = trace.steps[static_cast<size_t>(i)].number;
    if (place.layout->labelled || number % 10 == 0)
      text(svg, columnCentre(place, i), y, "middle", 12, "#666666", n(number));
  }
  text(svg, kMargin, y, "start", 12, "#666666", "step");
}

// The lock lines as the file holds them: a dark band while blockCS is 1, named by its actId.
void drawLockRow(Svg& svg, const Place& place, const Trace& trace) {
  const int top = lockTop(place);
  text(svg, kMargin, top + 17, "start", 14, kInk, "lock: seat");
  const int last = place.strip->first + place.strip->count;
  for (int i = place.strip->first; i < last;) {
    const TableFile& table = trace.steps[static_cast<size_t>(i)].after;
    int end = i + 1;
    while (end < last) {
      const TableFile& next = trace.steps[static_cast<size_t>(end)].after;
      if (numberOf(next.blockCS) != numberOf(table.blockCS) ||
          numberOf(next.actId) != numberOf(table.actId))
        break;
      ++end;
    }
    if (numberOf(table.blockCS) == kLocked) {
      const int x = columnX(place, i);
      const int width = (end - i) * place.layout->column;
      rect(svg, x + 1, top + 2, width - 2, kLockHeight - 4, "#444444", " rx=\"3\"");
      const std::string holder =
          numberOf(table.actId) == kNewcomer
              ? "new"
              : (numberOf(table.actId) == kNoValue ? "" : n(numberOf(table.actId)));
      if (width >= 20 && !holder.empty())
        text(svg, x + 6, top + 17, "start", 14, "#ffffff", holder);
    }
    i = end;
  }
}

void drawLaneBackground(Svg& svg, const Place& place, const Trace& trace, const Lanes& lanes,
                        int philosopher) {
  const int top = laneTop(place, philosopher);
  const int height = place.layout->laneHeight;
  const int last = place.strip->first + place.strip->count;
  rect(svg, place.left, top, place.strip->count * place.layout->column, height, "#ffffff",
       " stroke=\"#bbbbbb\"");
  for (int i = place.strip->first; i < last;) {
    const bool ended = i >= lanes.endedFrom[static_cast<size_t>(philosopher)];
    const int32_t status = statusAt(trace, lanes, philosopher, i);
    int end = i + 1;
    while (end < last && (end >= lanes.endedFrom[static_cast<size_t>(philosopher)]) == ended &&
           statusAt(trace, lanes, philosopher, end) == status)
      ++end;
    const char* fill = ended ? kEndedGrey : statusFill(status);
    if (strcmp(fill, "none") != 0)
      rect(svg, columnX(place, i), top, (end - i) * place.layout->column, height, fill);
    i = end;
  }
  // The lab's view of the lock: a bar along the lane's top while it holds it.
  const auto& holds = lanes.holds[static_cast<size_t>(philosopher)];
  for (int i = place.strip->first; i < last;) {
    if (!holds[static_cast<size_t>(i)]) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < last && holds[static_cast<size_t>(end)]) ++end;
    rect(svg, columnX(place, i) + 2, top + 2, (end - i) * place.layout->column - 4, 6, kInk);
    i = end;
  }
}

void drawLaneName(Svg& svg, const Place& place, const Trace& trace, const Lanes& lanes,
                  int philosopher) {
  const int top = laneTop(place, philosopher);
  text(svg, kMargin, top + 22, "start", 18, kInk, "p" + n(philosopher), " font-weight=\"bold\"");
  text(svg, kMargin + 34, top + 22, "start", 14, kInk,
       trace.programs[static_cast<size_t>(philosopher)]);
  const int last = place.strip->first + place.strip->count - 1;
  const int seat = last >= 0 ? lanes.seat[static_cast<size_t>(philosopher)][last] : -1;
  if (seat >= 0)
    text(svg, kMargin, top + (place.layout->labelled ? 42 : 37), "start", 12, "#555555",
         "seat " + n(seat));
}

// The values of a step as short text: "1,0" for the lock lines, "2" for a seat line.
std::string valuesText(const TraceStep& step) {
  std::string words;
  for (const int32_t value : step.values) {
    if (!words.empty()) words += ",";
    words += value == kNoValue ? std::string("?") : n(value);
  }
  return words;
}

struct MarkWords {
  std::string values;  // first line under the mark
  std::string what;    // second line
};

MarkWords markWords(const TraceStep& step) {
  MarkWords words;
  switch (step.meaning) {
    case kTestsLock: {
      const char* const seen[] = {"free", "held", "own", "empty", "held"};
      words.values = seen[step.seen];
      words.what = "test";
      break;
    }
    case kReadsTable:
      words.what = "read";
      break;
    case kTakesLock:
      words.values = valuesText(step);
      words.what = "set";
      break;
    case kKeepsLock:
      words.values = valuesText(step);
      words.what = "keep";
      break;
    case kReleasesLock:
      words.values = valuesText(step);
      words.what = "release";
      break;
    case kStartsLocked:
      words.values = valuesText(step);
      words.what = "lock";
      break;
    case kWritesCount:
      words.values = valuesText(step);
      words.what = "count";
      break;
    case kWritesSeat: {
      const int32_t status = step.values.empty() ? kNoValue : step.values[0];
      words.values = valuesText(step);
      words.what =
          step.writtenSeat == step.seat ? statusWord(status) : "seat " + n(step.writtenSeat);
      break;
    }
    case kWritesClosed:
      words.values = valuesText(step);
      words.what = "closed";
      break;
    case kWritesOther:
      words.values = valuesText(step);
      words.what = "line " + n(step.firstLine);
      break;
    case kCreatesTable:
      words.what = step.after.present ? "create" : "?";
      break;
    case kRemovesTable:
      words.what = "remove";
      break;
    case kFails:
      words.what = "fails";
      break;
  }
  return words;
}

void drawGlyph(Svg& svg, const TraceStep& step, int x, int y, bool dense) {
  const int size = dense ? 3 : 8;
  switch (step.meaning) {
    case kTestsLock:
      circle(svg, x, y, size, "#ffffff", kInk, dense ? 1 : 3);
      break;
    case kReadsTable:
      circle(svg, x, y, dense ? 2 : 5, "#ffffff", "#777777", 2);
      break;
    case kTakesLock:
    case kStartsLocked:
      rect(svg, x - size, y - size, 2 * size, 2 * size, kInk);
      break;
    case kKeepsLock:
      rect(svg, x - size, y - size, 2 * size, 2 * size, "#888888");
      break;
    case kReleasesLock:
      rect(svg, x - size + 1, y - size + 1, 2 * size - 2, 2 * size - 2, "#ffffff",
           dense ? " stroke=\"#222222\" stroke-width=\"1\""
                 : " stroke=\"#222222\" stroke-width=\"3\"");
      break;
    case kWritesSeat: {
      const int32_t status = step.values.empty() ? kNoValue : step.values[0];
      rect(svg, x - size, y - size, 2 * size, 2 * size, statusInk(status));
      break;
    }
    case kWritesCount:
      rect(svg, x - size, y - size, 2 * size, 2 * size, "#8e7cc3");
      break;
    case kWritesClosed:
    case kWritesOther:
      rect(svg, x - size, y - size, 2 * size, 2 * size, "#a64d79");
      break;
    case kCreatesTable:
      polygon(svg,
              n(x) + "," + n(y - size - 2) + " " + n(x + size + 2) + "," + n(y) + " " + n(x) + "," +
                  n(y + size + 2) + " " + n(x - size - 2) + "," + n(y),
              "#555555", "#555555");
      break;
    case kRemovesTable:
    case kFails:
      line(svg, x - size, y - size, x + size, y + size, kMomentRed, 3);
      line(svg, x - size, y + size, x + size, y - size, kMomentRed, 3);
      break;
  }
}

void drawStepMarks(Svg& svg, const Place& place, const Trace& trace) {
  for (int i = place.strip->first; i < place.strip->first + place.strip->count; ++i) {
    const TraceStep& step = trace.steps[static_cast<size_t>(i)];
    const int x = columnCentre(place, i);
    const int y = markY(place, step.philosopher);
    const std::string code =
        step.codeFile.empty() ? "" : escaped(step.codeFile) + ":" + n(step.codeLine);
    openGroup(svg, "class=\"step\" data-step=\"" + n(step.number) + "\" data-philosopher=\"" +
                       n(step.philosopher) + "\" data-call=\"" + callName(step.call) +
                       "\" data-x=\"" + n(x) + "\" data-y=\"" + n(y) + "\"" +
                       (code.empty() ? "" : " data-code=\"" + code + "\""));
    // Where in the program the call was made, shown on the mark when the pointer rests on it.
    if (!code.empty()) svg.out += "<title>step " + n(step.number) + " at " + code + "</title>\n";
    drawGlyph(svg, step, x, y, !place.layout->labelled);
    if (place.layout->labelled) {
      const MarkWords words = markWords(step);
      if (!words.values.empty()) text(svg, x, y + 26, "middle", 14, kInk, words.values);
      text(svg, x, y + 42, "middle", 12, "#444444", words.what);
    }
    closeGroup(svg);
  }
}

// ---- Events between steps ----

const char* eventWords(const TraceEvent& event) {
  switch (event.kind) {
    case kKeyEvent:
      return "";
    case kWaitsLockEvent:
      return "waits: lock";
    case kWaitsForksEvent:
      return "waits: forks";
    case kGivesWayEvent:
      return "gives way";
    case kEndsEvent:
      return "ends";
  }
  return "";
}

// The first step of the philosopher at or after a column, or -1.
int nextStepOf(const Trace& trace, int philosopher, int column) {
  for (size_t i = static_cast<size_t>(column); i < trace.steps.size(); ++i)
    if (trace.steps[i].philosopher == philosopher) return static_cast<int>(i);
  return -1;
}

// The strip an event's place between steps belongs to: the one holding the step after it, or
// the last strip for an event after every step.
bool eventInStrip(const Place& place, const Trace& trace, const TraceEvent& event) {
  if (inStrip(place, event.stepsBefore)) return true;
  const int end = place.strip->first + place.strip->count;
  return event.stepsBefore == end && end == static_cast<int>(trace.steps.size());
}

// The words of the events at one place of a lane, drawn as one line at the foot of the lane.
struct LaneWords {
  std::string words;
  int at = -1;     // the place (steps before) they stand at
  int keyAt = -1;  // the place whose key box is drawn
};

void drawLaneWords(Svg& svg, const Place& place, int philosopher, LaneWords& lane) {
  if (lane.words.empty() || !place.layout->labelled) return;
  const int x = columnX(place, lane.at);
  text(svg, x, laneTop(place, philosopher) + place.layout->laneHeight - 5, "middle", 12, "#993300",
       lane.words);
  lane.words.clear();
}

// A wait, dashed from the event to the philosopher's next step, or to the end of the strip.
void drawWaitLine(Svg& svg, const Place& place, const Trace& trace, const TraceEvent& event) {
  const int x = columnX(place, event.stepsBefore);
  const int y = markY(place, event.philosopher);
  const int next = nextStepOf(trace, event.philosopher, event.stepsBefore);
  const int end = next >= 0 && inStrip(place, next)
                      ? columnCentre(place, next) - 10
                      : columnX(place, place.strip->first + place.strip->count);
  if (end > x) line(svg, x, y, end, y, "#993300", 2, " stroke-dasharray=\"4 4\"");
}

// The event's mark in its lane: a box for the keys typed at one place, a bar for an end, a
// dashed line for a wait.
void drawEventMark(Svg& svg, const Place& place, const Trace& trace, const TraceEvent& event,
                   LaneWords& lane) {
  const int x = columnX(place, event.stepsBefore);
  switch (event.kind) {
    case kKeyEvent: {
      const int y = markY(place, event.philosopher);
      if (lane.keyAt != event.stepsBefore)
        rect(svg, x - 5, y - 6, 10, 12, "#ffffff",
             " stroke=\"#993300\" stroke-width=\"2\" rx=\"2\"");
      lane.keyAt = event.stepsBefore;
      return;
    }
    case kEndsEvent: {
      const int top = laneTop(place, event.philosopher);
      line(svg, x, top, x, top + place.layout->laneHeight, kInk, 4);
      return;
    }
    case kWaitsLockEvent:
    case kWaitsForksEvent:
    case kGivesWayEvent:
      drawWaitLine(svg, place, trace, event);
      return;
  }
}

void drawEvents(Svg& svg, const Place& place, const Trace& trace) {
  std::vector<LaneWords> lanes(trace.programs.size());
  for (const TraceEvent& event : trace.events) {
    if (!eventInStrip(place, trace, event)) continue;
    LaneWords& lane = lanes[static_cast<size_t>(event.philosopher)];
    if (lane.at != event.stepsBefore) drawLaneWords(svg, place, event.philosopher, lane);
    lane.at = event.stepsBefore;
    drawEventMark(svg, place, trace, event, lane);
    const std::string said = event.kind == kKeyEvent ? event.key : eventWords(event);
    lane.words += (lane.words.empty() ? "" : " ") + said;
  }
  for (size_t p = 0; p < lanes.size(); ++p)
    drawLaneWords(svg, place, static_cast<int>(p), lanes[p]);
}

// ---- Moments ----

const char* momentWords(MomentKind kind) {
  switch (kind) {
    case kDoubleEntry:
      return "double entry";
    case kNeighboursEating:
      return "neighbours eat";
    case kEndingOverwritten:
      return "ending overwritten";
    case kDoubleSeat:
      return "double seat";
    case kWithdrawn:
      return "withdrawn";
    case kHiddenHunger:
      return "hidden hunger";
    case kLockLeftHeld:
      return "lock left held";
    case kNewcomerLock:
      return "newcomer lock";
    case kEmptiedTable:
      return "emptied table";
    case kEnteredWhileHeld:
      return "entered while held";
    case kStarvation:
      return "starvation";
    case kMomentKinds:
      break;
  }
  return "moment";
}

// The row for a label at a mark at x: the first whose last label ends clear of the mark, else
// the one whose last label ends first.
int momentRow(const std::vector<int>& rowEnd, int x) {
  int row = 0;
  for (int r = 1; r < kMomentRows; ++r)
    if (rowEnd[static_cast<size_t>(r)] < rowEnd[static_cast<size_t>(row)]) row = r;
  for (int r = kMomentRows - 1; r >= 0; --r)
    if (rowEnd[static_cast<size_t>(r)] <= x - 6) row = r;
  return row;
}

void drawMoments(Svg& svg, const Place& place, const Trace& trace) {
  std::vector<int> rowEnd(kMomentRows, 0);  // where the last label of each row ends
  for (const TraceMoment& moment : trace.moments) {
    const int column = indexOfStep(trace, moment.step);
    if (column < 0 || !inStrip(place, column)) continue;
    const TraceStep& step = trace.steps[static_cast<size_t>(column)];
    const int x = columnCentre(place, column);
    // The step that brought it, but a lock left held is the ender's, whoever stepped last.
    const int lane = moment.kind == kLockLeftHeld && moment.philosopher >= 0 ? moment.philosopher
                                                                             : step.philosopher;
    const std::string words = momentWords(moment.kind);
    const int row = momentRow(rowEnd, x);
    const int wordsWidth = static_cast<int>(words.size()) * 9;
    const bool leftOfMark = x + 9 + wordsWidth > place.layout->width - kMargin;
    rowEnd[static_cast<size_t>(row)] = leftOfMark ? x + 8 : x + 9 + wordsWidth;
    const int y = place.strip->top + (row + 1) * kMomentRowHeight - 4;
    openGroup(svg, std::string("class=\"moment\" data-kind=\"") + momentWords(moment.kind) +
                       "\" data-step=\"" + n(moment.step) + "\"");
    polygon(
        svg,
        n(x - 6) + "," + n(y - 11) + " " + n(x + 6) + "," + n(y - 11) + " " + n(x) + "," + n(y - 1),
        kMomentRed, kMomentRed);
    text(svg, leftOfMark ? x - 9 : x + 9, y, leftOfMark ? "end" : "start", 14, kMomentRed, words,
         " font-weight=\"bold\"");
    line(svg, x, y + 2, x, axisTop(place) + 2, kMomentRed, 1);
    circle(svg, x, markY(place, lane), place.layout->labelled ? 14 : 6, "none", kMomentRed, 3);
    closeGroup(svg);
  }
}

// The philosopher at a seat at a column, -1 none.
int laneOfSeat(const Lanes& lanes, int seat, int column) {
  for (size_t p = 0; p < lanes.seat.size(); ++p)
    if (lanes.seat[p][static_cast<size_t>(column)] == seat) return static_cast<int>(p);
  return -1;
}

// A starving philosopher's hunger, the whole of it, framed in red along its lane: it grew hungry
// and stayed so while each neighbour began two meals.
void drawStarvingStretches(Svg& svg, const Place& place, const Trace& trace, const Lanes& lanes) {
  for (const TraceMoment& moment : trace.moments) {
    const int column = indexOfStep(trace, moment.step);
    if (moment.kind != kStarvation || moment.seat < 0 || column < 0) continue;
    const int lane = laneOfSeat(lanes, moment.seat, column);
    if (lane < 0) continue;
    int from = column;
    int to = column;
    while (from > 0 && statusAt(trace, lanes, lane, from - 1) == kHungry) --from;
    while (to + 1 < lanes.steps && statusAt(trace, lanes, lane, to + 1) == kHungry) ++to;
    const int first = std::max(from, place.strip->first);
    const int last = std::min(to, place.strip->first + place.strip->count - 1);
    if (first > last) continue;
    openGroup(svg, "class=\"starving\" data-seat=\"" + n(moment.seat) + "\" data-from=\"" +
                       n(trace.steps[static_cast<size_t>(from)].number) + "\" data-to=\"" +
                       n(trace.steps[static_cast<size_t>(to)].number) + "\"");
    rect(svg, columnX(place, first) + 1, laneTop(place, lane) + 1,
         (last - first + 1) * place.layout->column - 2, place.layout->laneHeight - 2, "none",
         " stroke=\"#cc0000\" stroke-width=\"3\" stroke-dasharray=\"8 4\"");
    closeGroup(svg);
  }
}

// Each philosopher's test joined to the other's set: both tests came before both sets.
void drawDoubleEntries(Svg& svg, const Place& place, const Trace& trace,
                       const std::vector<DoubleEntry>& entries) {
  for (const DoubleEntry& entry : entries) {
    const int steps[] = {entry.testFirst, entry.testSecond, entry.setFirst, entry.setSecond};
    bool whole = true;
    for (const int i : steps) whole = whole && i >= 0 && inStrip(place, i);
    if (!whole) continue;
    const auto number = [&](int i) { return n(trace.steps[static_cast<size_t>(i)].number); };
    openGroup(svg, "class=\"double-entry\" data-step=\"" + n(entry.step) + "\" data-tests=\"" +
                       number(entry.testFirst) + " " + number(entry.testSecond) +
                       "\" data-sets=\"" + number(entry.setFirst) + " " + number(entry.setSecond) +
                       "\"");
    const auto x = [&](int i) { return columnCentre(place, i); };
    const auto y = [&](int i) {
      return markY(place, trace.steps[static_cast<size_t>(i)].philosopher);
    };
    line(svg, x(entry.testFirst), y(entry.testFirst), x(entry.setSecond), y(entry.setSecond),
         kMomentRed, 3, " stroke-opacity=\"0.8\"");
    line(svg, x(entry.testSecond), y(entry.testSecond), x(entry.setFirst), y(entry.setFirst),
         kMomentRed, 3, " stroke-opacity=\"0.8\"");
    for (const int i : steps)
      if (place.layout->labelled) circle(svg, x(i), y(i), 12, "none", kMomentRed, 2);
    closeGroup(svg);
  }
}

// ---- The whole picture ----

void drawTitle(Svg& svg, const Trace& trace) {
  std::string programs;
  for (const std::string& program : trace.programs) programs += " " + program;
  text(svg, kMargin, 28, "start", 22, kInk,
       "symposium-lab trace:" + programs + ", " + n(static_cast<int>(trace.steps.size())) +
           " steps" + (trace.stopped ? ", stopped before its end" : ""),
       " font-weight=\"bold\"");
  Moments moments;
  for (const TraceMoment& moment : trace.moments) moments.count[moment.kind] += 1;
  text(svg, kMargin, 52, "start", 15, kInk, momentsLine(moments, true));
}

// Two rows: what the colours say, then what the marks are.
void drawLegend(Svg& svg, int top) {
  int x = kMargin;
  int y = top + 20;
  const auto words = [&](int from, const char* what) {
    text(svg, from, y, "start", 14, kInk, what);
    x = from + static_cast<int>(strlen(what)) * 8 + 22;
  };
  for (const int32_t status : {kThinking, kHungry, kEating}) {
    rect(svg, x, y - 13, 28, 18, statusFill(status), " stroke=\"#999999\"");
    words(x + 34, status == kThinking ? "thinking" : (status == kHungry ? "hungry" : "eating"));
  }
  rect(svg, x, y - 13, 28, 18, kEndedGrey, " stroke=\"#999999\"");
  words(x + 34, "ended");
  rect(svg, x, y - 7, 28, 6, kInk);
  words(x + 34, "holds the lock");
  rect(svg, x, y - 14, 28, 18, "#444444", " rx=\"3\"");
  words(x + 34, "the lock lines in the file: held, by seat");

  x = kMargin;
  y += 28;
  const struct {
    StepMeaning meaning;
    int32_t value;
    const char* what;
  } marks[] = {{kTestsLock, 0, "tests the lock"},
               {kReadsTable, 0, "reads"},
               {kTakesLock, 0, "sets"},
               {kKeepsLock, 0, "keeps"},
               {kReleasesLock, 0, "releases"},
               {kWritesSeat, kHungry, "its seat line"},
               {kWritesCount, 0, "actId, philNr"},
               {kWritesClosed, 0, "closed"},
               {kCreatesTable, 0, "creates"}};
  for (const auto& mark : marks) {
    TraceStep step;
    step.meaning = mark.meaning;
    step.values = {mark.value};
    drawGlyph(svg, step, x + 10, y - 5, false);
    words(x + 26, mark.what);
  }

  x = kMargin;
  y += 28;
  rect(svg, x + 9, y - 11, 10, 12, "#ffffff", " stroke=\"#993300\" stroke-width=\"2\" rx=\"2\"");
  words(x + 26, "a key typed");
  circle(svg, x + 12, y - 5, 10, "none", kMomentRed, 3);
  words(x + 30, "a moment that matters");
  line(svg, x, y - 13, x + 22, y + 3, kMomentRed, 3);
  line(svg, x, y + 3, x + 22, y - 13, kMomentRed, 3);
  words(x + 28, "double entry: both test the lock before either sets it");
}

}  // namespace

// The picture's size for strips of perStrip steps, as traceSvg lays them out (before a strip is
// shortened to keep a double entry whole).
void pictureSize(const Layout& layout, int steps, int perStrip, int philosophers, int* width,
                 int* height) {
  const int strips = (steps + perStrip - 1) / perStrip;
  *width = std::max(kLeastWidth, 2 * kMargin + kNameWidth + perStrip * layout.column + kRightRoom);
  *height = kTitleHeight + strips * (stripHeight(layout, philosophers) + kStripGap) + kLegendHeight;
}

// A trace longer than one strip is cut into strips so that the picture is as near as it can be
// to a landscape screen of 16:9, where a projector shows its text largest.
int stripsForScreen(const Layout& layout, int steps, int philosophers) {
  if (steps <= layout.perStrip) return layout.perStrip;
  int best = layout.perStrip;
  double bestMiss = 1e9;
  for (int strips = 1; strips <= steps; ++strips) {
    const int perStrip = (steps + strips - 1) / strips;
    int width = 0;
    int height = 0;
    pictureSize(layout, steps, perStrip, philosophers, &width, &height);
    const double miss = std::fabs(std::log(static_cast<double>(width) / height / (16.0 / 9.0)));
    if (miss < bestMiss) {
      bestMiss = miss;
      best = perStrip;
    }
    if (perStrip * layout.column < 200) break;  // narrower strips only grow the picture's height
  }
  return best;
}

std::string traceSvg(const Trace& trace) {
  Layout layout = layoutFor(static_cast<int>(trace.steps.size()));
  layout.perStrip = stripsForScreen(layout, static_cast<int>(trace.steps.size()),
                                    static_cast<int>(trace.programs.size()));
  const Lanes lanes = followLanes(trace);
  const std::vector<DoubleEntry> entries = doubleEntries(trace);
  std::vector<Strip> strips = cutStrips(trace, layout, entries);
  int longest = 1;
  for (const Strip& strip : strips) longest = strip.count > longest ? strip.count : longest;
  layout.width = 2 * kMargin + kNameWidth + longest * layout.column + kRightRoom;
  if (layout.width < kLeastWidth) layout.width = kLeastWidth;
  const int philosophers = static_cast<int>(trace.programs.size());
  int top = kTitleHeight;
  for (Strip& strip : strips) {
    strip.top = top;
    top += stripHeight(layout, philosophers) + kStripGap;
  }
  const int height = top + kLegendHeight;

  Svg svg;
  svg.out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      n(layout.width) + "\" height=\"" + n(height) + "\" viewBox=\"0 0 " + n(layout.width) + " " +
      n(height) + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
  rect(svg, 0, 0, layout.width, height, "#ffffff");
  drawTitle(svg, trace);
  for (const Strip& strip : strips) {
    Place place;
    place.layout = &layout;
    place.strip = &strip;
    place.left = kMargin + kNameWidth;
    openGroup(svg,
              "class=\"strip\" data-first=\"" +
                  n(strip.count > 0 ? trace.steps[static_cast<size_t>(strip.first)].number : 0) +
                  "\"");
    drawAxis(svg, place, trace);
    drawLockRow(svg, place, trace);
    for (int p = 0; p < philosophers; ++p) {
      openGroup(svg, "class=\"lane\" data-philosopher=\"" + n(p) + "\"");
      drawLaneBackground(svg, place, trace, lanes, p);
      drawLaneName(svg, place, trace, lanes, p);
      closeGroup(svg);
    }
    drawEvents(svg, place, trace);
    drawDoubleEntries(svg, place, trace, entries);
    drawStarvingStretches(svg, place, trace, lanes);
    drawStepMarks(svg, place, trace);
    drawMoments(svg, place, trace);
    closeGroup(svg);
  }
  drawLegend(svg, top - kStripGap + 8);
  svg.out += "</svg>\n";
  return svg.out;
}

bool drawTrace(const std::string& traceText, const std::string& svgPath, std::string* error) {
  Trace trace;
  std::string why;
  if (!readTrace(traceText, &trace, &why)) {
    *error = "cannot draw the trace: " + why;
    return false;
  }
  const std::string picture = traceSvg(trace);
  FILE* out = fopen(svgPath.c_str(), "w");
  if (out == nullptr) {
    *error = "cannot write " + svgPath + ": " + strerror(errno);
    return false;
  }
  const bool written = fwrite(picture.data(), 1, picture.size(), out) == picture.size();
  if (fclose(out) != 0 || !written) {
    *error = "cannot write " + svgPath + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool drawTraceFile(FILE* trace, const std::string& svgPath, std::string* error) {
  fflush(trace);
  rewind(trace);
  const std::string text = readRestOfStream(trace);
  const bool failed = ferror(trace) != 0;
  fseek(trace, 0, SEEK_END);  // a stream read from must be positioned before it is written
  if (failed) {
    *error = std::string("cannot read the trace: ") + strerror(errno);
    return false;
  }
  return drawTrace(text, svgPath, error);
}
