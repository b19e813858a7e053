// The window as real terminals show it: the frame in the form the locale allows, and the window
// drawn again after the program was stopped and continued or its window resized.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/dinner_support.h"

namespace {

using Window = DinnerTest;

// The thinking box with the frame as plain ASCII.
std::vector<std::string> asciiThinkingWindow(int index) {
  const std::string bar(15, '=');
  return {"[" + std::to_string(index) + "] " + bar + "+", " | ICH DENKE NACH! |",
          " +" + bar + "==+"};
}

// Starts symposium-plain in the locale and takes it to its thinking box at seat 0.
PtySession thinkInLocale(const TempTable& table, const std::string& locale) {
  PtySession session =
      startInPty(programPath("symposium-plain"), {}, table.workDir, {"LC_ALL=" + locale});
  EXPECT_TRUE(waitForText(session, "Beendigung mit <Esc> )", kPatience));
  typeKeys(session, " ");
  EXPECT_TRUE(waitForText(session, "Ich habe den Index 0!", kPatience));
  typeKeys(session, " ");
  return session;
}

bool hasC1Byte(const std::string& bytes) {
  for (unsigned char byte : bytes) {
    if (byte >= 0x80 && byte <= 0x9F) return true;
  }
  return false;
}

// A terminal that is not UTF-8 takes the bytes 0x80 to 0x9F for control codes: outside a UTF-8
// locale the frame is plain ASCII, and the table file is the same in both.
TEST_F(Window, TheFrameIsUtf8InAUtf8LocaleAndAsciiInTheCLocale) {
  struct Case {
    const char* locale;
    std::vector<std::string> window;
    bool utf8;  // the frame's UTF-8 bytes include 0x80 to 0x9F
  };
  const Case cases[] = {
      {"C.UTF-8", thinkingWindow(0), true},
      {"C", asciiThinkingWindow(0), false},
      {"POSIX", asciiThinkingWindow(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    PtySession philosopher = thinkInLocale(table, c.locale);
    EXPECT_TRUE(waitForWindow(philosopher, c.window, kPatience));
    const std::string output = outputOf(philosopher);
    EXPECT_EQ(hasC1Byte(output), c.utf8) << visible(output);
    EXPECT_EQ(readFile(table.tablePath), tableText({0, 0, 1, {0}, 0}));
    endSession(philosopher);
    removeTempTable(table);
    table = makeTempTable();
  }
}

// Stopped and continued (Ctrl+Z and fg, or a stop from outside), the program clears the window
// the shell wrote into and shows again what it showed.
TEST_F(Window, IsDrawnAgainAfterAStopAndContinue) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    const char* keys;  // typed after the seat, to reach the window to be drawn again
    std::vector<std::string> window;
  };
  const Case cases[] = {
      {"the box, after SIGTSTP", {SIGTSTP}, "", thinkingWindow(0)},
      {"the box, after SIGSTOP and SIGCONT", {SIGSTOP, SIGCONT}, "", thinkingWindow(0)},
      {"the closing message and its prompt",
       {SIGTSTP},
       kEsc,
       {"[0] Philosophen dinieren nie allein!", "[0] Diner beendet!", "",
        "(weiter mit bel. Taste)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession philosopher = seat("symposium-plain", 0);
    typeKeys(philosopher, c.keys);
    ASSERT_TRUE(waitForWindow(philosopher, c.window, kPatience));
    const size_t mark = outputMark(philosopher);
    for (int signal : c.signals) sendSignal(philosopher, signal);
    EXPECT_TRUE(waitForOutput(philosopher, kClearSequence, mark, kPatience));
    EXPECT_TRUE(waitForWindow(philosopher, c.window, kPatience));
    EXPECT_EQ(windowOf(outputOf(philosopher).substr(mark)), c.window) << "drawn whole";
    endSession(philosopher);
    removeTempTable(table);
    table = makeTempTable();
  }
}

// A window made narrower and wide again has had its lines cut or wrapped by the terminal: at
// every change of size the program draws it again whole, in a phase that waits for a key, in a
// phase that runs by the clock, and while it waits for the forks.
TEST_F(Window, IsDrawnAgainWhenItIsResized) {
  struct Case {
    const char* name;
    const char* program;
    int neighbour;     // the status of the fake philosopher at seat 0
    const char* keys;  // typed at the thinking box, to reach the window to be drawn again
    std::vector<std::string> window;
  };
  const Case cases[] = {
      {"thinking until a key", "symposium-plain", 0, "", thinkingWindow(1)},
      {"eating by the clock", "symposium-atomic", 0, kEnter, eatingWindow(1)},
      {"waiting for the forks", "symposium-plain", 2, kEnter,
       {"[1] Ich bin hungrig!", "[1] Zugriffsversuch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTable(table.tablePath, {0, 0, 1, {0}, 0});
    PtySession real = seat(c.program, 1);
    setSeat(table.tablePath, 0, c.neighbour);
    typeKeys(real, c.keys);
    ASSERT_TRUE(waitForWindow(real, c.window, kPatience));
    size_t mark = 0;
    for (int columns : {15, kWindowColumns}) {  // narrower than the lines, then wide again
      mark = outputMark(real);
      ASSERT_TRUE(resizeTerminal(real, columns, kWindowLines));
      EXPECT_TRUE(waitForOutput(real, kClearSequence, mark, kPatience)) << columns << " columns";
    }
    EXPECT_TRUE(waitForWindow(real, c.window, kPatience));
    EXPECT_EQ(windowOf(outputOf(real).substr(mark)), c.window) << "drawn whole";
    endSession(real);
    removeTempTable(table);
    table = makeTempTable();
  }
}

// A hungry philosopher writes its access attempt over itself thousands of times, far more text
// than a window holds: drawn again, the window shows the attempt once and whole, and the
// attempts after it go where they would have gone.
TEST_F(Window, AHungryPhilosophersAttemptsAreDrawnAgainAfterAStop) {
  writeTable(table.tablePath, {0, 1, 2, {0, 0}, 0});
  PtySession real = seat("symposium-plain", 2);
  setSeat(table.tablePath, 0, 2);  // its neighbour at seat 0 eats: it waits for the forks
  const size_t start = outputMark(real);
  typeKeys(real, kEnter);
  const std::vector<std::string> hungry = {"[2] Ich bin hungrig!", "[2] Zugriffsversuch"};
  ASSERT_TRUE(waitForWindow(real, hungry, kPatience));
  ASSERT_TRUE(waitForCount(real, "[2] Zugriffsversuch\r", start, 1000, kPatience));
  const size_t mark = outputMark(real);
  sendSignal(real, SIGSTOP);
  sendSignal(real, SIGCONT);
  ASSERT_TRUE(waitForOutput(real, kClearSequence, mark, kPatience));
  const size_t drawn = outputOf(real).find(kClearSequence, mark);
  ASSERT_TRUE(waitForCount(real, "[2] Zugriffsversuch\r", drawn, 100, kPatience));
  EXPECT_EQ(windowOf(outputOf(real).substr(mark)), hungry);
}

}  // namespace
