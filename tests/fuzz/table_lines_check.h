// What the fuzz targets hold a table file to: made of whole lines, or of well-formed ones.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "table/table_lines.h"
#include "table/table_values.h"

// Lines of 61 bytes, each ending in CR LF and holding no other CR or LF; an empty file has none.
inline bool isMadeOfWholeLines(const std::string& bytes) {
  if (bytes.size() % kLineBytes != 0) return false;
  for (size_t start = 0; start < bytes.size(); start += kLineBytes) {
    const std::string line = bytes.substr(start, kLineBytes);
    if (line.find_first_of("\r\n") != kLineBytes - 2 || line[kLineBytes - 1] != '\n') return false;
  }
  return true;
}

// One line exactly as a philosopher writes one of the five kinds, with a value its field holds.
inline bool isWellFormedLine(const std::string& line) {
  if (line.size() != static_cast<size_t>(kLineBytes)) return false;
  const std::string field = line.substr(0, kFieldWidth);
  char* end = nullptr;
  const long long value = strtoll(field.c_str(), &end, 10);
  if (end != field.c_str() + field.size() || value < INT32_MIN || value > INT32_MAX) return false;
  char written[kLineBuffer];
  const auto is = [&](LineKind kind, int seat) {
    return formatLine(written, kind, static_cast<int32_t>(value), seat) == kLineBytes &&
           line == written;
  };
  if (is(kBlockLine, 0) || is(kActIdLine, 0) || is(kCountLine, 0) || is(kClosedLine, 0))
    return true;
  for (int seat = 0; seat <= 9; ++seat) {  // a damaged count may call for seat lines beyond five
    if (is(kSeatLine, seat)) return true;
  }
  return false;
}

inline bool isMadeOfWellFormedLines(const std::string& bytes) {
  if (bytes.size() % kLineBytes != 0) return false;
  for (size_t start = 0; start < bytes.size(); start += kLineBytes) {
    if (!isWellFormedLine(bytes.substr(start, kLineBytes))) return false;
  }
  return true;
}
