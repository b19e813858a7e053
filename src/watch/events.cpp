// Events: moments of the dinner that a reader of the table file can see, with their seats and
// how long they lasted.
//
// Each reading is compared with the one before. An event that lasts (two neighbours eating, a
// lock nobody releases) is extended at every reading that still shows it and ends at the first
// that does not; an overwritten ending is a single moment.
#include "table/table_values.h"
#include "watch/watch.h"

namespace {

bool shows(const TableLine& line, int value) {
  return line.readable && line.value == value;
}

WatchEvent* ongoingEvent(WatchEvents& events, int kind, int firstSeat, int secondSeat) {
  for (WatchEvent& event : events.recent) {
    if (event.ongoing && event.kind == kind && event.firstSeat == firstSeat &&
        event.secondSeat == secondSeat)
      return &event;
  }
  return nullptr;
}

void addEvent(WatchEvents& events, const WatchEvent& event) {
  events.counts[event.kind] += 1;
  if (static_cast<int>(events.recent.size()) == kEventsKept)
    events.recent.erase(events.recent.begin());
  events.recent.push_back(event);
}

// Starts the event or, when it already holds, extends it to now; a held lock keeps the process
// it began with.
void holdEvent(WatchEvents& events, int kind, int firstSeat, int secondSeat, int32_t start,
               const Observation& seen, int process = 0) {
  WatchEvent* event = ongoingEvent(events, kind, firstSeat, secondSeat);
  if (event != nullptr) {
    event->end = seen.now;
    return;
  }
  addEvent(events, WatchEvent{kind, firstSeat, secondSeat, seen.wallNow - (seen.now - start), start,
                              seen.now, true, process});
}

// Ends every ongoing event of its kind that this reading did not hold again.
void endEventsNotHeld(WatchEvents& events, int kind, const Observation& seen) {
  for (WatchEvent& event : events.recent) {
    if (event.ongoing && event.kind == kind && event.end != seen.now) event.ongoing = false;
  }
}

// Only lines exactly as a philosopher writes them count: a file read while it is rewritten
// shows no event.
void noticeNeighboursEating(const TableFile& table, const Observation& seen, WatchEvents& events) {
  for (const SeatPair& pair : neighboursEating(table, kTrustWellFormed))
    holdEvent(events, kEventNeighboursEating, pair.left, pair.right, seen.now, seen);
  endEventsNotHeld(events, kEventNeighboursEating, seen);
}

// A writer that had read the table before the ending wrote its old value back. The watch
// remembers an ending only from the reading just before: a reading between that shows anything
// else, or no file, forgets it.
void noticeEndingOverwritten(const TableView& before, const TableView& after,
                             const Observation& seen, WatchEvents& events) {
  EndingReferee ending;
  ending.ending = before.table.present && shows(before.table.closed, kEnding);
  if (!after.table.present || !followEnding(ending, after.table, kTrustReadable)) return;
  const TableFile& table = after.table;
  const int writer = table.actId.readable ? table.actId.value : kNoSeat;
  addEvent(events, WatchEvent{kEventEndingOverwritten, writer, kNoSeat, seen.wallNow, seen.now,
                              seen.now, false, 0});
}

// Held and untouched: the file has not been written for as long as the lock has stood. While a
// tracer holds a process that has the table open, that is what holds the lock, once per hold.
void noticeLockUnchanged(const TableView& view, const Observation& seen, WatchEvents& events) {
  const int holder = view.table.actId.readable ? view.table.actId.value : kNoSeat;
  if (lockIsStale(view, seen))
    holdEvent(events, kEventLockUnchanged, holder, kNoSeat, seen.lockSince, seen);
  if (lockHeldInTracingStop(view, seen))
    holdEvent(events, kEventLockHeldInStop, holder, kNoSeat, seen.lockSince, seen,
              seen.stoppedProcess);
  endEventsNotHeld(events, kEventLockUnchanged, seen);
  endEventsNotHeld(events, kEventLockHeldInStop, seen);
}

}  // namespace

void noticeStarvation(const std::vector<int>& starving, const Observation& seen,
                      WatchEvents& events) {
  for (int seat : starving)
    addEvent(events, WatchEvent{kEventStarvation, seat, kNoSeat, seen.wallNow, seen.now, seen.now,
                                false, 0});
}

void noticeEvents(const TableView& before, const TableView& after, const Observation& seen,
                  WatchEvents& events) {
  noticeNeighboursEating(after.table, seen, events);
  noticeEndingOverwritten(before, after, seen, events);
  noticeLockUnchanged(after, seen, events);
}
