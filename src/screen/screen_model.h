// What a terminal window shows for the bytes a program wrote into it.
//
// A program under Wine does not write its own bytes into the terminal: Wine's console keeps a
// screen buffer and draws it into the terminal with cursor moves, erasures, hidden and shown
// cursors and whole lines written again. Its output is therefore judged the way a user judges
// it, by what the window shows: a grid of cells, and the lines that scrolled off its top.
//
// Understood: printable UTF-8 (one cell per character), CR, LF, BS, TAB; CSI cursor moves
// (A B C D G H f), erasures (K J; J 3 also drops the scrolled-off lines); every other CSI, OSC and
// two-byte escape is read over. The last column wraps as a terminal does: the next character,
// not the one that filled it, moves to the next line.
#pragma once

#include <string>
#include <vector>

struct WindowView {
  std::vector<std::string> scrolledOff;  // lines that left the window's top, oldest first
  std::vector<std::string> lines;        // the window's lines, each without trailing blanks
};

WindowView viewOf(const std::string& bytes, int columns, int lines);

// The window's lines joined by "\n", without the empty lines at its bottom.
std::string windowText(const WindowView& view);

// Everything that was written and not erased: the scrolled-off lines, then the window's
// lines, without the empty lines at the bottom.
std::vector<std::string> transcriptOf(const WindowView& view);
