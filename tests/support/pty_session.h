// End-to-end sessions: one program in a pseudo-terminal of 40 columns by 10 lines, as a user
// would run it in a window of its own.
//
//   PtySession s = startInPty(programPath("symposium-plain"), {}, table.workDir);
//   ASSERT_TRUE(waitForText(s, "Beendigung mit <Esc> )", kPatience));
//   typeKeys(s, "\r");
//   EXPECT_EQ(exitText(waitForExit(s, kPatience)), "exit 0");
//
// The program is the leader of its own session and process group, with the terminal as its
// controlling terminal. A reader thread drains the terminal all the time, so the program never
// stalls on a full buffer while a test is busy elsewhere. Ending the session (the destructor)
// kills the program's process group and reaps it: no test leaves a process behind, and nothing
// but what the session started is ever signalled. Any number of sessions may run at once.
//
// A session can also run a piece of this test in a forked copy (startPieceInPty), for the
// console's own functions that set up and restore the terminal.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"  // kPatience, kStillRunning, exitText

constexpr int kWindowColumns = 40;
constexpr int kWindowLines = 10;

// What the programs write to clear the window (home, blank, drop the scrollback) and to size it.
extern const char* const kClearSequence;
extern const char* const kSizeSequence;

// One program in its pseudo-terminal. The fields are for reading; the functions below run it.
struct PtyProgram {
  pid_t pid = -1;               // the program, leader of its own session and process group
  int masterFd = -1;            // the test's side: keys go in, output comes out
  int slaveFd = -1;             // the program's side, kept open so its settings stay readable
  int stopPipe[2] = {-1, -1};   // written once to stop the reader thread
  std::string slavePath;        // /dev/pts/N
  std::string startFailure;     // why the program could not be started; empty when it was
  std::string settingsAtStart;  // the terminal's settings before the program ran, as text
  termios modesAtStart{};       // the same settings as a record
  bool ended = false;           // the program has ended; its zombie is reaped at teardown
  int waitStatus = 0;           // the wait status, once ended

  std::thread reader;                  // drains masterFd into output
  std::mutex outputLock;               // guards output
  std::condition_variable outputGrew;  // signalled whenever output grows
  std::string output;                  // everything the program printed so far
};

// Kills the program's process group, reaps the program, stops the reader, closes the terminal.
void endPtyProgram(PtyProgram* program);

struct PtyProgramEnd {
  void operator()(PtyProgram* program) const { endPtyProgram(program); }
};

// A running session; moving it moves the ownership, ending it (or leaving scope) ends the program.
struct PtySession {
  std::unique_ptr<PtyProgram, PtyProgramEnd> program;
};

// ---- Starting and ending ----

// Starts path with the arguments (argv[0] is the path) in workDir, with the test's environment
// plus extraEnv ("NAME=value", replacing a variable of the same name). Never fails outright: a
// program that could not start makes every wait fail with the reason.
PtySession startInPty(const std::string& path, const std::vector<std::string>& args,
                      const std::string& workDir, const std::vector<std::string>& extraEnv = {});

// Runs piece in a forked copy of this test with the terminal as its standard streams and its
// console, the bytes typedBefore already waiting as input. The copy ends with kPieceReturned
// should piece return. It runs in a process group of its own inside the test's session, not as
// a session leader: the kernel discards a stop signal sent to an orphaned group (which a new
// session's leader is), so only this way does Ctrl+Z's SIGTSTP stop it as in a shell. For the
// same reason the terminal is not its controlling terminal. Start it while no other session of
// the test runs: a forked copy of a process with threads may only rely on what fork keeps.
PtySession startPieceInPty(const std::function<void()>& piece, const std::string& typedBefore = "");

// Ends the session now, as leaving scope would.
void endSession(PtySession& session);

// The path of one of the built programs (symposium-plain, symposium-starve, symposium-atomic).
std::string programPath(const std::string& name);

// ---- Keys and output ----

// Types the bytes as a user would: they arrive on the program's standard input.
void typeKeys(PtySession& session, const std::string& bytes);

// Waits until the output from offset `from` on contains text; the failure shows the output.
testing::AssertionResult waitForText(PtySession& session, const std::string& text, int timeoutMs,
                                     size_t from = 0);

// Everything the program printed so far (ONLCR has turned each "\n" into "\r\n").
std::string outputOf(PtySession& session);

// The output split at every clear sequence: element 0 is what came before the first clear,
// the last one is what the window shows now.
std::vector<std::string> screensOf(PtySession& session);
std::vector<std::string> splitScreens(const std::string& output);

// ---- Ending of the program ----

// Waits until the program has ended and returns its wait status (WIFEXITED and friends apply),
// or kStillRunning after timeoutMs. Once it returns a status, the output is complete.
int waitForExit(PtySession& session, int timeoutMs);

// Waits until the program has been stopped (by SIGTSTP and the like); false after timeoutMs.
bool waitForStop(PtySession& session, int timeoutMs);

// Sends a signal to the program (never to anything else); false when there is no program.
bool sendSignal(PtySession& session, int signal);

// Closes the window's side of the terminal, as a terminal window that is closed does: the
// program's side is hung up (reads find its end, writes fail), and the kernel sends SIGHUP to
// the program if it leads the terminal's session. Its output so far stays readable; nothing
// can be typed afterwards.
bool hangUpTerminal(PtySession& session);

// Gives the terminal another size, as a user resizing the window does: the kernel tells the
// program's process group with SIGWINCH. False when there is no terminal.
bool resizeTerminal(PtySession& session, int columns, int lines);

// ---- The terminal's settings ----

// The pseudo-terminal's settings now, in the form of `stty -g`: readable while the program runs
// and after it has ended.
std::string terminalSettings(PtySession& session);

// The same settings as a termios record, to look at single flags.
termios terminalModes(PtySession& session);

// Bytes with control characters spelled out (\r, \n, \e, \xNN), for failure messages.
std::string visible(const std::string& bytes);
