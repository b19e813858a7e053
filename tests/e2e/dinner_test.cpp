// Whole dinners, end to end: real philosophers in pseudo-terminals, real keys, the real table
// file, from the first seat to the four lines the last one leaves behind.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/dinner_support.h"
#include "support/child_process.h"

namespace {

std::vector<std::string> closingWindow(int index) {
  return {"[" + std::to_string(index) + "] Diner beendet!", "", "(weiter mit bel. Taste)"};
}

std::vector<std::string> lastClosingWindow(int index) {
  const std::string prefix = "[" + std::to_string(index) + "] ";
  return {prefix + "Philosophen dinieren nie allein!", prefix + "Diner beendet!", "",
          "(weiter mit bel. Taste)"};
}

std::vector<std::string> hungryWindow(int index) {
  const std::string prefix = "[" + std::to_string(index) + "] ";
  return {prefix + "Ich bin hungrig!", prefix + "Zugriffsversuch"};
}

using Dinner = DinnerTest;

// A and B, symposium-plain, through every step of one dinner.
TEST_F(Dinner, RoadOfOneDinnerWithTwoPhilosophers) {
  // 1. A creates the table and takes seat 0.
  PtySession a = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(a, {"Ich habe den Index 0!"}, kPatience));
  EXPECT_NE(outputOf(a).find("[0] Zugriffsversuch\r"), std::string::npos);
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 1, {0}, 0}, kPatience));
  typeKeys(a, " ");
  ASSERT_TRUE(waitForWindow(a, thinkingWindow(0), kPatience));

  // 2. B joins: its seat line stands where the closed line stood.
  PtySession b = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(b, {"Ich habe den Index 1!"}, kPatience));
  EXPECT_NE(outputOf(b).find("Zugriffsversuch\r[1] Zugriffsversuch\r"), std::string::npos);
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 0}, 0}, kPatience));
  typeKeys(b, " ");
  ASSERT_TRUE(waitForWindow(b, thinkingWindow(1), kPatience));

  // 3. A grows hungry, closes the table to newcomers, may eat at once, and eats.
  const size_t markA = outputMark(a);
  typeKeys(a, " ");
  ASSERT_TRUE(waitForWindow(a, eatingWindow(0), kPatience));
  EXPECT_TRUE(outputInOrder(a, markA,
                            {"[0] Ich bin hungrig!\r\n", kClearSequence,
                             "[0] Ich koennte doch essen!...\r\n", kClearSequence, "[0] "}));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 2, {2, 0}, 1}, kPatience));

  // 4. B grows hungry and polls the table without pause while A eats.
  const size_t markB = outputMark(b);
  typeKeys(b, " ");
  ASSERT_TRUE(waitForWindow(b, hungryWindow(1), kPatience));
  EXPECT_TRUE(waitForTableBelowLock(table.tablePath, {0, 0, 2, {2, 1}, 1}, kPatience));
  EXPECT_TRUE(waitForCount(b, "[1] Zugriffsversuch\r", markB, 50, kPatience));
  EXPECT_EQ(countInOutput(b, "Ich koennte doch essen!", markB), 0u) << "A eats";
  EXPECT_EQ(windowOf(outputOf(a)), eatingWindow(0)) << "a waiting philosopher changes no window";

  // 5. A stops eating and thinks again; B's next attempt finds A's 0 and B eats.
  typeKeys(a, " ");
  EXPECT_TRUE(waitForWindow(a, thinkingWindow(0), kPatience));
  EXPECT_TRUE(waitForWindow(b, eatingWindow(1), kPatience));
  // Both used the table in this step, and the lock can let both in at once: which of them
  // wrote line 2 last is left to chance.
  EXPECT_TRUE(waitForRestingTable(table.tablePath, {0, 1, 2, {0, 2}, 1}, kPatience));

  // 6. Esc in A's window while A thinks: A leaves at once.
  typeKeys(a, kEsc);
  ASSERT_TRUE(waitForWindow(a, closingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 1, {-1}, 2}, kPatience));
  EXPECT_EQ(waitForExit(a, 200), kStillRunning) << "it leaves only after a key";
  typeKeys(a, " ");
  EXPECT_EQ(exitOf(a), "exit 1");

  // 7. B's key ends its meal: it reads the 2, and its next access leaves the table empty.
  typeKeys(b, " ");
  ASSERT_TRUE(waitForWindow(b, lastClosingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 0, {}, -1}, kPatience));
  EXPECT_EQ(waitForExit(b, 200), kStillRunning);
  typeKeys(b, " ");
  EXPECT_EQ(exitOf(b), "exit 1");
}

// B eats while A and C think; B's Esc ends everyone's dinner. Each of the others reads the
// table only after the one before it has left: a philosopher polling the table while another
// one rewrites it may read it half written and write its closed line back over the 2, which the
// lock, left out by the leaver, does not prevent.
TEST_F(Dinner, EscInOneWindowEndsADinnerOfThree) {
  PtySession a = seat("symposium-plain", 0);
  PtySession b = seat("symposium-plain", 1);
  PtySession c = seat("symposium-plain", 2);
  typeKeys(b, " ");
  ASSERT_TRUE(waitForWindow(b, eatingWindow(1), kPatience));
  ASSERT_TRUE(waitForTable(table.tablePath, {0, 1, 3, {0, 2, 0}, 1}, kPatience));

  // B leaves at once, by the count of its last read, with every seat marked empty.
  typeKeys(b, kEsc);
  EXPECT_TRUE(waitForWindow(b, closingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {-1, -1}, 2}, kPatience));

  // C's key ends its thinking: its read finds the 2 and its next access leaves.
  size_t mark = outputMark(c);
  typeKeys(c, " ");
  EXPECT_TRUE(waitForWindow(c, closingWindow(2), kPatience));
  EXPECT_TRUE(outputInOrder(c, mark,
                            {kClearSequence, "[2] Zugriffsversuch\r[2] Zugriffsversuch\r",
                             kClearSequence, "[2] Diner beendet!"}));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 2, 1, {-1}, 2}, kPatience));
  EXPECT_EQ(windowOf(outputOf(a)), thinkingWindow(0)) << "A waits for its key";

  // A's key: its read finds the 2 and a count of 1, so it is alone and the last to leave.
  typeKeys(a, " ");
  EXPECT_TRUE(waitForWindow(a, lastClosingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 0, {}, -1}, kPatience));
  for (PtySession* philosopher : {&a, &b, &c}) {
    typeKeys(*philosopher, " ");
    EXPECT_EQ(exitOf(*philosopher), "exit 1");
  }
}

// A's record still counts only A when A's Esc comes: it writes a count of 0 and no dinner.
// B, alone by that count when it grows hungry, ends the dinner too.
TEST_F(Dinner, EscFromAPhilosopherThatHasNotReadTheTableSinceItSatDown) {
  PtySession a = seat("symposium-plain", 0);
  PtySession b = seat("symposium-plain", 1);
  typeKeys(a, kEsc);
  EXPECT_TRUE(waitForWindow(a, lastClosingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 0, {}, -1}, kPatience));

  typeKeys(b, " ");
  EXPECT_TRUE(waitForWindow(b, lastClosingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, -1, {}, -1}, kPatience));
  for (PtySession* philosopher : {&a, &b}) {
    typeKeys(*philosopher, " ");
    EXPECT_EQ(exitOf(*philosopher), "exit 1");
  }
}

// Seat 0, a fake philosopher, was stopped inside an access and holds the lock for ever: a hungry
// philosopher waits for it without end (until its window is closed), but Esc leaves the table
// regardless of the lock.
TEST_F(Dinner, EscEndsADinnerWhoseLockIsHeldForEver) {
  writeTable(table.tablePath, {0, 0, 1, {0}, 0});
  PtySession waiting = seat("symposium-plain", 1);
  PtySession leaving = seat("symposium-plain", 2);
  setLock(table.tablePath, 1, 0);
  const size_t mark = outputMark(waiting);
  typeKeys(waiting, " ");
  EXPECT_TRUE(waitForWindow(waiting, {"[1] Zugriffsversuch"}, kPatience));
  EXPECT_FALSE(waitForOutput(waiting, "Ich", mark, 300)) << "it cannot read the table";
  endSession(waiting);

  typeKeys(leaving, kEsc);
  EXPECT_TRUE(waitForWindow(leaving, closingWindow(2), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 2, 2, {-1, -1}, 2}, kPatience));
  typeKeys(leaving, " ");
  EXPECT_EQ(exitOf(leaving), "exit 1");
}

// With its input at the end, a philosopher at a table of two leaves at its first phase and leaves
// the table as a leaving philosopher does, instead of running through its phases for ever.
TEST_F(Dinner, AtTheEndOfItsInputAPhilosopherLeavesAtItsFirstPhase) {
  writeTable(table.tablePath, {0, 0, 1, {0}, 0});
  Child run = startProgram({programPath("symposium-plain")}, table.workDir, "/dev/null");
  EXPECT_EQ(exitText(waitForExit(run, kPatience)), "exit 1");
  const size_t thinking = run.output.find("ICH DENKE NACH!");
  ASSERT_NE(thinking, std::string::npos) << visible(run.output);
  EXPECT_EQ(run.output.find("ICH", thinking + 1), std::string::npos) << "one phase only";
  EXPECT_NE(run.output.find("[1] Diner beendet!", thinking), std::string::npos)
      << visible(run.output);
  EXPECT_EQ(readFile(table.tablePath), tableText({0, 1, 1, {-1}, 2}));
}

// Ctrl+S is a key like any other: it ends the thinking, and the window's output goes on.
TEST_F(Dinner, CtrlSEndsAPhaseAndStopsNoOutput) {
  writeTable(table.tablePath, {0, 0, 1, {0}, 0});
  PtySession philosopher = seat("symposium-plain", 1);
  typeKeys(philosopher, "\x13");
  EXPECT_TRUE(waitForWindow(philosopher, eatingWindow(1), kPatience));
  typeKeys(philosopher, kEsc);
  EXPECT_TRUE(waitForWindow(philosopher, closingWindow(1), kPatience));
  typeKeys(philosopher, "\x11");  // Ctrl+Q, the closing message's key
  EXPECT_EQ(exitOf(philosopher), "exit 1");
}

// ---- Ctrl+C ----
// In a phase the program waits for keys, and Ctrl+C is one of them: it ends the phase without
// timer and is ignored like the other keys with it. A philosopher that reads no keys (hungry,
// waiting for the forks) is interrupted by it and ends.

struct CtrlCCase {
  const char* program;
  bool endsThePhase;  // else the phase runs by its clock
};

void PrintTo(const CtrlCCase& c, std::ostream* out) {
  *out << c.program;
}

const CtrlCCase kCtrlCCases[] = {
    {"symposium-plain", true},
    {"symposium-starve", true},
    {"symposium-atomic", false},
};

class CtrlC : public DinnerTest, public testing::WithParamInterface<CtrlCCase> {};

// Ctrl+C is a key once the phase waits for keys (just before, it interrupts, as it should).
testing::AssertionResult waitUntilCtrlCIsAKey(PtySession& s) {
  for (int waited = 0; waited < kPatience; waited += 5) {
    if (terminalModes(s).c_cc[VINTR] == _POSIX_VDISABLE) return testing::AssertionSuccess();
    usleep(5000);
  }
  return testing::AssertionFailure() << "Ctrl+C still interrupts in this phase";
}

// Types Ctrl+C in the phase that the window shows and waits for the window of the next one.
void ctrlCInPhase(PtySession& real, const CtrlCCase& c, const std::vector<std::string>& next) {
  EXPECT_TRUE(waitUntilCtrlCIsAKey(real));
  typeKeys(real, "\x03");
  if (!c.endsThePhase) {
    ASSERT_EQ(waitForExit(real, 1000), kStillRunning) << "ignored, not interrupted";
    EXPECT_FALSE(waitForWindow(real, next, 0)) << "the phase keeps its time";
  }
  ASSERT_TRUE(waitForWindow(real, next, 4 * kPatience));
}

TEST_P(CtrlC, IsAKeyInAPhaseAndEndsAPhilosopherWaitingForTheForks) {
  writeTable(table.tablePath, {0, 0, 1, {0}, 0});  // a fake philosopher at seat 0, thinking
  PtySession real = seat(GetParam().program, 1);
  ASSERT_NO_FATAL_FAILURE(ctrlCInPhase(real, GetParam(), eatingWindow(1)));
  ASSERT_NO_FATAL_FAILURE(ctrlCInPhase(real, GetParam(), thinkingWindow(1)));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 0}, 1}, kPatience));

  setSeat(table.tablePath, 0, 2);  // the fake eats: after its thinking the real one waits
  const size_t mark = outputMark(real);
  typeKeys(real, kEnter);
  ASSERT_TRUE(waitForCount(real, "[1] Zugriffsversuch\r", mark, 50, kPatience));
  typeKeys(real, "\x03");
  EXPECT_EQ(exitOf(real), "signal 2");
}

INSTANTIATE_TEST_SUITE_P(Builds, CtrlC, testing::ValuesIn(kCtrlCCases),
                         [](const testing::TestParamInfo<CtrlCCase>& info) {
                           return std::string(info.param.program).substr(10);
                         });

// ---- One philosopher alone ----

TEST_F(Dinner, APhilosopherAloneWhoGrowsHungryEndsTheDinner) {
  PtySession alone = seat("symposium-plain", 0);
  typeKeys(alone, " ");
  ASSERT_TRUE(waitForWindow(alone, lastClosingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 0, {}, -1}, kPatience));
  EXPECT_EQ(waitForExit(alone, 200), kStillRunning) << "it leaves only after a key";
  typeKeys(alone, " ");
  EXPECT_EQ(exitOf(alone), "exit 1");
}

// At the end of the input every key read is Esc, given at once: each program goes on from the
// banner and the seat message, symposium-plain and symposium-starve leave at their first phase,
// symposium-atomic (whose phases run by the clock) after its three seconds of thinking.
TEST_F(Dinner, WithoutKeysEachProgramRunsStraightThroughItsDinnerAlone) {
  for (const char* program : {"symposium-plain", "symposium-starve", "symposium-atomic"}) {
    Child run = startProgram({programPath(program)}, table.workDir, "/dev/null");
    EXPECT_EQ(exitText(waitForExit(run, 4 * kPatience)), "exit 1") << program;
    EXPECT_EQ(run.errors, "") << program;
    const std::vector<std::string> shown = {
        "Beendigung mit <Esc> )",
        "[0] Zugriffsversuch\r",
        "Ich habe den Index 0!\n",
        "[0] ",
        "ICH DENKE NACH!",
        "[0] Philosophen dinieren nie allein!\n[0] Diner beendet!\n\n(weiter mit bel. Taste)\n"};
    size_t at = 0;
    for (const std::string& text : shown) {
      at = run.output.find(text, at);
      ASSERT_NE(at, std::string::npos)
          << program << ": \"" << visible(text) << "\" missing in " << visible(run.output);
    }
    EXPECT_EQ(at + shown.back().size(), run.output.size()) << program << ": the last words";
    EXPECT_EQ(readFile(table.tablePath), tableText({0, 0, 0, {}, -1})) << program;
  }
}

// ---- An extended key without a timer ----

// Its first code ends the thinking phase; its second, waiting in the queue, ends the meal that
// follows at once.
TEST_F(Dinner, AnArrowKeyEndsAThinkingPhaseAndTheMealThatFollows) {
  writeTable(table.tablePath, {0, 0, 1, {0}, 0});  // a fake philosopher at seat 0, thinking
  PtySession philosopher = seat("symposium-plain", 1);
  const size_t mark = outputMark(philosopher);
  typeKeys(philosopher, kArrowUp);
  ASSERT_TRUE(waitForOutput(philosopher, "ICH DENKE NACH!", mark, kPatience));
  EXPECT_TRUE(outputInOrder(
      philosopher, mark,
      {"[1] Ich bin hungrig!", "[1] Ich koennte doch essen!...", "ICH ESSE!", "ICH DENKE NACH!"}));
  EXPECT_TRUE(waitForWindow(philosopher, thinkingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 0}, 1}, kPatience));
  EXPECT_EQ(waitForExit(philosopher, 200), kStillRunning);
}

}  // namespace
