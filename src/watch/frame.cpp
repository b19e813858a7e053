// The table in words: the lines of the window, and the one-line summary of the log.
//
// Every line of the window fits 50 columns, the width the launcher gives the watch; a narrower
// window gets them cut, and every line is printable ASCII, whatever the file holds.
#include <cerrno>
#include <cstdio>

#include "table/table_values.h"
#include "watch/watch.h"

namespace {

// Hands both numbers to snprintf whatever the format uses: with one %ld the second is ignored,
// with none both are. A conversion must be %ld, because the arguments are long; text beyond 95
// characters is cut.
std::string formatted(const char* format, long first = 0, long second = 0) {
  char text[96];
  snprintf(text, sizeof text, format, first, second);
  return text;
}

// One decimal is kept, so 12340 gives "12.3 s".
std::string seconds(int32_t millis) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", millis / 1000.0);
  return text;
}

// ---- Words for the values ----

std::string lockWords(const TableView& view) {
  // The lock line alone decides between free, locked and unknown; the holder line only adds who.
  // An unreadable holder therefore shortens the words but never hides the state of the lock.
  const TableLine& block = view.table.blockCS;
  const TableLine& holder = view.table.actId;
  if (!block.readable) return "unbekannt";
  if (block.value == kLockFree) {
    if (!holder.readable) return "frei";
    if (holder.value == kNewcomer) return "frei (zuletzt ohne Platz)";
    return formatted("frei (zuletzt Platz %ld)", holder.value);
  }
  if (block.value == kLocked) {
    if (!holder.readable) return "gesperrt";
    if (holder.value == kNewcomer) return "gesperrt von Neuankoemmling";
    return formatted("gesperrt von Platz %ld", holder.value);
  }
  return formatted("unbekannt (%ld)", block.value);
}

// Follows the cases of lockWords: red covers both an unreadable line and a number that is neither
// free nor locked.
ConsoleColour lockColour(const TableView& view) {
  if (!view.table.blockCS.readable) return kColourRed;
  if (view.table.blockCS.value == kLockFree) return kColourGreen;
  return view.table.blockCS.value == kLocked ? kColourYellow : kColourRed;
}

std::string dinnerWords(const TableLine& closed) {
  if (!closed.readable) return "?";
  switch (closed.value) {
    case kNoDinner:
      return "kein Diner";
    case kOpen:
      return "offen";
    case kClosedToNewcomers:
      return "geschlossen fuer Neue";
    case kEnding:
      return "endet";
    default:
      return formatted("unbekannt (%ld)", closed.value);
  }
}

std::string countWords(const TableLine& philNr) {
  return philNr.readable ? formatted("%ld", philNr.value) : "?";
}

std::string statusWords(const TableLine& seat) {
  if (!seat.readable) return "unlesbar";
  switch (seat.value) {
    case kNoPhilosopher:
      return "leer";
    case kThinking:
      return "denkt";
    case kHungry:
      return "hungrig";
    case kEating:
      return "isst";
    default:
      return formatted("? (%ld)", seat.value);
  }
}

// A readable number that is no known status keeps the default colour; statusWords marks it with "?
// (n)".
ConsoleColour statusColour(const TableLine& seat) {
  if (!seat.readable) return kColourRed;
  if (seat.value == kEating) return kColourGreen;
  return seat.value == kHungry ? kColourYellow : kColourDefault;
}

// The widths add up to 44 columns and match the heading in composeFrame, so change both together.
// They are minimum widths: a longer value pushes the rest to the right instead of being cut. Both
// hunger times are worked out for now.
std::string seatLine(int seat, const TableLine& status, const SeatRecord& counter, int32_t now) {
  char text[96];
  snprintf(text, sizeof text, "%5d  %-9s %6d %9s %10s", seat, statusWords(status).c_str(),
           counter.meals, seconds(static_cast<int32_t>(currentHunger(counter, now))).c_str(),
           seconds(static_cast<int32_t>(longestHunger(counter, now))).c_str());
  return text;
}

// The path comes from the command line, not from the file, but may hold any byte a folder's
// name can: what is not printable ASCII is shown as '?', so no byte of it acts on the terminal.
std::string titleLine(const char* path) {
  std::string title = std::string("Tafel: ") + path;
  // Keeps the end of a long path, where the file name stands: a path of 60 bytes makes a title of
  // 67, and its last 40 bytes after the 10 of "Tafel: ..." give exactly 50.
  if (title.size() > 50) title = "Tafel: ..." + title.substr(title.size() - 40);
  for (char& c : title) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return title;
}

}  // namespace

// The title is pushed first in every case, and draw() relies on that when it inserts the page's
// address at begin() + 1.
std::vector<FrameLine> composeFrame(const char* path, const TableView& view,
                                    const Observation& seen) {
  std::vector<FrameLine> frame;
  frame.push_back({titleLine(path), kColourBold});
  if (!view.table.present) {
    frame.push_back({noTableWords(view), kColourYellow});
    return frame;
  }
  frame.push_back({"Sperre: " + lockWords(view) + ", seit " + seconds(seen.now - seen.lockSince),
                   lockColour(view)});
  frame.push_back({"Diner: " + dinnerWords(view.table.closed) +
                       ", Philosophen: " + countWords(view.table.philNr),
                   kColourDefault});
  frame.push_back({"Platz  Status    Mahlz.    Hunger  laengster", kColourDefault});
  // The same index picks the seat's line in the file and its counter in the referee; seatLines
  // bounds both.
  for (int seat = 0; seat < view.table.seatLines; ++seat) {
    frame.push_back({seatLine(seat, view.table.phHung[seat], seen.seats.seat[seat], seen.now),
                     statusColour(view.table.phHung[seat])});
  }
  // The count in the file may exceed the seat lines decoded: a count of 9 with 6 lines gives "3
  // weitere". An unreadable count has no usable value, so it is tested first.
  if (view.table.philNr.readable && view.table.philNr.value > view.table.seatLines) {
    frame.push_back(
        {formatted("  ... und %ld weitere Plaetze", view.table.philNr.value - view.table.seatLines),
         kColourRed});
  }
  for (const std::string& problem : view.problems) frame.push_back({"! " + problem, kColourRed});
  return frame;
}

void fitToWindow(std::vector<FrameLine>& frame, int columns, int lines) {
  // Lines go from the end, so what was pushed last is lost first.
  if (lines > 0 && static_cast<int>(frame.size()) > lines) frame.resize(static_cast<size_t>(lines));
  if (columns < 1) return;
  for (FrameLine& line : frame) {
    if (static_cast<int>(line.text.size()) <= columns) continue;
    // One column is left for the mark: at 20 columns a text of 35 keeps 19 characters plus '~'.
    // With a single column only the mark remains. Bytes are counted as columns, which holds for
    // ASCII only.
    line.text.resize(static_cast<size_t>(columns - 1));
    line.text += kCutMark;
  }
}

// logChange and drawPlain compare this text with the previous one to detect a change. A running
// time in it would add a log line, or a frame on a plain terminal, at nearly every reading.
std::string summarise(const TableView& view, const Observation& seen) {
  if (!view.table.present) return view.readError == ENOENT ? "kein Tisch" : noTableWords(view);
  std::string line = "Sperre: " + lockWords(view) + " | Diner: " + dinnerWords(view.table.closed) +
                     " | Philosophen: " + countWords(view.table.philNr);
  for (int seat = 0; seat < view.table.seatLines; ++seat) {
    line += formatted(" | Platz %ld: ", seat) + statusWords(view.table.phHung[seat]) +
            formatted(", Mahlzeiten %ld", seen.seats.seat[seat].meals);
  }
  for (const std::string& problem : view.problems) line += " | ! " + problem;
  return line;
}
