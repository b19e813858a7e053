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

// Starts the event or, when it already holds, extends it to now.
void holdEvent(WatchEvents& events, int kind, int firstSeat, int secondSeat, int32_t start,
               const Observation& seen) {
  WatchEvent* event = ongoingEvent(events, kind, firstSeat, secondSeat);
  if (event != nullptr) {
    event->end = seen.now;
    return;
  }
  addEvent(events, WatchEvent{kind, firstSeat, secondSeat, seen.wallNow - (seen.now - start), start,
                              seen.now, true});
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
                              seen.now, false});
}

// Held and untouched: the file has not been written for as long as the lock has stood.
void noticeLockUnchanged(const TableView& view, const Observation& seen, WatchEvents& events) {
  if (lockIsStale(view, seen)) {
    const int holder = view.table.actId.readable ? view.table.actId.value : kNoSeat;
    holdEvent(events, kEventLockUnchanged, holder, kNoSeat, seen.lockSince, seen);
  }
  endEventsNotHeld(events, kEventLockUnchanged, seen);
}

}  // namespace

void noticeStarvation(const std::vector<int>& starving, const Observation& seen,
                      WatchEvents& events) {
  for (int seat : starving)
    addEvent(events,
             WatchEvent{kEventStarvation, seat, kNoSeat, seen.wallNow, seen.now, seen.now, false});
}

void noticeEvents(const TableView& before, const TableView& after, const Observation& seen,
                  WatchEvents& events) {
  noticeNeighboursEating(after.table, seen, events);
  noticeEndingOverwritten(before, after, seen, events);
  noticeLockUnchanged(after, seen, events);
}
