// symposium-atomic's timed phases: thinking ends by itself after 3 s and eating after 5 s, Enter
// ends a phase early, Esc, Q, q and Page Down end the dinner, every other key is ignored.
// One real philosopher at seat 1 dines with a fake one at seat 0 that always thinks, so it never
// waits for the forks. Times are held against generous bounds: late is fine, early is not.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/dinner_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

class TimedPhases : public DinnerTest {
 protected:
  // Seated and thinking; the thinking phase began about when this returns.
  PtySession seatBesideAThinker() {
    writeTable(table.tablePath, {0, 0, 1, {0}, 0});
    return seat("symposium-atomic", 1);
  }
};

TEST_F(TimedPhases, ThinkingEndsAfterThreeSecondsAndEatingAfterFive) {
  PtySession real = seatBesideAThinker();
  Clock::time_point began = Clock::now();
  size_t mark = outputMark(real);
  ASSERT_TRUE(waitForOutput(real, "[1] Ich bin hungrig!", mark, 4 * kPatience));
  const double thought = secondsSince(began);
  EXPECT_GE(thought, 2.5);
  EXPECT_LE(thought, 8.0);

  ASSERT_TRUE(waitForOutput(real, "ICH ESSE!", mark, kPatience));
  began = Clock::now();
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 2}, 1}, kPatience));
  mark = outputMark(real);
  ASSERT_TRUE(waitForOutput(real, "ICH DENKE NACH!", mark, 4 * kPatience));
  const double ate = secondsSince(began);
  EXPECT_GE(ate, 4.5);
  EXPECT_LE(ate, 10.0);
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 0}, 1}, kPatience));
}

TEST_F(TimedPhases, EnterEndsThinkingAndEatingEarly) {
  PtySession real = seatBesideAThinker();
  Clock::time_point began = Clock::now();
  size_t mark = outputMark(real);
  typeKeys(real, kEnter);
  ASSERT_TRUE(waitForOutput(real, "[1] Ich bin hungrig!", mark, kPatience));
  EXPECT_LT(secondsSince(began), 2.0) << "thinking lasts 3 s unless Enter ends it";

  ASSERT_TRUE(waitForOutput(real, "ICH ESSE!", mark, kPatience));
  began = Clock::now();
  mark = outputMark(real);
  typeKeys(real, kEnter);
  ASSERT_TRUE(waitForOutput(real, "ICH DENKE NACH!", mark, kPatience));
  EXPECT_LT(secondsSince(began), 3.0) << "eating lasts 5 s unless Enter ends it";
}

TEST_F(TimedPhases, OtherKeysAreIgnoredAndThePhasesKeepTheirTime) {
  PtySession real = seatBesideAThinker();
  Clock::time_point began = Clock::now();
  size_t mark = outputMark(real);
  typeKeys(real, std::string("x 1\t") + kArrowUp + "\x1bOP");  // F1 too
  ASSERT_TRUE(waitForOutput(real, "[1] Ich bin hungrig!", mark, 4 * kPatience));
  EXPECT_GE(secondsSince(began), 2.5);

  ASSERT_TRUE(waitForOutput(real, "ICH ESSE!", mark, kPatience));
  began = Clock::now();
  mark = outputMark(real);
  typeKeys(real, std::string("a") + kArrowUp + "Z");
  ASSERT_TRUE(waitForOutput(real, "ICH DENKE NACH!", mark, 4 * kPatience));
  EXPECT_GE(secondsSince(began), 4.5);
  EXPECT_EQ(countInOutput(real, "Diner beendet!", 0), 0u);
}

// ---- In the background ----

// The one child of an interactive shell: the job it runs.
pid_t jobOf(PtySession& shell) {
  const std::string shellPid = std::to_string(shell.program->pid);
  std::ifstream children("/proc/" + shellPid + "/task/" + shellPid + "/children");
  pid_t job = -1;
  children >> job;
  return job;
}

// Stopped with Ctrl+Z and sent on with bg, a timed philosopher goes on thinking and eating by
// the clock: a change of the terminal's settings from the background would stop it for good.
TEST_F(TimedPhases, SentToTheBackgroundItGoesOnByTheClock) {
  writeTable(table.tablePath, {0, 0, 1, {0}, 0});
  PtySession shell =
      startInPty("/bin/bash", {"--norc", "--noprofile", "-i"}, table.workDir, {"PS1=$ "});
  typeKeys(shell, programPath("symposium-atomic") + "\r");
  ASSERT_TRUE(waitForText(shell, "Beendigung mit <Esc> )", kPatience));
  typeKeys(shell, " ");
  ASSERT_TRUE(waitForText(shell, "Ich habe den Index 1!", kPatience));
  const pid_t philosopher = jobOf(shell);
  ASSERT_GT(philosopher, 0);
  struct EndsWithTheTest {
    pid_t pid;
    ~EndsWithTheTest() { kill(pid, SIGKILL); }  // a job of its own: the shell's end spares it
  } job{philosopher};
  typeKeys(shell, " ");
  ASSERT_TRUE(waitForText(shell, "ICH DENKE NACH!", kPatience));
  typeKeys(shell, "\x1a");
  ASSERT_TRUE(waitForText(shell, "Stopped", kPatience));
  typeKeys(shell, "bg\r");
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 2}, 1}, 4 * kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 0}, 1}, 4 * kPatience))
      << "the meal never ended";
}

// ---- Keys that end the dinner ----

struct EndingKey {
  const char* name;
  std::string bytes;
  bool whileEating;  // else while thinking
};

void PrintTo(const EndingKey& key, std::ostream* out) {
  *out << key.name;
}

// clang-format off
const EndingKey kEndingKeys[] = {
    {"EscThinking",      kEsc,      false},
    {"UpperQThinking",   "Q",       false},
    {"LowerQThinking",   "q",       false},
    {"PageDownThinking", kPageDown, false},
    {"EscEating",        kEsc,      true},
    {"LowerQEating",     "q",       true},
};
// clang-format on

class EndingTheDinner : public TimedPhases, public testing::WithParamInterface<EndingKey> {};

TEST_P(EndingTheDinner, LeavesTheTableAtOnce) {
  PtySession real = seatBesideAThinker();
  if (GetParam().whileEating) {
    size_t mark = outputMark(real);
    typeKeys(real, kEnter);
    ASSERT_TRUE(waitForOutput(real, "ICH ESSE!", mark, kPatience));
  }
  typeKeys(real, GetParam().bytes);
  EXPECT_TRUE(
      waitForWindow(real, {"[1] Diner beendet!", "", "(weiter mit bel. Taste)"}, kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 1, {-1}, 2}, kPatience));
  typeKeys(real, " ");
  EXPECT_EQ(exitOf(real), "exit 1");
}

INSTANTIATE_TEST_SUITE_P(Keys, EndingTheDinner, testing::ValuesIn(kEndingKeys),
                         [](const testing::TestParamInfo<EndingKey>& info) {
                           return info.param.name;
                         });

}  // namespace
