// Code lines with libdw: the stopped philosopher's stack unwound by its call frame information,
// each address turned into the function and line of the program's own source, inlined calls
// included (an optimised build folds enterCS into accessSema, and a reader wants both).
//
// The process is stopped by the lab already (a ptrace stop), so libdw attaches without stopping
// it again and reads its registers and memory through ptrace. Only the program's own file is
// read for debug information: the C library's frames are passed through by their unwinding
// tables alone, and no other debug file is looked for anywhere.
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lab/code_lines.h"

struct CodeReader {
  Dwfl* dwfl = nullptr;
  Dwfl_Module* program = nullptr;  // the philosopher's executable
};

namespace {

// The program's own debug information is in its file; nothing else is searched for.
int findNoSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*,
                            const char*, GElf_Word, char**) {
  return -1;
}

char* noDebugPath = nullptr;

const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, findNoSeparateDebugInfo, nullptr,
                                   &noDebugPath};

// The module of the executable: the one whose file /proc names as the process's exe.
struct ExecutableSearch {
  std::string path;
  Dwfl_Module* found = nullptr;
};

int checkForExecutable(Dwfl_Module* module, void**, const char* name, Dwarf_Addr, void* arg) {
  ExecutableSearch* search = static_cast<ExecutableSearch*>(arg);
  if (name != nullptr && search->path == name) search->found = module;
  return search->found == nullptr ? DWARF_CB_OK : DWARF_CB_ABORT;
}

Dwfl_Module* executableModule(Dwfl* dwfl, pid_t pid) {
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return nullptr;
  ExecutableSearch search;
  search.path.assign(target, static_cast<size_t>(length));
  dwfl_getmodules(dwfl, checkForExecutable, &search, 0);
  return search.found;
}

// ---- Unwinding ----

struct Addresses {
  std::vector<Dwarf_Addr> pcs;  // innermost first; a caller's is its return address less one
};

int collectAddress(Dwfl_Frame* frame, void* arg) {
  Addresses* addresses = static_cast<Addresses*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(frame, &pc, &activation)) return DWARF_CB_ABORT;
  addresses->pcs.push_back(activation ? pc : pc - 1);  // the call, not the instruction after it
  return addresses->pcs.size() < 64 ? DWARF_CB_OK : DWARF_CB_ABORT;
}

// ---- Addresses to source ----

const char* dieName(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  if (dwarf_attr_integrate(die, DW_AT_name, &attribute) == nullptr) return nullptr;
  return dwarf_formstring(&attribute);
}

bool isFunction(Dwarf_Die* die) {
  const int tag = dwarf_tag(die);
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

// Where an inlined call was made: its call file and line, in the function it was inlined into.
void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, CodeFrame* frame) {
  Dwarf_Attribute attribute;
  Dwarf_Word file = 0;
  Dwarf_Word line = 0;
  Dwarf_Files* files = nullptr;
  size_t fileCount = 0;
  if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attribute), &file) != 0 ||
      dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &attribute), &line) != 0 ||
      dwarf_getsrcfiles(cu, &files, &fileCount) != 0 || file >= fileCount)
    return;
  const char* path = dwarf_filesrc(files, file, nullptr, nullptr);
  frame->path = path != nullptr ? path : "";
  frame->line = static_cast<int>(line);
}

// The frames one address stands for: the function the address is in (with the line of the
// address), then each function an inlined call sits in (with the line of that call).
void addFramesAt(Dwfl_Module* module, Dwarf_Addr pc, std::vector<CodeFrame>* frames) {
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = dwfl_module_addrdie(module, pc, &bias);
  Dwfl_Line* line = dwfl_module_getsrc(module, pc);
  if (cu == nullptr || line == nullptr) return;
  CodeFrame frame;
  int lineNumber = 0;
  const char* path = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
  frame.path = path != nullptr ? path : "";
  frame.line = lineNumber;
  // The innermost scope of the address, then its ancestors as the code has them: past an inlined
  // call, the scopes of the function it was inlined into (not those of its own definition).
  Dwarf_Die* innermost = nullptr;
  if (dwarf_getscopes(cu, pc - bias, &innermost) <= 0) {
    free(innermost);
    return;
  }
  Dwarf_Die* scopes = nullptr;
  const int count = dwarf_getscopes_die(&innermost[0], &scopes);
  free(innermost);
  for (int i = 0; i < count; ++i) {
    if (!isFunction(&scopes[i])) continue;
    const char* name = dieName(&scopes[i]);
    frame.function = name != nullptr ? name : "?";
    frames->push_back(frame);
    if (dwarf_tag(&scopes[i]) != DW_TAG_inlined_subroutine) break;
    frame = CodeFrame();
    callSite(cu, &scopes[i], &frame);
  }
  free(scopes);
}

// A frame of the program's own source: not a header of the system's (the standard library's
// templates are inlined into the program too).
bool isOwnSource(const CodeFrame& frame) {
  return !frame.path.empty() && frame.path.compare(0, 5, "/usr/") != 0;
}

// The cycle's loop and main are the same on every step: the chain ends below them.
bool isOutsideTheCycle(const CodeFrame& frame) {
  return frame.function == "dine" || frame.function == "main";
}

}  // namespace

bool codeLinesBuilt(std::string* why) {
  why->clear();
  return true;
}

CodeReader* openCodeReader(pid_t pid, const std::string& program, std::string* why) {
  CodeReader* reader = new CodeReader;
  reader->dwfl = dwfl_begin(&kCallbacks);
  if (reader->dwfl != nullptr && dwfl_linux_proc_report(reader->dwfl, pid) == 0 &&
      dwfl_report_end(reader->dwfl, nullptr, nullptr) == 0 &&
      dwfl_linux_proc_attach(reader->dwfl, pid, true) == 0)
    reader->program = executableModule(reader->dwfl, pid);
  Dwarf_Addr bias = 0;
  if (reader->program != nullptr && dwfl_module_getdwarf(reader->program, &bias) != nullptr)
    return reader;
  *why = reader->program == nullptr
             ? "no code lines: the stack of symposium-" + program + " cannot be read (" +
                   dwfl_errmsg(-1) + ")"
             : "no code lines: symposium-" + program + " has no debug information";
  closeCodeReader(reader);
  return nullptr;
}

void closeCodeReader(CodeReader* reader) {
  if (reader == nullptr) return;
  if (reader->dwfl != nullptr) dwfl_end(reader->dwfl);
  delete reader;
}

std::vector<CodeFrame> readCodeFrames(CodeReader* reader, pid_t pid) {
  std::vector<CodeFrame> frames;
  if (reader == nullptr) return frames;
  Addresses addresses;
  dwfl_getthread_frames(reader->dwfl, pid, collectAddress, &addresses);
  for (Dwarf_Addr pc : addresses.pcs) {
    if (dwfl_addrmodule(reader->dwfl, pc) != reader->program) continue;
    std::vector<CodeFrame> here;
    addFramesAt(reader->program, pc, &here);
    for (const CodeFrame& frame : here) {
      if (isOutsideTheCycle(frame)) return frames;
      if (isOwnSource(frame)) frames.push_back(frame);
    }
  }
  return frames;
}
