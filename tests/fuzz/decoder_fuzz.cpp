// Fuzz target: the input is a table file, read by the watch as it reads one during a dinner.
//
// The vocabulary decodes it, the watch finds its problems and composes its frame, fitted to a
// window of 40 x 10. Beyond crashes, sanitizer reports and inputs that take too long (a loop
// bounded by a count from the file, not by what is shown), three properties are checked:
//   - the frame is printable ASCII only, whatever bytes the file holds;
//   - fitted, it is no wider and no taller than the window;
//   - the state record of the file, read back, gives every line the number the file gave it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "table/table_file.h"
#include "watch/watch.h"

namespace {

std::string folder;
std::string tablePath;

void removeFolder() {
  unlink(tablePath.c_str());
  rmdir(folder.c_str());
}

[[noreturn]] void broken(const char* what, const std::string& text) {
  fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
  abort();
}

void checkFrame(const std::vector<FrameLine>& frame) {
  for (const FrameLine& line : frame) {
    for (char c : line.text) {
      if (c < 0x20 || c > 0x7e)
        broken("a byte that is not printable ASCII in the frame", line.text);
    }
  }
  std::vector<FrameLine> fitted = frame;
  fitToWindow(fitted, 40, 10);
  if (fitted.size() > 10) broken("a fitted frame taller than its window", fitted.back().text);
  for (const FrameLine& line : fitted) {
    if (line.text.size() > 40) broken("a fitted line wider than its window", line.text);
  }
}

bool sameLine(const TableLine& fromFile, const TableLine& fromRecord) {
  if (fromFile.present != fromRecord.present || fromFile.readable != fromRecord.readable)
    return false;
  return !fromFile.readable || fromFile.value == fromRecord.value;
}

void checkRecord(const TableFile& file, const std::string& bytes) {
  char* text = nullptr;
  size_t length = 0;
  FILE* record = open_memstream(&text, &length);
  if (record == nullptr) abort();
  writeTableState(record, 1, bytes.data(), bytes.size(), true);
  fclose(record);
  const std::string state(text, length);
  free(text);
  long long ms = 0;
  long size = 0;
  TableFile fromRecord{};
  if (!readTableState(state.c_str(), &ms, &size, &fromRecord)) broken("a record not read", state);
  if (size != static_cast<long>(bytes.size())) broken("a record of another size", state);
  bool same = sameLine(file.blockCS, fromRecord.blockCS) &&
              sameLine(file.actId, fromRecord.actId) && sameLine(file.philNr, fromRecord.philNr) &&
              sameLine(file.closed, fromRecord.closed) && file.seatLines == fromRecord.seatLines;
  for (int seat = 0; same && seat < file.seatLines; ++seat)
    same = sameLine(file.phHung[seat], fromRecord.phHung[seat]);
  if (!same) broken("a record that reads back other numbers", state);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = makeScratchFolder();
  if (folder.empty()) abort();
  tablePath = folder + "/Sema.txt";
  atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* table = fopen(tablePath.c_str(), "wb");
  if (table == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, table) != size) abort();
  fclose(table);

  TableView view;
  readTable(tablePath.c_str(), view);
  Observation seen{};
  seen.now = 6000;  // the lock unchanged for 6 s, in a file last written long ago
  seen.wallNow = view.modifiedMillis + 6000;
  addTimedProblems(view, seen);
  checkFrame(composeFrame(tablePath.c_str(), view, seen));
  summarise(view, seen);
  checkRecord(view.table, view.bytes);
  return 0;
}
