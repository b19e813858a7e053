// Fuzz target: one philosopher of one build on a table file made of the input.
//
// The first byte of the input picks what the philosopher does, the rest is the table file:
//   bits 0-1  0 or 3: takes a seat as a newcomer, changes its status, ends the dinner
//             1: is seated already, changes its status, ends the dinner
//             2: is seated already and ends the dinner at once
//   bits 2-4  the seat of a seated philosopher (modulo five)
//   bits 5-6  the status it changes to (thinking, hungry, eating; 3 is thinking)
//   bit 7     0: the rest is the table file as it is
//             1: the rest is made into well-formed lines, five bytes each: the kind (lock,
//                holder, count, dinner state, or seat line 0 to 9) and the value, four bytes
// The philosopher runs the program's own code: takeSeat, accessSema, endDinner. Where that code
// ends the process, exit is caught (the target is linked with --wrap=exit) and the run is over.
//
// Beyond crashes and sanitizer reports, one property is checked: a table file of well-formed
// lines (any of the five kinds, in any order, any value the field holds) is still whole lines of
// 61 bytes ending in CR LF afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "fuzz/scratch_folder.h"
#include "fuzz/table_lines_check.h"
#include "philosopher/philosopher.h"
#include "table/sema.h"
#include "table/table_lines.h"

namespace {

struct Harness {
  std::string root;  // the target's own folder: dat/ for the table, work/ as working directory
  std::string tablePath;
  int startDir;     // the working directory libFuzzer reads and writes its files in
  bool wellFormed;  // the table file of this run was made of well-formed lines
  int nothing;      // /dev/null: every key read meets the end of the input, the window goes there
  bool inRun;       // exit ends the run, not the process
  jmp_buf runEnded;
};

Harness harness;

void removeFolder() {
  unlink(harness.tablePath.c_str());
  rmdir((harness.root + "/dat").c_str());
  rmdir((harness.root + "/work").c_str());
  rmdir(harness.root.c_str());
}

void writeTable(const std::string& bytes) {
  FILE* table = fopen(harness.tablePath.c_str(), "wb");
  if (table == nullptr) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), table) != bytes.size()) abort();
  fclose(table);
}

// Well-formed lines from groups of five bytes, by the writers of the table lines: a value the
// field cannot hold (below -999999999) is brought into it, never cut by the writer.
std::string wellFormedLines(const uint8_t* bytes, size_t size) {
  std::string lines;
  char* text = nullptr;
  size_t length = 0;
  FILE* table = open_memstream(&text, &length);
  if (table == nullptr) abort();
  for (size_t at = 0; at + 5 <= size; at += 5) {
    uint32_t raw = 0;
    memcpy(&raw, bytes + at + 1, sizeof raw);
    int32_t value = static_cast<int32_t>(raw);
    if (value < -999999999) value %= 1000000000;
    switch (bytes[at] % 14) {
      case 0:
        writeBlockLine(table, value);
        break;
      case 1:
        writeActIdLine(table, value);
        break;
      case 2:
        writeCountLine(table, value);
        break;
      case 3:
        writeClosedLine(table, value);
        break;
      default:
        writeSeatLine(table, value, bytes[at] % 14 - 4);
        break;
    }
  }
  fclose(table);
  lines.assign(text, length);
  free(text);
  return lines;
}

std::string readTable() {
  std::string bytes;
  FILE* table = fopen(harness.tablePath.c_str(), "rb");
  if (table == nullptr) return bytes;  // none left: no lines to break
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, table)) > 0) bytes.append(buffer, got);
  fclose(table);
  return bytes;
}

// Whether the lock lines would keep a process with this seat waiting for ever, read the way the
// lock reads them: the harness has no other process that would release the lock.
bool lockKeepsOut(FILE* table, int32_t myIdx) {
  rewindTable(table);
  int blockCS = 0;
  int actId = 0;
  if (fscanf(table, "%d", &blockCS) != 1 || !skipLine(table)) return false;
  if (fscanf(table, "%d", &actId) != 1) return false;
  return blockCS == kLocked && actId != myIdx && actId != -1;
}

// The seat a seated philosopher can take on this table without waiting for ever: its own, or the
// seat that holds the lock (the lock is then still its own from an earlier access). -1: none.
int32_t seatThatGetsIn(FILE* table, int32_t wanted) {
  if (!lockKeepsOut(table, wanted)) return wanted;
  rewindTable(table);
  int ignored = 0;
  int actId = 0;
  if (fscanf(table, "%d", &ignored) != 1 || !skipLine(table) || fscanf(table, "%d", &actId) != 1) {
    return -1;
  }
  return actId >= 0 && actId < kMaxSeats ? actId : -1;
}

// After each step, not only at the end: the ending rewrites the whole table, which would hide
// what a step before it broke.
void checkWholeLines() {
  if (!harness.wellFormed || isMadeOfWholeLines(readTable())) return;
  fprintf(stderr, "a table of well-formed lines is no longer whole lines of %d bytes\n",
          kLineBytes);
  abort();
}

void changeStatus(SemaRecord& sema, int32_t status) {
  accessSema(sema, kKeep);
  sema.phHung[sema.myIdx] = status;
  accessSema(sema, kWrite);
}

// One philosopher's run; returns when it is over or when the table would keep it waiting.
void runPhilosopher(uint8_t choice) {
  SemaRecord& sema = getSema();
  const int scenario = choice & 3;
  const int32_t seat = ((choice >> 2) & 7) % kMaxSeats;
  const int32_t status = ((choice >> 5) & 3) % 3;
  if (scenario == 0 || scenario == 3) {
    FILE* table = openTableFile(kTablePath, "rb");
    const bool waits = table != nullptr && lockKeepsOut(table, -1);
    if (table != nullptr) fclose(table);
    if (waits) return;
    takeSeat();
    checkWholeLines();
  } else {
    sema.semaFile = openTableFile(kTablePath, "r+b");
    if (sema.semaFile == nullptr) return;
    sema.myIdx = seatThatGetsIn(sema.semaFile, seat);
    if (sema.myIdx < 0) return;
    sema.closed = kOpen;
    for (int other = 0; other < kMaxSeats; ++other) sema.phHung[other] = kNoPhilosopher;
    accessSema(sema, kRead);  // what a seated philosopher knows of the table
    checkWholeLines();
  }
  if (scenario != 2) {
    changeStatus(sema, status);
    checkWholeLines();
  }
  endDinner();
}

}  // namespace

// exit inside a run ends the run; anywhere else (libFuzzer's own end) it ends the process.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (harness.inRun) longjmp(harness.runEnded, 1);
  __real_exit(status);
}

namespace {

// A crash inside a run happens in work/: unless told otherwise, libFuzzer writes the input that
// crashed where it was started, not there.
void keepArtifactsInStartDir(int* argc, char*** argv) {
  for (int at = 1; at < *argc; ++at) {
    if (strncmp((*argv)[at], "-artifact_prefix=", 17) == 0) return;
  }
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) abort();
  static std::string prefix = std::string("-artifact_prefix=") + here + "/";
  static char** arguments = new char*[*argc + 2];
  for (int at = 0; at < *argc; ++at) arguments[at] = (*argv)[at];
  arguments[*argc] = &prefix[0];
  arguments[*argc + 1] = nullptr;
  *argc += 1;
  *argv = arguments;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  keepArtifactsInStartDir(argc, argv);
  harness.root = makeScratchFolder();
  if (harness.root.empty()) abort();
  harness.tablePath = harness.root + "/dat/Sema.txt";
  if (mkdir((harness.root + "/dat").c_str(), 0700) != 0 ||
      mkdir((harness.root + "/work").c_str(), 0700) != 0) {
    abort();
  }
  atexit(removeFolder);
  harness.startDir = open(".", O_RDONLY | O_DIRECTORY);
  if (harness.startDir < 0) abort();
  harness.nothing = open("/dev/null", O_RDWR);
  if (harness.nothing < 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string table = (data[0] & 0x80) != 0 ? wellFormedLines(data + 1, size - 1)
                                                  : std::string(data + 1, data + size);
  writeTable(table);
  harness.wellFormed = isMadeOfWellFormedLines(table);

  SemaRecord& sema = getSema();
  sema = SemaRecord{};
  sema.myIdx = -1;
  useConsoleDescriptors(harness.nothing, harness.nothing);  // and forgets any key of a run before
  if (chdir((harness.root + "/work").c_str()) != 0) abort();
  if (setjmp(harness.runEnded) == 0) {
    harness.inRun = true;
    runPhilosopher(data[0]);
  }
  harness.inRun = false;
  if (fchdir(harness.startDir) != 0) abort();
  if (sema.semaFile != nullptr) fclose(sema.semaFile);
  sema.semaFile = nullptr;

  checkWholeLines();  // what the ending, or the end of a run by exit, left
  return 0;
}
