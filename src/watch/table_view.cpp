// Reading the table file, and the problems its decoded lines show, in words.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "table/table_values.h"
#include "watch/watch.h"

namespace {

// Problems are shown in the order they are added. The text is cut at 79 characters, and the
// formats must use %ld, as both values are long.
void addProblem(TableView& view, const char* format, long first, long second = 0) {
  char text[80];
  snprintf(text, sizeof text, format, first, second);
  view.problems.push_back(text);
}

// Missing, unreadable and deviating lines: the first of each kind, and how many more, so that a
// file of garbage says so in a few lines instead of one per line.
void addLineProblems(TableView& view) {
  const TableDamage& damage = view.table.damage;
  // Line numbers in these messages count from 1, so 0 can stand for no missing line.
  if (damage.firstMissing > 0)
    addProblem(view, "Datei zu kurz (%ld Bytes): Zeile %ld fehlt", static_cast<long>(view.table.size),
               damage.firstMissing);
  if (damage.unreadable == 1) addProblem(view, "Zeile %ld nicht lesbar", damage.firstUnreadable);
  if (damage.unreadable > 1)
    addProblem(view, "Zeile %ld nicht lesbar (und %ld weitere)", damage.firstUnreadable,
               damage.unreadable - 1);
  if (damage.deviating == 1)
    addProblem(view, "Zeile %ld weicht vom Format ab", damage.firstDeviating);
  if (damage.deviating > 1)
    addProblem(view, "Zeile %ld weicht vom Format ab (und %ld weitere)", damage.firstDeviating,
               damage.deviating - 1);
}

// Looks only at lines that gave a number; unreadable ones are already reported by addLineProblems
// and would otherwise appear twice.
void checkDomain(TableView& view, const TableLine& line, int lineNumber) {
  if (line.readable && !line.valid)
    addProblem(view, "Zeile %ld: Wert %ld ungueltig", lineNumber, line.value);
}

void addValueProblems(TableView& view) {
  const TableFile& table = view.table;
  checkDomain(view, table.blockCS, 1);
  checkDomain(view, table.actId, 2);
  checkDomain(view, table.philNr, 3);
  for (int seat = 0; seat < table.seatLines; ++seat)
    checkDomain(view, table.phHung[seat], 4 + seat);
  checkDomain(view, table.closed, table.closedLine);
  if (table.damage.tooManySeats)
    addProblem(view, "Mehr als fuenf Plaetze: %ld", table.philNr.value);
  if (table.damage.sizeWrong)
    addProblem(view, "Dateigroesse %ld statt %ld Bytes", static_cast<long>(view.table.size),
               static_cast<long>(table.expectedBytes));
}

// The window shows whatever it read: a line that begins with a number says it.
void addNeighbourProblems(TableView& view) {
  for (const SeatPair& pair : neighboursEating(view.table, kTrustReadable))
    addProblem(view, "Nachbarn %ld und %ld essen zugleich", pair.left, pair.right);
}

}  // namespace

void readTable(const char* path, TableView& view) {
  // Starts from an empty view, so the problems of the last reading, timed ones included, do not
  // pile up. That is why addTimedProblems has to run again after each reading.
  view = TableView();
  FILE* table = fopen(path, "rb");
  bool exists = table != nullptr;
  int64_t size = 0;  // as the file system says, however much of it was read
  // Taken at once, before another call can overwrite errno.
  if (table == nullptr) view.readError = errno;
  if (table != nullptr) {
    struct stat info {};
    // Asks the open file rather than the path, so size and time belong to the file being read even
    // if another has replaced it meanwhile.
    if (fstat(fileno(table), &info) == 0) {
      size = info.st_size;
      view.modifiedMillis =
          static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    }
    view.bytes.assign(kMostBytesRead, '\0');
    // fread returns how many bytes came, and the buffer shrinks to that. A file longer than
    // kMostBytesRead is cut here, while size keeps its full length.
    view.bytes.resize(fread(&view.bytes[0], 1, view.bytes.size(), table));
    // On Linux a folder opens for reading but fails at the first read, so it ends up here. Bytes
    // that arrived before an error are dropped rather than decoded as a shorter table.
    if (ferror(table)) {
      view.readError = errno;
      exists = false;
      view.bytes.clear();
    }
    fclose(table);
  }
  decodeTableFile(view.bytes.data(), view.bytes.size(), &view.table);
  // Set after decoding and before the problems are collected, since their messages quote
  // table.size.
  view.table.present = exists;
  view.table.size = size;
  if (!exists) return;
  addLineProblems(view);
  addValueProblems(view);
  addNeighbourProblems(view);
}

std::string noTableWords(const TableView& view) {
  if (view.readError == ENOENT) return "kein Tisch: die Datei fehlt";
  return std::string("kein Tisch: nicht lesbar (") + strerror(view.readError) + ")";
}

bool lockStoodTooLong(const TableView& view, const Observation& seen) {
  // Two clocks are in play: the file's write time is compared with wall-clock time, the lock's age
  // with clockMillis. The differences are both in milliseconds, but the clocks must not be mixed.
  return view.table.present &&
         lockLooksStale(view.table, seen.wallNow - view.modifiedMillis, seen.now - seen.lockSince);
}

bool lockIsStale(const TableView& view, const Observation& seen) {
  return lockStoodTooLong(view, seen) && seen.stoppedProcess == 0;
}

bool lockHeldInTracingStop(const TableView& view, const Observation& seen) {
  return lockStoodTooLong(view, seen) && seen.stoppedProcess != 0;
}

// At most one of the two problems applies, as they split the same condition by stoppedProcess.
// That field must be up to date for this reading, so observe() looks for the process first.
void addTimedProblems(TableView& view, const Observation& seen) {
  if (lockIsStale(view, seen))
    view.problems.push_back("Sperre ueber 5 s unveraendert: angehalten?");
  if (lockHeldInTracingStop(view, seen))
    addProblem(view, "Sperre gehalten: Prozess %ld ist angehalten (Labor oder Debugger)",
               seen.stoppedProcess);
}

// A table that appears or vanishes counts as a change too, which makes ageLock start the lock's
// age anew.
bool lockChanged(const TableView& before, const TableView& after) {
  return before.table.present != after.table.present || lockLinesDiffer(before.table, after.table);
}
