// The console's output, its window commands, its clock, and the terminal settings of
// startConsole, seen from the other side of a pipe or a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console/console.h"
#include "support/console_fixture.h"
#include "support/pty_session.h"

namespace {

using PrintText = ConsoleTest;
using WindowCommands = ConsoleTest;

// ---- Output ----

TEST_F(PrintText, ShowsTheFrameBytesAsBoxDrawingCharactersAndNothingElseChanged) {
  struct Case {
    const char* name;
    std::string printed;
    std::string shown;
  };
  const Case cases[] = {
      {"the five frame bytes", "\xCD\xBB\xBA\xC8\xBC", "\u2550\u2557\u2551\u255A\u255D"},
      {"other high bytes and control bytes", "\x80\xB0\xC9\xFF\r\n\t\x1b",
       "\x80\xB0\xC9\xFF\r\n\t\x1b"},
      {"a long text", std::string(9000, '\xCD') + "x", repeated("\u2550", 9000) + "x"},
  };
  for (const Case& text : cases) {
    SCOPED_TRACE(text.name);
    int result = 0;
    EXPECT_EQ(capturedOutput([&] { result = printText("%s", text.printed.c_str()); }), text.shown);
    EXPECT_EQ(result, static_cast<int>(text.printed.size()));
  }
  EXPECT_EQ(capturedOutput([] { printText("[%d] %s\n", 3, "Ich bin hungrig!"); }),
            "[3] Ich bin hungrig!\n");
}

// ---- Window commands ----

TEST_F(WindowCommands, WriteTheirSequencesOnlyToATerminal) {
  struct Case {
    const char* name;
    void (*command)();
    std::string onTerminal;
  };
  const Case cases[] = {
      {"clear", clearWindow, "\x1b[H\x1b[2J\x1b[3J"},
      {"size", sizeWindow, "\x1b[8;10;40t"},
  };
  for (const Case& command : cases) {
    SCOPED_TRACE(command.name);
    EXPECT_EQ(capturedOutput(command.command), "");
    KeyLine terminal = openKeyTerminal();  // the window is the slave side, read at the master
    useConsoleDescriptors(0, terminal.consoleFd);
    command.command();
    EXPECT_EQ(readUntil(terminal.typingFd, command.onTerminal, 3000), command.onTerminal);
  }
}

// ---- Clock ----

TEST(Clock, CountsMillisecondsForward) {
  const int32_t before = clockMillis();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int32_t after = clockMillis();
  EXPECT_GE(before, 0);
  EXPECT_GE(after - before, 195);
  EXPECT_LT(after - before, 3000);
}

// ---- Terminal settings ----
// Each case runs startConsole in a forked copy of the test whose console is a fresh
// pseudo-terminal; the test watches the terminal's settings and types into it.

termios settingsOf(int fd) {
  termios settings{};
  tcgetattr(fd, &settings);
  return settings;
}

// The program's settings: no line editing, no echo, signal keys on; in a key read or a timed
// wait Ctrl+C is no signal (it is the key 3), while Ctrl+Z and Ctrl+\ keep theirs.
bool hasProgramSettings(const termios& settings, bool waitingForKeys) {
  const bool ctrlCIsKey = settings.c_cc[VINTR] == _POSIX_VDISABLE;
  return (settings.c_lflag & (ICANON | ECHO | ISIG)) == ISIG && ctrlCIsKey == waitingForKeys;
}

// Waits until the piece has printed `text` and its terminal shows the program's settings.
bool waitForSettings(PtySession& piece, const std::string& text, bool waitingForKeys) {
  if (!waitForText(piece, text, kPatience)) return false;
  auto start = std::chrono::steady_clock::now();
  while (!hasProgramSettings(terminalModes(piece), waitingForKeys)) {
    if (millisSince(start) > kPatience) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The settings the terminal had before the piece started.
std::string original(PtySession& piece) {
  return piece.program->settingsAtStart;
}

TEST(StartConsole, KeysAreRawForTheWholeProcessAndTheTerminalComesBackOnExit) {
  // "k" is typed before startConsole: changing the settings must not throw it away.
  PtySession piece = startPieceInPty(
      [] {
        startConsole();
        startConsole();  // a second call must not take the program's own settings for the original
        int failures = readKey() == 'k' ? 0 : 1;
        const termios outside = settingsOf(0);
        if (!hasProgramSettings(outside, false) || (outside.c_iflag & ICRNL) != 0) failures |= 2;
        printText("ready");
        failures |= readKey() == kKeyCtrlC ? 0 : 4;
        exit(failures);  // exit, not _exit: restoring the terminal at exit is under test
      },
      "k");
  const termios before = piece.program->modesAtStart;
  ASSERT_TRUE(waitForSettings(piece, "ready", true));
  const termios during = terminalModes(piece);
  EXPECT_EQ(during.c_iflag & ICRNL, 0u);      // Enter gives 13
  EXPECT_EQ(during.c_iflag & IXON, 0u);       // Ctrl+S and Ctrl+Q are keys
  EXPECT_EQ(during.c_oflag, before.c_oflag);  // "\n" still returns the carriage
  EXPECT_EQ(during.c_cc[VMIN], 1);
  EXPECT_EQ(during.c_cc[VTIME], 0);
  EXPECT_EQ(during.c_cc[VSUSP], before.c_cc[VSUSP]);  // Ctrl+Z still suspends
  typeKeys(piece, "\x03");
  EXPECT_EQ(exitText(waitForExit(piece, kPatience)), "exit 0");
  EXPECT_EQ(terminalSettings(piece), original(piece));
}

TEST(StartConsole, TheTerminalComesBackWhenASignalEndsTheProcess) {
  struct Case {
    int signalNumber;
    bool inKeyRead;  // during a blocking key read, else during a timed wait
  };
  const Case cases[] = {
      {SIGTERM, true}, {SIGTERM, false}, {SIGINT, true}, {SIGHUP, true}, {SIGQUIT, false},
  };
  for (const Case& end : cases) {
    SCOPED_TRACE(strsignal(end.signalNumber));
    SCOPED_TRACE(end.inKeyRead ? "in a key read" : "in a timed wait");
    const bool inKeyRead = end.inKeyRead;
    PtySession piece = startPieceInPty([inKeyRead] {
      startConsole();
      printText("ready");
      if (inKeyRead)
        readKey();
      else
        waitTimed(15);
      exit(0);
    });
    ASSERT_TRUE(waitForSettings(piece, "ready", true));  // both wait for keys: Ctrl+C is one
    sendSignal(piece, end.signalNumber);
    EXPECT_EQ(exitText(waitForExit(piece, kPatience)),
              "signal " + std::to_string(end.signalNumber));
    EXPECT_EQ(terminalSettings(piece), original(piece));
  }
}

TEST(StartConsole, SuspendRestoresTheTerminalAndResumeSetsTheProgramSettingsAgain) {
  PtySession piece = startPieceInPty([] {
    startConsole();
    printText("ready");
    exit(readKey() == 'x' ? 0 : 1);
  });
  ASSERT_TRUE(waitForSettings(piece, "ready", true));
  sendSignal(piece, SIGTSTP);
  ASSERT_TRUE(waitForStop(piece, kPatience));
  EXPECT_EQ(terminalSettings(piece), original(piece));
  sendSignal(piece, SIGCONT);
  EXPECT_TRUE(waitForSettings(piece, "", true));  // still in its key read
  typeKeys(piece, "x");
  EXPECT_EQ(exitText(waitForExit(piece, kPatience)), "exit 0");
}

}  // namespace
