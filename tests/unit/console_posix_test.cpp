// The console's output, its window commands, its clock, and the terminal settings of
// startConsole, seen from the other side of a pipe or a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console/console.h"
#include "console_test_support.h"

namespace {

// ---- Output ----

TEST(PrintText, ShowsTheFrameBytesAsBoxDrawingCharactersAndNothingElseChanged) {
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

TEST(WindowCommands, WriteTheirSequencesOnlyToATerminal) {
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
    useConsoleDescriptors(0, 1);
    closeKeyLine(&terminal);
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
// Each case runs startConsole in a child process whose console is the slave side of a fresh
// pseudo-terminal; the test watches the slave's settings and types into the master side.

struct PtyChild {
  pid_t pid = -1;      // the child, in a process group of its own so that it can be stopped
  int master = -1;     // the test's side: typing and the child's output
  int slave = -1;      // the child's console
  termios original{};  // the slave's settings before the child started
};

template <typename Body>
PtyChild startOnPty(const std::string& typedBefore, Body body) {
  PtyChild child;
  if (openpty(&child.master, &child.slave, nullptr, nullptr, nullptr) != 0) return child;
  tcgetattr(child.slave, &child.original);
  typeBytes(child.master, typedBefore);
  child.pid = fork();
  if (child.pid == 0) {
    setpgid(0, 0);
    alarm(20);  // a child that would wait for ever ends here
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT is among the signals tried
    useConsoleDescriptors(child.slave, child.slave);
    exit(body(child.slave));  // exit, not _exit: restoring the terminal at exit is under test
  }
  return child;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios settingsOf(int fd) {
  termios settings{};
  tcgetattr(fd, &settings);
  return settings;
}

// The program's settings: no line editing, no echo, signal keys on; in a key read Ctrl+C is
// no signal (it is the key 3), while Ctrl+Z and Ctrl+\ keep theirs.
bool hasProgramSettings(const termios& settings, bool inKeyRead) {
  const bool ctrlCIsKey = settings.c_cc[VINTR] == _POSIX_VDISABLE;
  return (settings.c_lflag & (ICANON | ECHO | ISIG)) == ISIG && ctrlCIsKey == inKeyRead;
}

// Waits until the child has printed `text` and its terminal shows the program's settings.
bool waitForSettings(const PtyChild& child, const std::string& text, bool inKeyRead) {
  if (readUntil(child.master, text, 5000).find(text) == std::string::npos) return false;
  auto start = std::chrono::steady_clock::now();
  while (!hasProgramSettings(settingsOf(child.slave), inKeyRead)) {
    if (millisSince(start) > 5000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int waitForChild(const PtyChild& child) {
  int status = 0;
  waitpid(child.pid, &status, 0);
  return status;
}

void closeChild(PtyChild* child) {
  closeFd(&child->master);
  closeFd(&child->slave);
}

TEST(StartConsole, KeysAreRawForTheWholeProcessAndTheTerminalComesBackOnExit) {
  // "k" is typed before startConsole: changing the settings must not throw it away.
  PtyChild child = startOnPty("k", [](int console) {
    startConsole();
    startConsole();  // a second call must not take the program's own settings for the original
    int failures = readKey() == 'k' ? 0 : 1;
    const termios outside = settingsOf(console);
    if (!hasProgramSettings(outside, false) || (outside.c_iflag & ICRNL) != 0) failures |= 2;
    printText("ready");
    failures |= readKey() == kKeyCtrlC ? 0 : 4;
    return failures;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(waitForSettings(child, "ready", true));
  const termios during = settingsOf(child.slave);
  EXPECT_EQ(during.c_iflag & ICRNL, 0u);              // Enter gives 13
  EXPECT_EQ(during.c_iflag & IXON, 0u);               // Ctrl+S and Ctrl+Q are keys
  EXPECT_EQ(during.c_oflag, child.original.c_oflag);  // "\n" still returns the carriage
  EXPECT_EQ(during.c_cc[VMIN], 1);
  EXPECT_EQ(during.c_cc[VTIME], 0);
  EXPECT_EQ(during.c_cc[VSUSP], child.original.c_cc[VSUSP]);  // Ctrl+Z still suspends
  typeBytes(child.master, "\x03");
  const int status = waitForChild(child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(sameSettings(settingsOf(child.slave), child.original));
  closeChild(&child);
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
    PtyChild child = startOnPty("", [inKeyRead](int) {
      startConsole();
      printText("ready");
      if (inKeyRead)
        readKey();
      else
        waitTimed(15);
      return 0;
    });
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(waitForSettings(child, "ready", end.inKeyRead));
    kill(child.pid, end.signalNumber);
    const int status = waitForChild(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), end.signalNumber);
    EXPECT_TRUE(sameSettings(settingsOf(child.slave), child.original));
    closeChild(&child);
  }
}

TEST(StartConsole, SuspendRestoresTheTerminalAndResumeSetsTheProgramSettingsAgain) {
  PtyChild child = startOnPty("", [](int) {
    startConsole();
    printText("ready");
    return readKey() == 'x' ? 0 : 1;
  });
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(waitForSettings(child, "ready", true));
  kill(child.pid, SIGTSTP);
  int status = 0;
  waitpid(child.pid, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_TRUE(sameSettings(settingsOf(child.slave), child.original));
  kill(child.pid, SIGCONT);
  EXPECT_TRUE(waitForSettings(child, "", true));  // still in its key read
  typeBytes(child.master, "x");
  status = waitForChild(child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  closeChild(&child);
}

}  // namespace
