// Running a piece of a test in a forked child, for the functions that end the process or wait
// for another one. The child's console reads its keys from a pipe the test writes and prints
// into a pipe the test reads; its error stream is caught as well. Exit status and output are
// then what the test checks.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// The status of a child whose piece of test returned instead of ending the process.
constexpr int kPieceReturned = 86;

struct Child {
  pid_t pid = -1;
  int keys = -1;         // write end of the child's key input
  int keysLeft = -1;     // read end of that pipe, kept to see which keys the child left unread
  int window = -1;       // read end of what the child's console printed
  int errorStream = -1;  // read end of the child's stderr
  std::string shown;     // what the child printed so far
  std::string errors;    // what it wrote to stderr so far
  int status = -1;       // exit status once it ended: its code, or 128 + signal
};

// Forks; the child runs piece and ends with kPieceReturned should piece return.
Child startChild(const std::function<void()>& piece);

void sendKeys(Child& child, const std::string& keys);
void closeKeys(Child& child);  // the child's next key read meets the end of its input

// True once the child has printed text (collected into shown), false after timeoutMs.
bool waitForOutput(Child& child, const std::string& text, int timeoutMs);

bool isRunning(Child& child);

// The child's exit status once it has ended; -1 if it was still running after timeoutMs, in
// which case it is killed. Collects the rest of its output either way.
int waitForExit(Child& child, int timeoutMs);

// The keys sent that the child did not read. Call after its end.
std::string keysNotTaken(Child& child);

// Kills the child if it still runs, and closes the pipes.
void stopChild(Child& child);

// Runs statement in this process with the console printing into a pipe; returns the bytes.
std::string capturedOutput(const std::function<void()>& statement);
