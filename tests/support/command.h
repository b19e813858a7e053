// Running a command through the shell from a test, and what it wrote.
#pragma once

#include <cstdio>
#include <string>

struct CommandResult {
  int status;          // the wait status, as pclose gives it
  std::string output;  // standard output; standard error goes where the test's own goes
};

CommandResult runCommand(const std::string& command);

// The exit code of a command that exited, -1 for one that a signal ended.
int exitCode(const CommandResult& result);

// Everything a pipe gives up to its end.
std::string readToEnd(FILE* pipe);
