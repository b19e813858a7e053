// showBox and waitTimed, driven through pipes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "console/console.h"
#include "support/console_fixture.h"

namespace {

using ShowBox = ConsoleTest;
using WaitTimed = ConsoleTest;

using Clock = std::chrono::steady_clock;

// ---- showBox ----

// The frame bytes as the window receives them.
const std::string kBar = "\u2550", kTopRight = "\u2557", kSide = "\u2551", kBottomLeft = "\u255A",
                  kBottomRight = "\u255D";

TEST_F(ShowBox, FramesTheTextBehindTheFourCharacterPrefix) {
  struct Case {
    const char* text;
    std::string shown;
  };
  // The box lines up under the four characters already printed: with the 9 letters of "ICH ESSE!"
  // the top bar fills columns 4 to 12 and its corner lands in column 13, below which the side and
  // the bottom corner follow. The bottom bar is 11 long because it also spans the space on each
  // side of the text.
  const Case cases[] = {
      {"ICH ESSE!", "[2] " + repeated(kBar, 9) + kTopRight + "\n\r" +  //
                        " " + kSide + " ICH ESSE! " + kSide + " \n" +  //
                        " " + kBottomLeft + repeated(kBar, 11) + kBottomRight + "\n\r"},
      {"", "[2] " + kTopRight + "\n\r" +             //
               " " + kSide + "  " + kSide + " \n" +  //
               " " + kBottomLeft + kBar + kBar + kBottomRight + "\n\r"},
  };
  for (const Case& box : cases) {
    SCOPED_TRACE(box.text);
    int result = 0;
    // The prefix and the box go into one capture, since the top line is only right when it
    // continues the prefix; the return value leaves through the reference, as the capture returns
    // bytes alone.
    std::string shown = capturedOutput([&] {
      printText("[2] ");
      result = showBox(box.text);
    });
    EXPECT_EQ(shown, box.shown);
    EXPECT_EQ(result, 1);
  }
}

// ---- waitTimed ----

struct WaitCase {
  const char* name;
  // Zero or less must end at once and leave typed keys unread. -3294967 seconds is -3294967000 ms,
  // which wraps in 32 bits to 1000000296, a wait of more than eleven days; the 500 ms bound would
  // catch that.
  int seconds;
  std::string typedBefore;  // keys waiting when the wait begins
  // 1 when the time runs out or Enter cuts it short, 0 when one of the leaving keys does.
  int result;
  // Set slightly below the nominal time, 45 for the 50 ms pause after a lone ESC and 990 for a
  // full second, so that rounding down to whole milliseconds does not fail a case.
  int64_t atLeastMillis;  // how long the wait takes
  int64_t underMillis;
  int nextCode;  // what a read gives after the wait: the keys it did not take, then Esc at the end
};

// Esc: a lone ESC is Esc once 50 ms have passed without a further byte.
const WaitCase kWaitCases[] = {
    {"no time", 0, "q", 1, 0, 500, 'q'},
    {"negative time", -3, "q", 1, 0, 500, 'q'},
    {"a negative time whose milliseconds wrap", -3294967, "", 1, 0, 500, kKeyEsc},
    {"Enter", 1, "\r", 1, 0, 500, kKeyEsc},
    {"Esc", 1, "\x1b", 0, 45, 500, kKeyEsc},
    {"Q", 1, "Q", 0, 0, 500, kKeyEsc},
    {"q", 1, "q", 0, 0, 500, kKeyEsc},
    {"Page Down", 1, "\x1b[6~", 0, 0, 500, kKeyEsc},
    {"Alt+F10", 1, "\x1b[21;3~", 0, 0, 500, kKeyEsc},
    {"keys it ignores", 1, " 7x\x1b[A\x1b[15~\x1b[Z\x1b[1;3P\x03", 1, 990, 1900, kKeyEsc},
    {"ignored keys, then q", 1, "a\x1b[B q", 0, 0, 500, kKeyEsc},
    {"ignored keys, then Enter", 1, "a\x1b[11~\r", 1, 0, 500, kKeyEsc},
    {"the key after the deciding one waits", 1, "Qz", 0, 0, 500, 'z'},
};

TEST_F(WaitTimed, JudgesTheKeysTypedBeforeTheCall) {
  for (const WaitCase& wait : kWaitCases) {
    SCOPED_TRACE(wait.name);
    KeyLine line = openKeyPipe();
    useConsoleDescriptors(line.consoleFd, 1);
    typeBytes(line.typingFd, wait.typedBefore);
    auto start = Clock::now();
    EXPECT_EQ(waitTimed(wait.seconds), wait.result);
    int64_t took = millisSince(start);
    EXPECT_GE(took, wait.atLeastMillis);
    EXPECT_LT(took, wait.underMillis);
    // Must come before the read below: bytes still in the pipe stay readable, and after them the
    // read meets the end of input and gives Esc instead of blocking.
    closeFd(&line.typingFd);
    EXPECT_EQ(readKey(), wait.nextCode);
    closeKeyLine(&line);
  }
}

TEST_F(WaitTimed, JudgesAKeyTypedDuringTheWait) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  // The x and the arrow key must not end the wait, the q behind them must. The keys come after 200
  // ms, so a result before 150 ms would mean the wait never waited, and one near 2000 ms that it
  // missed the q.
  std::thread typist([&line] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    typeBytes(line.typingFd, "x\x1b[Aq");
  });
  auto start = Clock::now();
  EXPECT_EQ(waitTimed(2), 0);
  EXPECT_GE(millisSince(start), 150);
  EXPECT_LT(millisSince(start), 1900);
  // The thread uses line by reference and a joinable thread may not be destroyed, so the checks
  // above are EXPECTs, which let control reach this join.
  typist.join();
}

TEST_F(WaitTimed, RunsToItsDeadlineWhenTheInputHasEnded) {
  KeyLine line = openKeyPipe();
  // With no writer left, reads report the end of input at once. readKey turns that into Esc, but
  // the wait must not take it for a leaving key: it still lasts its full second and returns 1.
  closeFd(&line.typingFd);
  useConsoleDescriptors(line.consoleFd, 1);
  auto start = Clock::now();
  EXPECT_EQ(waitTimed(1), 1);
  EXPECT_GE(millisSince(start), 990);
  EXPECT_LT(millisSince(start), 1900);
}

}  // namespace
