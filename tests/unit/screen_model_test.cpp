// The window model that the Wine tests judge by: the bytes are what Wine's console wrote into a
// pseudo-terminal of 40 columns by 10 lines.
#include "screen/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One row of the table: its bytes go through viewOf by themselves, and both the shown and the
// pushed-out lines are compared, so {} in the last field demands that nothing scrolled off.
struct ViewCase {
  const char* what;
  std::string bytes;
  Lines window;  // the window's lines down to the last one that is not empty
  Lines scrolledOff;
};

TEST(ScreenModel, ShowsWhatATerminalWouldShow) {
  // Exactly the window's width: if the 40th character wrapped at once, the line feed after it
  // would leave an empty line before "next".
  const std::string forty(40, 'x');
  // Twelve lines in a window of ten push out 12 - 10 = 2. Wine's clearing has ten erases but only
  // nine line feeds from the top, so it scrolls nothing and "1" stays the only line pushed out.
  const ViewCase cases[] = {
      {"a full line wraps only with the next character", forty + "\r\r\nnext", {forty, "next"}, {}},
      {"the 41st character goes to the next line", forty + "y", {forty, "y"}, {}},
      {"blanks drawn as erase and cursor forward",
       "Version:\x1b[K\x1b[1C Ohne Atomisierung /\rVersion:  Ohne Atomisierung / Ohne Timer\r\r\n"
       " /\x1b[K Ohne Verhungern",
       {"Version:  Ohne Atomisierung / Ohne Timer", " / Ohne Verhungern"},
       {}},
      {"hidden and shown cursors change nothing", "\x1b[?25lA\x1b[?25hB\x1b[?25l", {"AB"}, {}},
      {"the frame in UTF-8 takes one cell per character",
       "[2] \u2550\u2550\u2557\r\r\n \u2551 X \u2551 ",
       {"[2] \u2550\u2550\u2557", " \u2551 X \u2551"},
       {}},
      {"a position counts from 1", "\x1b[3;5Hz", {"", "", "    z"}, {}},
      {"lines below the bottom push the top ones out",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12",
       {"3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       {"1", "2"}},
      {"clearing as Wine draws it: home, then every line erased",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\x1b[H\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K"
       "\r\r\n\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K\r\r\n\x1b[K\x1b[H"
       "[0] ok",
       {"[0] ok"},
       {"1"}},
      {"a clear sequence blanks the window and drops the scrolled-off lines",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\x1b[H\x1b[2J\x1b[3Jnew",
       {"new"},
       {}},
      {"a title is read over", "\x1b]0;C:\\x.exe\aA", {"A"}, {}},
  };
  for (const ViewCase& c : cases) {
    WindowView view = viewOf(c.bytes, 40, 10);
    // Only empty lines at the bottom are trimmed; those above text count, as in the "3;5H" case.
    Lines window = view.lines;
    while (!window.empty() && window.back().empty()) window.pop_back();
    EXPECT_EQ(window, c.window) << c.what;
    EXPECT_EQ(view.scrolledOff, c.scrolledOff) << c.what;
  }
}

TEST(ScreenModel, TranscriptKeepsWhatScrolledOffAndWindowTextWhatIsShown) {
  // The line feed after "k" opens a twelfth line, so "a" and "b" scroll off and the window's tenth
  // line is empty; neither text below shows that line.
  WindowView view = viewOf("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk\r\n", 40, 10);
  EXPECT_EQ(transcriptOf(view), (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
  EXPECT_EQ(windowText(view), "c\nd\ne\nf\ng\nh\ni\nj\nk");
}

}  // namespace
