// The moments the watch can see in the table file, kept: two neighbours eating together, an
// ending overwritten, a lock unchanged for long. Each is counted, and the latest stay on the
// screen with their time, seats and duration until newer ones push them out, so that an overlap
// of a few milliseconds is still there when someone looks. The log gets a line when one begins
// and, for those that last, when it is over.
#include <time.h>

#include <cstdio>

#include "table/table_values.h"
#include "watch/watch.h"

namespace {

std::string clockTime(int64_t wallMillis) {
  const time_t whole = static_cast<time_t>(wallMillis / 1000);
  tm local{};
  localtime_r(&whole, &local);
  char text[32];
  const size_t length = strftime(text, sizeof text, "%H:%M:%S", &local);
  snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(wallMillis % 1000));
  return text;
}

std::string duration(int32_t millis) {
  char text[32];
  if (millis < 1000)
    snprintf(text, sizeof text, "%d ms", static_cast<int>(millis));
  else
    snprintf(text, sizeof text, "%.1f s", millis / 1000.0);
  return text;
}

std::string holderWords(int holder) {
  return holder < 0 ? "ohne Platz" : "von Platz " + std::to_string(holder);
}

// What the moment is, in a few words.
std::string eventWords(const WatchEvent& event) {
  switch (event.kind) {
    case kNeighboursEvent:
      return "Plaetze " + std::to_string(event.first) + " und " + std::to_string(event.second) +
             " essen zugleich";
    case kEndingEvent:
      return "Ende ueberschrieben";
    case kStaleLockEvent:
      return "Sperre " + holderWords(event.first) + " steht";
    case kEventKinds:
      break;
  }
  return "";
}

// ---- Beginning and ending ----

void keepLatest(EventMemory& memory, const WatchEvent& event) {
  memory.latest.push_back(event);
  if (memory.latest.size() > kEventsKept) memory.latest.erase(memory.latest.begin());
}

void begin(EventMemory& memory, WatchEvent event, const Observation& seen,
           std::vector<std::string>* log) {
  memory.counts[event.kind] += 1;
  event.goingOn = event.kind != kEndingEvent;
  event.lasted = seen.now - event.began;
  keepLatest(memory, event);
  if (event.kind == kEndingEvent)
    log->push_back("Ereignis: " + eventWords(event) + " (es stand " + duration(event.lasted) + ")");
  else
    log->push_back("Ereignis: " + eventWords(event));
}

void end(WatchEvent& event, const Observation& seen, std::vector<std::string>* log) {
  event.goingOn = false;
  event.lasted = seen.now - event.began;
  log->push_back("Ereignis vorbei: " + eventWords(event) + ", " + duration(event.lasted));
}

WatchEvent newEvent(EventKind kind, const Observation& seen, int first, int second) {
  WatchEvent event{};
  event.kind = kind;
  event.began = seen.now;
  event.wallBegan = seen.wallNow;
  event.first = first;
  event.second = second;
  return event;
}

// ---- The three kinds ----

// A reading of a file being rewritten (a seat line torn or not where the count puts it) shows
// no pair; it neither ends the pairs seen before nor begins new ones.
bool seatsTrusted(const TableView& view) {
  if (!view.exists) return true;
  if (!view.table.philNr.wellFormed) return false;
  for (int seat = 0; seat < view.table.seatLines && seat < kMostSeatsShown; ++seat)
    if (!view.table.phHung[seat].wellFormed) return false;
  return true;
}

void noteNeighbours(EventMemory& memory, const TableView& view, const Observation& seen,
                    std::vector<std::string>* log) {
  if (!seatsTrusted(view)) return;
  const std::vector<SeatPair> pairs = neighboursEatingTogether(view);
  for (WatchEvent& event : memory.latest) {
    if (event.kind != kNeighboursEvent || !event.goingOn) continue;
    bool still = false;
    for (const SeatPair& pair : pairs)
      still = still || (pair.left == event.first && pair.right == event.second);
    if (still)
      event.lasted = seen.now - event.began;
    else
      end(event, seen, log);
  }
  for (const SeatPair& pair : pairs) {
    bool known = false;
    for (const WatchEvent& event : memory.latest)
      known = known || (event.kind == kNeighboursEvent && event.goingOn &&
                        event.first == pair.left && event.second == pair.right);
    if (!known) begin(memory, newEvent(kNeighboursEvent, seen, pair.left, pair.right), seen, log);
  }
}

// The dinner state said ending, and then, with philosophers still counted, open or closed to
// newcomers again. A line that cannot be trusted (a file being rewritten) changes nothing.
void noteEnding(EventMemory& memory, const TableView& view, const Observation& seen,
                std::vector<std::string>* log) {
  const TableLine& closed = view.table.closed;
  const TableLine& count = view.table.philNr;
  if (!view.exists || !closed.wellFormed || !count.wellFormed) return;
  if (closed.value == kEnding) {
    if (!memory.endingSeen) memory.endingSince = seen.now;
    if (!memory.endingSeen) memory.endingWallSince = seen.wallNow;
    memory.endingSeen = true;
    return;
  }
  const bool goesOn = closed.value == kOpen || closed.value == kClosedToNewcomers;
  if (memory.endingSeen && goesOn && count.value > 0) {
    WatchEvent event = newEvent(kEndingEvent, seen, -1, -1);
    event.began = memory.endingSince;
    event.wallBegan = memory.endingWallSince;
    begin(memory, event, seen, log);
  }
  memory.endingSeen = false;
}

void noteStaleLock(EventMemory& memory, const TableView& view, const Observation& seen,
                   std::vector<std::string>* log) {
  const bool stale = lockIsStale(view, seen);
  for (WatchEvent& event : memory.latest) {
    if (event.kind != kStaleLockEvent || !event.goingOn) continue;
    if (stale && seen.lockSince == event.began)
      event.lasted = seen.now - event.began;
    else
      end(event, seen, log);
  }
  if (!stale) return;
  for (const WatchEvent& event : memory.latest)
    if (event.kind == kStaleLockEvent && event.goingOn) return;
  const int holder = view.table.actId.readable ? static_cast<int>(view.table.actId.value) : -1;
  WatchEvent event = newEvent(kStaleLockEvent, seen, holder, -1);
  event.began = seen.lockSince;
  event.wallBegan = seen.wallNow - (seen.now - seen.lockSince);
  begin(memory, event, seen, log);
}

}  // namespace

void noteEvents(EventMemory& memory, const TableView& view, const Observation& seen,
                std::vector<std::string>* log) {
  noteNeighbours(memory, view, seen, log);
  noteEnding(memory, view, seen, log);
  noteStaleLock(memory, view, seen, log);
}

std::vector<FrameLine> eventLines(const EventMemory& memory) {
  std::vector<FrameLine> lines;
  const int* counts = memory.counts;
  char text[96];
  snprintf(text, sizeof text, "Gesehen: Nachbarn essen %d, Ende weg %d, Sperre %d",
           counts[kNeighboursEvent], counts[kEndingEvent], counts[kStaleLockEvent]);
  lines.push_back({text, kColourDefault});
  for (size_t i = memory.latest.size(); i > 0; --i) {  // the newest first
    const WatchEvent& event = memory.latest[i - 1];
    const std::string length =
        event.goingOn ? "seit " + duration(event.lasted) : duration(event.lasted);
    lines.push_back({clockTime(event.wallBegan) + " " + eventWords(event) + ", " + length,
                     event.goingOn ? kColourRed : kColourYellow});
  }
  return lines;
}
