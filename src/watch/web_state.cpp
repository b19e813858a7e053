// The table as the page receives it: one JSON object of numbers, booleans and fixed keys.
//
// Nothing of the file's bytes goes into it but the numbers the decoder read, so however damaged
// the table, the page gets no text from it; the page has the words for every value itself. A
// line that cannot be read is null. Times are ages in milliseconds at the moment of the reading
// (wallMs), which the page counts on by its own clock until the next message.
#include <nlohmann/json.hpp>

#include "watch/watch.h"

namespace {

using nlohmann::json;

json valueOf(const TableLine& line) {
  return line.readable ? json(line.value) : json(nullptr);
}

json seatState(const TableLine& status, const SeatRecord& counter, int32_t now, bool withTimes) {
  json seat = {{"status", valueOf(status)}, {"meals", counter.meals}};
  if (withTimes) {
    seat["hungryMs"] = currentHunger(counter, now);
    seat["longestMs"] = longestHunger(counter, now);
  }
  return seat;
}

json eventState(const WatchEvent& event, int32_t now, bool withTimes) {
  json seats = json::array();
  if (event.firstSeat >= 0) seats.push_back(event.firstSeat);
  if (event.secondSeat >= 0) seats.push_back(event.secondSeat);
  json state = {{"kind", event.kind}, {"seats", seats}, {"ongoing", event.ongoing}};
  // A newcomer has no seat index: it holds the lock and writes before it has a seat.
  if (event.kind != kEventNeighboursEating && event.firstSeat == kNewcomer)
    state["byNewcomer"] = true;
  if (event.kind == kEventLockHeldInStop) state["process"] = event.process;
  if (withTimes) {
    state["agoMs"] = now - event.start;
    state["lastedMs"] = event.end - event.start;
    state["atWallMs"] = event.wallStart;  // the one time of the event, as the window and log say
  }
  return state;
}

// What does not fit, as counts and line numbers: the page has a sentence for each.
json damageState(const TableFile& table) {
  int invalid = 0;
  for (const TableLine* line : {&table.blockCS, &table.actId, &table.philNr, &table.closed}) {
    if (line->readable && !line->valid) invalid += 1;
  }
  for (int seat = 0; seat < table.seatLines; ++seat) {
    if (table.phHung[seat].readable && !table.phHung[seat].valid) invalid += 1;
  }
  const TableDamage& damage = table.damage;
  return {{"missingLine", damage.firstMissing}, {"unreadable", damage.unreadable},
          {"deviating", damage.deviating},      {"invalid", invalid},
          {"sizeWrong", damage.sizeWrong},      {"tooManySeats", damage.tooManySeats}};
}

}  // namespace

std::string webState(const TableView& view, const Observation& seen, const WatchEvents& events,
                     bool withTimes) {
  json state = {{"table", view.table.present}};
  if (!view.table.present) state["noTable"] = noTableWords(view);
  if (view.table.present) {
    const TableFile& table = view.table;
    json lock = {{"value", valueOf(table.blockCS)}, {"holder", valueOf(table.actId)}};
    if (withTimes) lock["forMs"] = seen.now - seen.lockSince;
    state["lock"] = lock;
    state["dinner"] = valueOf(table.closed);
    state["count"] = valueOf(table.philNr);
    json seats = json::array();
    for (int seat = 0; seat < table.seatLines; ++seat) {
      seats.push_back(seatState(table.phHung[seat], seen.seats.seat[seat], seen.now, withTimes));
    }
    state["seats"] = seats;
    json together = json::array();  // the neighbours the window names as eating together
    for (const SeatPair& pair : neighboursEating(table, kTrustReadable))
      together.push_back({pair.left, pair.right});
    state["eatingTogether"] = together;
    const bool moreSeats = table.philNr.readable && table.philNr.value > table.seatLines;
    state["seatsNotShown"] = moreSeats ? table.philNr.value - table.seatLines : 0;
    state["damage"] = damageState(table);
  }
  json recent = json::array();
  for (const WatchEvent& event : events.recent) {
    recent.push_back(eventState(event, seen.now, withTimes));
  }
  state["events"] = recent;
  state["counts"] = events.counts;
  // When the ages were taken: a page that gets this state later (a reload, a new visitor) counts
  // them on from there, not from its own arrival.
  if (withTimes) state["wallMs"] = seen.wallNow;
  return state.dump();
}
