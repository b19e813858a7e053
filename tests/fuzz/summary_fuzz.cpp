// Fuzz target: the stress summary of a run folder made of the input.
//
// The first byte picks how the summary is asked for (bit 0: as JSON, bit 1: with its plots);
// the rest is split at its zero bytes into the folder's files, in this order, any of them
// missing when the input ends before it:
//   run.txt, logs/events.log, logs/table.log, logs/lock.log, dat/Sema.txt, logs/watch-table.log
// The summary reads them all as symposium-stress summary does, prints to a stdout that goes
// nowhere and writes its plots into the folder. Beyond crashes and sanitizer reports (an
// overflow of times, a seat out of range), nothing is checked: a crafted folder may say anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_folder.h"
#include "posix/files.h"
#include "stress/stress.h"

namespace {

std::string folder;  // the run folder, made once

const char* const kFiles[] = {"/run.txt",       "/logs/events.log", "/logs/table.log",
                              "/logs/lock.log", "/dat/Sema.txt",    "/logs/watch-table.log"};

void removeFolder() {
  removeFolderTree(folder);
}

void writeOrRemove(const std::string& path, const uint8_t* data, size_t size, bool present) {
  if (!present) {
    unlink(path.c_str());
    return;
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = makeScratchFolder();
  if (folder.empty()) abort();
  for (const char* sub : {"/logs", "/dat", "/plots"})
    if (mkdir((folder + sub).c_str(), 0700) != 0) abort();
  atexit(removeFolder);
  // The summary prints what it found; the fuzzer's own report goes to stderr.
  const int nowhere = open("/dev/null", O_WRONLY);
  if (nowhere < 0 || dup2(nowhere, 1) < 0) abort();
  close(nowhere);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool json = (data[0] & 1) != 0;
  const bool plots = (data[0] & 2) != 0;
  size_t at = 1;
  for (const char* file : kFiles) {
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    writeOrRemove(folder + file, data + at, end - at, at <= size);
    at = end + 1;
  }
  printSummary(folder, json, plots ? folder + "/plots" : "");
  fflush(stdout);
  return 0;
}
