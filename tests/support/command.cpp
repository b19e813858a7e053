/*
 * Runs a shell command through popen, gathers its whole standard output and decodes its wait
 * status.
 */
#include "support/command.h"

#include <sys/wait.h>

CommandResult runCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return CommandResult{-1, ""};
  // Read before pclose, which closes the stream and waits for the command.
  std::string output = readToEnd(pipe);
  return CommandResult{pclose(pipe), output};
}

int exitCode(const CommandResult& result) {
  return result.status != -1 && WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
}

std::string readToEnd(FILE* pipe) {
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  return text;
}
