// Where in its program a philosopher held at a table call is: the function, source file and line
// of the call and of its callers out to the cycle, read from the stopped process's stack with the
// program's own debug information (libdw of elfutils). The lab may be built without libdw: then
// no frames are read, and one line says why.
//
//   CodeReader* reader = openCodeReader(pid, &why);   // once, at the first stop after exec
//   readCodeFrames(reader, pid)                        // {fscanf's caller lockIsOpenTo, enterCS,
//                                                      //  accessSema, hunger}, innermost first
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct CodeFrame {
  std::string function;  // as the source names it: enterCS
  std::string path;      // the source file as the debug information names it
  int line = 0;          // 1-based
};

// False in a lab built without libdw, with the one line that says so in *why ("no code lines:
// ..."): then no step names a code line.
bool codeLinesBuilt(std::string* why);

// One philosopher's program as its debug information describes it; opaque.
struct CodeReader;

// For a philosopher stopped by the lab (ptrace): nullptr with the reason in *why, one line
// beginning "no code lines: ", where no frames can be read (no libdw in this build, a program
// without debug information).
CodeReader* openCodeReader(pid_t pid, const std::string& program, std::string* why);
void closeCodeReader(CodeReader* reader);

// The frames of the program's own source, from the one that made the stopped call out to the
// cycle (the cycle itself and main are left out), innermost first; empty when the stack could
// not be read.
std::vector<CodeFrame> readCodeFrames(CodeReader* reader, pid_t pid);

// "lock.cpp" of "/src/table/lock.cpp".
std::string codeFileName(const CodeFrame& frame);

// " at lock.cpp:41" for the innermost frame, "" without one.
std::string codePlaceWords(const std::vector<CodeFrame>& frames);

// "hunger > accessSema > enterCS > lockIsOpenTo": outermost first.
std::string codeChainWords(const std::vector<CodeFrame>& frames);
