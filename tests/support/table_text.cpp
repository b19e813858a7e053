/*
 * Builds the expected bytes of a table file. Each line is a right-aligned number, a fixed comment
 * and CR LF, and tableText joins them in file order. lineOf cuts bytes apart by length alone, not
 * by searching for line ends.
 */
#include "table_text.h"

namespace {

// The ten-character number field, right-aligned.
std::string field(int32_t value) {
  std::string number = std::to_string(value);
  // Eleven characters, as in -2147483648, stay whole and make the line one byte longer; unguarded,
  // 10 - 11 would wrap to a huge unsigned count.
  return std::string(number.size() < 10 ? 10 - number.size() : 0, ' ') + number;
}

std::string line(int32_t value, const std::string& comment) {
  return field(value) + comment + "\r\n";
}

}  // namespace

std::string lockLine(int32_t blockCS) {
  return line(blockCS, "; blockCS:   Entsperrg/Sperrung krit. Abschnitt |");
}

std::string holderLine(int32_t actId) {
  return line(actId, "; actId:     zuletzt blockierender Philosoph    |");
}

std::string countLine(int32_t philNr) {
  return line(philNr, "; philNr:    Anzahl dinierender Philosophen     |");
}

std::string seatLine(int32_t status, int seat) {
  const std::string index = std::to_string(seat);
  // The index appears twice, so a two-digit seat gives 63 bytes and shifts the lines after it for
  // lineOf.
  return line(status, "; phHung[" + index + "]: Denk-/Hunger-/EssStatus Phil.Idx " + index + " |");
}

std::string closedLine(int32_t closed) {
  return line(closed, "; closed:    Diner eroeffnen/schliessen/beenden |");
}

std::string tableText(int32_t blockCS, int32_t actId, const std::vector<int32_t>& seats,
                      int32_t closed) {
  return tableText(blockCS, actId, static_cast<int32_t>(seats.size()), seats, closed);
}

std::string tableText(int32_t blockCS, int32_t actId, int32_t philNr,
                      const std::vector<int32_t>& seats, int32_t closed) {
  std::string text = lockLine(blockCS) + holderLine(actId) + countLine(philNr);
  for (size_t seat = 0; seat < seats.size(); ++seat) {
    text += seatLine(seats[seat], static_cast<int>(seat));
  }
  return text + closedLine(closed);
}

std::string lineOf(const std::string& bytes, int k) {
  const size_t start = static_cast<size_t>(kLineLength) * static_cast<size_t>(k - 1);
  return start < bytes.size() ? bytes.substr(start, kLineLength) : std::string();
}
