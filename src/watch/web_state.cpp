// The table as the page receives it: one JSON object of numbers, booleans and fixed keys.
//
// Nothing of the file's bytes goes into it but the numbers the decoder read, so however damaged
// the table, the page gets no text from it; the page has the words for every value itself. A
// line that cannot be read is null. Times are ages in milliseconds at the moment of the reading,
// which the page counts on by its own clock until the next message.
#include <nlohmann/json.hpp>

#include "watch/watch.h"

namespace {

using nlohmann::json;

json valueOf(const LineValue& line) {
  return line.readable ? json(line.value) : json(nullptr);
}

int32_t currentHunger(const SeatCounter& counter, int32_t now) {
  return counter.hungrySince >= 0 ? now - counter.hungrySince : 0;
}

json seatState(const LineValue& status, const SeatCounter& counter, int32_t now, bool withTimes) {
  json seat = {{"status", valueOf(status)}, {"meals", counter.meals}};
  if (withTimes) {
    const int32_t hunger = currentHunger(counter, now);
    seat["hungryMs"] = hunger;
    seat["longestMs"] = hunger > counter.longestHunger ? hunger : counter.longestHunger;
  }
  return seat;
}

json eventState(const WatchEvent& event, int32_t now, bool withTimes) {
  json seats = json::array();
  if (event.firstSeat >= 0) seats.push_back(event.firstSeat);
  if (event.secondSeat >= 0) seats.push_back(event.secondSeat);
  json state = {{"kind", event.kind}, {"seats", seats}, {"ongoing", event.ongoing}};
  // A seat index of -1 is a newcomer's: it holds the lock and writes before it has a seat.
  if (event.kind != kNeighboursEating && event.firstSeat == -1) state["byNewcomer"] = true;
  if (withTimes) {
    state["agoMs"] = now - event.start;
    state["lastedMs"] = event.end - event.start;
  }
  return state;
}

}  // namespace

std::string webState(const TableView& view, const Observation& seen, const WatchEvents& events,
                     bool withTimes) {
  json state = {{"table", view.exists}};
  if (view.exists) {
    json lock = {{"value", valueOf(view.blockCS)}, {"holder", valueOf(view.actId)}};
    if (withTimes) lock["forMs"] = seen.now - seen.lockSince;
    state["lock"] = lock;
    state["dinner"] = valueOf(view.closed);
    state["count"] = valueOf(view.philNr);
    json seats = json::array();
    for (int seat = 0; seat < view.seatsShown; ++seat) {
      seats.push_back(seatState(view.phHung[seat], seen.seats[seat], seen.now, withTimes));
    }
    state["seats"] = seats;
    const bool moreSeats = view.philNr.readable && view.philNr.value > view.seatsShown;
    state["seatsNotShown"] = moreSeats ? view.philNr.value - view.seatsShown : 0;
    state["damaged"] = static_cast<int>(view.problems.size());
  }
  json recent = json::array();
  for (const WatchEvent& event : events.recent)
    recent.push_back(eventState(event, seen.now, withTimes));
  state["events"] = recent;
  state["counts"] = events.counts;
  return state.dump();
}
