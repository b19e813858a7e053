/*
 * Replays a program's output into a grid of cells and reads the text back out of it. viewOf walks
 * the bytes once, sending printable characters to putCharacter and escape sequences through
 * applyEscape to applyCsi, all of which change one shared Grid. The cursor in it is zero-based,
 * while the sequences count rows and columns from 1. Lines pushed off the top are kept as text,
 * and windowText and transcriptOf then work on the finished view alone.
 */
#include "screen/screen_model.h"

#include <algorithm>

namespace {

// The grid of cells, each cell one character as UTF-8 (a blank when empty).
struct Grid {
  int columns = 0;
  int height = 0;
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> scrolledOff;
  int row = 0;
  int column = 0;
  bool wrapPending = false;  // the last column was written; the next character wraps
};

// For an all-blank line the search finds npos, and npos + 1 wraps to 0, so the text comes out
// empty.
std::string lineText(const std::vector<std::string>& cells) {
  std::string text;
  for (const std::string& cell : cells) text += cell;
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::vector<std::string> blankLine(int columns) {
  return std::vector<std::string>(static_cast<size_t>(columns), " ");
}

// Keeps the column. On the bottom row the cursor stays and the content moves up instead, the top
// line going to scrolledOff.
void lineFeed(Grid& grid) {
  if (grid.row < grid.height - 1) {
    ++grid.row;
    return;
  }
  grid.scrolledOff.push_back(lineText(grid.cells.front()));
  grid.cells.erase(grid.cells.begin());
  grid.cells.push_back(blankLine(grid.columns));
}

// The wrap is put off until another character arrives: with 80 columns the 80th lands in column 79
// and the cursor stays there, so a CR after it still returns to the start of the same row.
void putCharacter(Grid& grid, const std::string& character) {
  if (grid.wrapPending) {
    grid.column = 0;
    lineFeed(grid);
    grid.wrapPending = false;
  }
  grid.cells[static_cast<size_t>(grid.row)][static_cast<size_t>(grid.column)] = character;
  if (grid.column == grid.columns - 1)
    grid.wrapPending = true;
  else
    ++grid.column;
}

// Clamping keeps the cursor a valid index into cells, whatever distance a sequence asks for.
void moveTo(Grid& grid, int row, int column) {
  grid.row = std::clamp(row, 0, grid.height - 1);
  grid.column = std::clamp(column, 0, grid.columns - 1);
  grid.wrapPending = false;
}

// Blanks the cells from 'from' up to but not including 'to'; the cursor does not move.
void eraseCells(Grid& grid, int row, int from, int to) {
  for (int c = from; c < to; ++c)
    grid.cells[static_cast<size_t>(row)][static_cast<size_t>(c)] = " ";
}

// The numeric parameters of a CSI sequence; a missing one is 0.
std::vector<int> parametersOf(const std::string& text) {
  // Starting with one 0 means p[0] exists even for an empty text; "5;10" gives 5 and 10.
  std::vector<int> numbers(1, 0);
  for (char c : text) {
    if (c >= '0' && c <= '9')
      numbers.back() = numbers.back() * 10 + (c - '0');
    else if (c == ';')
      numbers.push_back(0);
  }
  return numbers;
}

void applyCsi(Grid& grid, const std::string& parameters, char final) {
  if (!parameters.empty() && (parameters[0] == '?' || parameters[0] == '>')) return;  // modes
  std::vector<int> p = parametersOf(parameters);
  // For moves and positions a missing or zero parameter means 1. K and J read p[0] itself, because
  // 0 selects a mode there.
  const int count = std::max(p[0], 1);
  switch (final) {
    case 'A':
      moveTo(grid, grid.row - count, grid.column);
      break;
    case 'B':
      moveTo(grid, grid.row + count, grid.column);
      break;
    case 'C':
      moveTo(grid, grid.row, grid.column + count);
      break;
    case 'D':
      moveTo(grid, grid.row, grid.column - count);
      break;
    case 'G':
      moveTo(grid, grid.row, count - 1);
      break;
    case 'H':
    case 'f':
      // "5;10" goes to row 4, column 9; without parameters it goes to the top left cell.
      moveTo(grid, count - 1, (p.size() > 1 ? std::max(p[1], 1) : 1) - 1);
      break;
    case 'K':
      if (p[0] == 0) eraseCells(grid, grid.row, grid.column, grid.columns);
      // The cell under the cursor is erased too, hence the + 1.
      if (p[0] == 1) eraseCells(grid, grid.row, 0, grid.column + 1);
      if (p[0] == 2) eraseCells(grid, grid.row, 0, grid.columns);
      grid.wrapPending = false;
      break;
    case 'J':
      if (p[0] == 0) {
        eraseCells(grid, grid.row, grid.column, grid.columns);
        for (int r = grid.row + 1; r < grid.height; ++r) eraseCells(grid, r, 0, grid.columns);
      }
      if (p[0] == 2)
        for (int r = 0; r < grid.height; ++r) eraseCells(grid, r, 0, grid.columns);
      if (p[0] == 3) grid.scrolledOff.clear();
      break;
    default:
      break;  // colours and everything else change no character
  }
}

// Reads one escape sequence starting at bytes[at] (the ESC) and returns the index after it.
size_t applyEscape(Grid& grid, const std::string& bytes, size_t at) {
  size_t i = at + 1;
  if (i >= bytes.size()) return i;
  if (bytes[i] == '[') {
    size_t start = ++i;
    while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7E)) ++i;
    if (i < bytes.size()) applyCsi(grid, bytes.substr(start, i - start), bytes[i]);
    // A sequence cut off by the end of the bytes gives an index past the end, which ends viewOf's
    // loop.
    return i + 1;
  }
  if (bytes[i] == ']') {  // a title or the like, up to BEL or ESC backslash
    while (i < bytes.size() && bytes[i] != '\a' && bytes[i] != '\x1b') ++i;
    return i < bytes.size() && bytes[i] == '\a' ? i + 1 : i + 2;
  }
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;  // ESC ( B and the like
  return i + 1;
}

// A stray continuation byte counts as one character of length 1, so reading still advances.
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Needs at least one column and one line, since the cursor starts on a real cell.
WindowView viewOf(const std::string& bytes, int columns, int lines) {
  Grid grid;
  grid.columns = columns;
  grid.height = lines;
  grid.cells.assign(static_cast<size_t>(lines), blankLine(columns));
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1b) {
      i = applyEscape(grid, bytes, i);
      continue;
    }
    if (byte == '\r') {
      grid.column = 0;
      grid.wrapPending = false;
    } else if (byte == '\n') {
      lineFeed(grid);
      // After a full row, LF alone moves down one row; a wrap left pending would move the next
      // character down a second one.
      grid.wrapPending = false;
    } else if (byte == '\b')
      moveTo(grid, grid.row, grid.column - 1);
    else if (byte == '\t')
      moveTo(grid, grid.row, (grid.column / 8 + 1) * 8);
    else if (byte >= 0x20 && byte != 0x7F) {
      // A character cut off by the end of the bytes is stored with the bytes that are there.
      const size_t length = std::min(utf8Length(byte), bytes.size() - i);
      putCharacter(grid, bytes.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  WindowView view;
  view.scrolledOff = grid.scrolledOff;
  for (const auto& cells : grid.cells) view.lines.push_back(lineText(cells));
  return view;
}

namespace {

void dropEmptyBottom(std::vector<std::string>& lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

}  // namespace

std::string windowText(const WindowView& view) {
  std::vector<std::string> lines = view.lines;
  dropEmptyBottom(lines);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i];
  return text;
}

// Trimming comes after joining, so under an empty window the blank lines at the end of the
// scrolled-off part go as well.
std::vector<std::string> transcriptOf(const WindowView& view) {
  std::vector<std::string> lines = view.scrolledOff;
  lines.insert(lines.end(), view.lines.begin(), view.lines.end());
  dropEmptyBottom(lines);
  return lines;
}
