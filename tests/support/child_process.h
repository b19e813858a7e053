// A child without a terminal: a piece of this test run in a forked copy of it (for functions
// that end the process or wait for another one), a built program, or a shell command line. Its
// standard input is a pipe the test types into (or a file), its standard output and error go
// into pipes the test collects; exit status and output are then what the test checks.
//
//   Child child = startChild([&] { accessSema(sema, kKeep); });
//   sendKeys(child, "x");
//   EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 1");
//   EXPECT_EQ(child.output, "...");
//
// A Child owns its process, the leader of a process group of its own: leaving scope (also
// through a failed ASSERT) kills the group if the child still runs, reaps the child and closes
// the pipes. Any number may run at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// How long a test waits for something that should happen at once: generous, because a loaded
// machine with sanitizers can be slow, and a wait ends as soon as its event is there.
constexpr int kPatience = 10000;

// The status code of a piece of test that returned instead of ending the process.
constexpr int kPieceReturned = 86;

constexpr int kStillRunning = -1;  // waitForExit: the child had not ended in time

struct Child {
  pid_t pid = -1;
  int keys = -1;         // write end of the child's standard input
  int keysLeft = -1;     // read end of that pipe, kept to see which keys the child left unread
  int window = -1;       // read end of the child's standard output (its console's window)
  int errorStream = -1;  // read end of the child's standard error
  std::string output;    // what the child printed so far
  std::string errors;    // what it wrote to stderr so far
  int status = kStillRunning;  // the wait status once it ended (WIFEXITED and friends apply)

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

// Forks; the copy's console reads the key pipe and prints into the window pipe, and the copy
// ends with status kPieceReturned should piece return. Nothing buffered in the test's streams
// is written twice.
Child startChild(const std::function<void()>& piece);

// Runs a program (argv[0] is its path) in workDir ("" for the test's own), with the test's
// environment. Its input is the key pipe, or the file at inputPath when one is given.
Child startProgram(const std::vector<std::string>& argv, const std::string& workDir = "",
                   const std::string& inputPath = "");

// Runs a command line through /bin/sh -c, its input at its end already.
Child startCommand(const std::string& commandLine);

// The same, waited for up to timeoutMs: the status and all output are in the Child returned.
Child runCommand(const std::string& commandLine, int timeoutMs = 10 * kPatience);

void sendKeys(Child& child, const std::string& keys);
void closeKeys(Child& child);  // the child's next key read meets the end of its input

// True once the child has printed text (collected into output), false after timeoutMs.
bool waitForOutput(Child& child, const std::string& text, int timeoutMs);

bool isRunning(Child& child);

// The child's wait status once it has ended; kStillRunning if it was still running after
// timeoutMs, in which case it is killed. Collects the rest of its output either way.
int waitForExit(Child& child, int timeoutMs);

// The keys sent that the child did not read. Call after its end.
std::string keysNotTaken(Child& child);

// Kills the child's process group if the child still runs, reaps it, collects its output and
// closes the pipes.
void stopChild(Child& child);

// "exit 1", "signal 15", "still running": a wait status readable in a failing EXPECT_EQ.
std::string exitText(int waitStatus);
