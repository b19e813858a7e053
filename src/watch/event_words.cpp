// The events in words: under the table in the window, the count of each kind and the newest
// events with their time, seats and duration, kept there until newer ones replace them; and a
// line in the log when one begins and when it is over.
#include <time.h>

#include <cstdio>

#include "watch/watch.h"

std::string wallClockText(int64_t wallMillis, const char* format) {
  const time_t whole = static_cast<time_t>(wallMillis / 1000);
  tm local{};
  localtime_r(&whole, &local);
  char text[48];
  const size_t length = strftime(text, sizeof text, format, &local);
  snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(wallMillis % 1000));
  return text;
}

namespace {

std::string duration(int32_t millis) {
  char text[32];
  if (millis < 1000)
    snprintf(text, sizeof text, "%d ms", static_cast<int>(millis));
  else
    snprintf(text, sizeof text, "%.1f s", millis / 1000.0);
  return text;
}

std::string seatWords(int seat) {
  return seat == kNewcomer ? "Neuankoemmling" : "Platz " + std::to_string(seat);
}

// "Sperre von Platz 1", "Sperre ohne Platz" (a newcomer's), or "Sperre".
std::string lockWords(int holder) {
  if (holder == kNoSeat) return "Sperre";
  return holder == kNewcomer ? "Sperre ohne Platz" : "Sperre von Platz " + std::to_string(holder);
}

std::string eventWords(const WatchEvent& event) {
  switch (event.kind) {
    case kEventNeighboursEating:
      return "Plaetze " + std::to_string(event.firstSeat) + " und " +
             std::to_string(event.secondSeat) + " essen zugleich";
    case kEventEndingOverwritten:
      return event.firstSeat == kNoSeat
                 ? "Ende ueberschrieben"
                 : "Ende ueberschrieben, zuletzt " + seatWords(event.firstSeat);
    case kEventStarvation:
      return "Platz " + std::to_string(event.firstSeat) + " verhungert";
    case kEventLockUnchanged:
      return lockWords(event.firstSeat) + " steht";
    case kEventLockHeldInStop:
      return lockWords(event.firstSeat) + ": Prozess " + std::to_string(event.process) +
             " angehalten (Labor oder Debugger)";
    default:
      break;
  }
  return "?";
}

// A single moment has no duration to show.
bool lasts(const WatchEvent& event) {
  return event.kind != kEventEndingOverwritten && event.kind != kEventStarvation;
}

bool sameEvent(const WatchEvent& a, const WatchEvent& b) {
  return a.kind == b.kind && a.start == b.start && a.wallStart == b.wallStart &&
         a.firstSeat == b.firstSeat && a.secondSeat == b.secondSeat;
}

}  // namespace

std::vector<FrameLine> eventLines(const WatchEvents& events) {
  std::vector<FrameLine> lines;
  char text[96];
  snprintf(text, sizeof text, "Gesehen: Nachbarn essen %d, Ende weg %d, Sperre %d",
           events.counts[kEventNeighboursEating], events.counts[kEventEndingOverwritten],
           events.counts[kEventLockUnchanged]);
  lines.push_back({text, kColourDefault});
  // Starvation has a line of its own once it came: the counts above fill the 50 columns.
  if (events.counts[kEventStarvation] > 0)
    lines.push_back({"Gesehen: verhungert " + std::to_string(events.counts[kEventStarvation]),
                     kColourRed});
  int shown = 0;
  for (auto event = events.recent.rbegin(); event != events.recent.rend() && shown < kEventsShown;
       ++event, ++shown) {
    std::string line = wallClockText(event->wallStart, "%H:%M:%S") + " " + eventWords(*event);
    if (lasts(*event))
      line += (event->ongoing ? ", seit " : ", ") + duration(event->end - event->start);
    lines.push_back({line, event->ongoing ? kColourRed : kColourYellow});
  }
  return lines;
}

std::vector<std::string> eventLogLines(const WatchEvents& before, const WatchEvents& after) {
  std::vector<std::string> lines;
  for (const WatchEvent& was : before.recent) {
    if (!was.ongoing) continue;
    for (const WatchEvent& now : after.recent) {
      if (sameEvent(was, now) && !now.ongoing)
        lines.push_back("Ereignis vorbei: " + eventWords(now) + ", " +
                        duration(now.end - now.start));
    }
  }
  int began = 0;
  for (int kind = 0; kind < kEventKinds; ++kind) began += after.counts[kind] - before.counts[kind];
  const size_t count = after.recent.size();
  for (size_t i = began < static_cast<int>(count) ? count - static_cast<size_t>(began) : 0;
       i < count; ++i)
    lines.push_back("Ereignis: " + eventWords(after.recent[i]));
  return lines;
}
