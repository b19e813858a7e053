// Code lines in a lab built without libdw: none, and one line that says so.
#include "lab/code_lines.h"

struct CodeReader {};

bool codeLinesBuilt(std::string* why) {
  *why = "no code lines: this lab was built without libdw (elfutils)";
  return false;
}

CodeReader* openCodeReader(pid_t, const std::string&, std::string* why) {
  codeLinesBuilt(why);
  return nullptr;
}

void closeCodeReader(CodeReader*) {}

std::vector<CodeFrame> readCodeFrames(CodeReader*, pid_t) {
  return {};
}
