// The summary of one run, worked out from its folder alone: the events the run saw in the
// windows, the table file each time it changed, and the table file as the dinner left it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#if SYMPOSIUM_WITH_JSON
#include <nlohmann/json.hpp>
#endif

#include "posix/files.h"
#include "referee/referee.h"
#include "stress/plots.h"
#include "stress/stress.h"
#include "table/table_file.h"

namespace {

// What the summary says about one philosopher process.
struct ProcessReport {
  long pid = -1;                     // as started
  int seat = -1;                     // index from its window, -1 if it never sat
  bool refused = false;              // the table was closed to it
  int meals = 0;                     // eating boxes shown
  int withdrawn = 0;                 // own status writes the atomised write took back
  std::vector<int64_t> withdrawals;  // when each was shown
  std::vector<int64_t> hungers;      // ms of each hunger that ended in a meal
  int64_t longestHunger = 0;         // ms from the end of a thinking phase to the eating box
  bool hungryAtEnd = false;          // still waiting to eat when the dinner's time was up
  int64_t hungrySince = -1;          // the end of its last thinking phase, -1 while not hungry
  bool gotEsc = false;               // the run pressed Esc in its window
  bool ended = false;                // reaped, by exit or by a signal
  int exitStatus = -1;               // when it exited
  int signal = 0;                    // when a signal ended it
  bool killed = false;               // the run killed it
  bool stranded = false;             // killed because no key could reach it any more
};

struct RunReport {
  std::string program;  // its name
  bool timed = false;   // it timed its phases itself
  int seats = 0;
  int seconds = 0;
  unsigned long long seed = 0;
  int64_t dinnerStart = -1;  // ms when all were seated
  int64_t dinnerEnd = -1;    // when its time was up (or the run ended it before)
  std::vector<ProcessReport> processes;
  std::vector<TableSnapshot> table;        // logs/table.log
  std::vector<PairCount> together;         // from table
  std::vector<int64_t> togetherAt;         // when each of them began
  bool watched = false;                    // logs/watch-table.log is there
  std::vector<TableSnapshot> watchStates;  // logs/watch-table.log
  std::vector<PairCount> watchTogether;    // from watchStates
  std::vector<int> escPresses;             // the processes given Esc, in order
  std::vector<int64_t> escLeavings;    // when a philosopher given Esc showed its closing messages
  int endingsLost = 0;                 // the table said "ending" and then again not
  int starvations = 0;                 // hungry seats while each neighbour began two meals
  std::vector<int64_t> endingsLostAt;  // when each was seen
  int strandedBehindSeat = -1;  // the departed seat whose lock the rest waited for, -1 if none
  int strandedAtCount = -1;     // the count below a seat still dining, when that stranded them
  int strandedByEater = -1;     // the seat shown eating after its philosopher had gone, if so
  std::string finalTable;       // dat/Sema.txt
  bool finalTablePresent = false;
  bool lockCounted = false;  // logs/lock.log is there
  LockEntries lock;          // from it
  // Lines passed over for a time no run gives, by log: events.log, table.log, lock.log.
  int damagedLines[3] = {};
  std::string refusal;  // a file of the folder that is no log to read, and why
};

enum DamagedLog { kEventsLog, kTableLog, kLockLog };
const char* const kDamagedLogNames[] = {"logs/events.log", "logs/table.log", "logs/lock.log"};

// The run's times are ms since it began. A dinner lasts at most a day and its ending an hour:
// a time outside a week is a damaged line, and would make the differences overflow.
constexpr long long kLatestRunMillis = 7LL * 24 * 3600 * 1000;

bool isRunTime(long long ms) {
  return ms >= 0 && ms <= kLatestRunMillis;
}

RunReport report;

// ---- Reading the run folder ----

// The busiest logs grow by about 100 KB a second: a day's dinner and its hour's ending stay far
// below this. Beyond it, or what is no regular file (a device, a pipe), is no log of a run.
constexpr long long kMostLogBytes = 16LL << 30;

// A file of the folder for reading; nullptr when it is not there, or (said once, in the
// report's refusal) when it is no file a run writes.
FILE* openRunFile(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return nullptr;
  std::string why;
  FILE* in = openInputFile(path, kMostLogBytes, "log", &why);
  if (in == nullptr && report.refusal.empty()) report.refusal = path + ": " + why;
  return in;
}

bool readText(const std::string& path, std::string* text) {
  text->clear();
  FILE* in = openRunFile(path);
  if (in == nullptr) return false;
  *text = readRestOfStream(in);
  fclose(in);
  return true;
}

bool readRunOptions(const std::string& dir) {
  std::string text;
  if (!readText(dir + "/run.txt", &text)) return false;
  std::istringstream lines(text);
  std::string key;
  while (lines >> key) {
    if (key == "program")
      lines >> report.program;
    else if (key == "seats")
      lines >> report.seats;
    else if (key == "seconds")
      lines >> report.seconds;
    else if (key == "seed")
      lines >> report.seed;
    else if (key == "timed")
      lines >> report.timed;
    else
      lines.ignore(1 << 20, '\n');
  }
  if (report.seats < 1 || report.seats > kMaxStressSeats) return false;
  report.processes.assign(static_cast<size_t>(report.seats), ProcessReport());
  return true;
}

void readRunEvent(int64_t ms, const std::string& event, const char* value) {
  if (event == "dinner-start") report.dinnerStart = ms;
  if (event == "stranded") report.strandedBehindSeat = atoi(value);
  if (event == "stranded-count") report.strandedAtCount = atoi(value);
  if (event == "stranded-eater") report.strandedByEater = atoi(value);
  const bool ends = event == "time-up" || event == "ending" || event == "interrupted" ||
                    event == "killing" || event == "done";
  if (ends && report.dinnerEnd < 0) report.dinnerEnd = ms;
}

void readProcessEvent(int64_t ms, int index, const std::string& event, const char* value) {
  ProcessReport& process = report.processes[static_cast<size_t>(index)];
  if (event == "start")
    process.pid = atol(value);
  else if (event == "seated")
    process.seat = atoi(value);
  else if (event == "refused")
    process.refused = true;
  else if (event == "withdrawn") {
    process.withdrawn += 1;
    process.withdrawals.push_back(ms);
  } else if (event == "hungry")
    process.hungrySince = ms;
  else if (event == "eating") {
    process.meals += 1;
    if (process.hungrySince >= 0) process.hungers.push_back(ms - process.hungrySince);
    if (process.hungrySince >= 0 && ms - process.hungrySince > process.longestHunger)
      process.longestHunger = ms - process.hungrySince;
    process.hungrySince = -1;
  } else if (event == "key" && strcmp(value, "esc") == 0) {
    process.gotEsc = true;
    report.escPresses.push_back(index);
  } else if (event == "exit") {
    process.ended = true;
    process.exitStatus = atoi(value);
  } else if (event == "signal") {
    process.ended = true;
    process.signal = atoi(value);
  } else if (event == "killed") {
    process.killed = true;
    process.stranded = report.strandedBehindSeat >= 0 || report.strandedAtCount >= 0 ||
                       report.strandedByEater >= 0;
  } else if (event == "leaving" && process.gotEsc)
    report.escLeavings.push_back(ms);
}

bool readEvents(const std::string& dir) {
  std::string text;
  if (!readText(dir + "/logs/events.log", &text)) return false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    char who[16] = "";
    char event[32] = "";
    char value[64] = "";
    char* rest = nullptr;
    errno = 0;
    const long long ms = strtoll(line.c_str(), &rest, 10);
    if (rest == line.c_str() || sscanf(rest, " %15s %31s %63s", who, event, value) < 2) continue;
    if (errno == ERANGE || !isRunTime(ms)) {
      report.damagedLines[kEventsLog] += 1;
      continue;
    }
    if (strcmp(who, "-") == 0) {
      readRunEvent(ms, event, value);
      continue;
    }
    const int process = atoi(who);
    if (process < 0 || process >= report.seats) continue;
    readProcessEvent(ms, process, event, value);
  }
  return true;
}

// Hunger that was still waiting when the dinner's time was up counts up to that moment: a
// starving philosopher never reaches its eating box.
void closeOpenHunger() {
  if (report.dinnerEnd < 0) return;
  for (ProcessReport& process : report.processes) {
    if (process.hungrySince < 0 || process.hungrySince > report.dinnerEnd) continue;
    process.hungryAtEnd = true;
    const int64_t waited = report.dinnerEnd - process.hungrySince;
    if (waited > process.longestHunger) process.longestHunger = waited;
  }
}

// runClock: the states' times are the run's own (logs/table.log), not the wall clock's.
bool readTableStates(const std::string& path, std::vector<TableSnapshot>* states, bool runClock) {
  std::string text;
  if (!readText(path, &text)) return false;
  std::istringstream lines(text);
  std::string line;
  TableSnapshot snapshot;
  while (std::getline(lines, line)) {
    if (!parseTableLogLine(line, &snapshot)) continue;
    if (runClock && !isRunTime(snapshot.ms))
      report.damagedLines[kTableLog] += 1;
    else
      states->push_back(snapshot);
  }
  return true;
}

// ---- The table as the last philosopher must leave it ----

// Four well-formed lines: the lock free, the last holder, no philosopher, no dinner.
bool finalTableAsLeft() {
  if (!report.finalTablePresent) return false;
  TableFile table;
  decodeTableFile(report.finalTable.data(), report.finalTable.size(), &table);
  const TableDamage& damage = table.damage;
  return damage.firstMissing == 0 && damage.unreadable == 0 && damage.deviating == 0 &&
         !damage.sizeWrong && table.blockCS.value == 0 && table.philNr.value == 0 &&
         table.closed.value == kNoDinner;
}

// The numbers at the start of the final file's lines, "?" where a line has none.
std::string finalTableValues() {
  return tableNumbers(report.finalTable.data(), report.finalTable.size());
}

// ---- Derived facts ----

int totalWithdrawn() {
  int total = 0;
  for (const ProcessReport& process : report.processes) total += process.withdrawn;
  return total;
}

int totalOf(const std::vector<PairCount>& pairs) {
  int total = 0;
  for (const PairCount& pair : pairs) total += pair.times;
  return total;
}

// Seat indices taken by more than one process.
std::vector<int> doubleSeats() {
  std::map<int, int> takers;
  for (const ProcessReport& process : report.processes)
    if (process.seat >= 0) takers[process.seat] += 1;
  std::vector<int> seats;
  for (const auto& taken : takers)
    if (taken.second > 1) seats.push_back(taken.first);
  return seats;
}

std::string escText() {
  std::string text;
  for (int process : report.escPresses)
    text += (text.empty() ? "" : ", ") + std::to_string(process);
  return text;
}

double dinnerSeconds() {
  if (report.dinnerStart < 0 || report.dinnerEnd < 0) return 0;
  return static_cast<double>(report.dinnerEnd - report.dinnerStart) / 1000.0;
}

std::string exitText(const ProcessReport& process) {
  if (!process.ended) return "running";
  if (process.signal != 0)  // a Ctrl+C reaches the philosophers before the run's SIGKILL
    return (process.killed && process.signal == 9 ? "killed " : "signal ") +
           std::to_string(process.signal);
  return std::to_string(process.exitStatus);
}

// ---- Text ----

void printProcessRows() {
  printf("process  pid       seat     meals  longest hunger  exit\n");
  for (size_t i = 0; i < report.processes.size(); ++i) {
    const ProcessReport& process = report.processes[i];
    const std::string seat = process.seat >= 0 ? std::to_string(process.seat)
                             : process.refused ? "refused"
                                               : "-";
    printf("%-8zu %-9ld %-8s %5d  %9" PRId64 " ms%s  %s\n", i, process.pid, seat.c_str(),
           process.meals, process.longestHunger, process.hungryAtEnd ? "*" : " ",
           exitText(process).c_str());
  }
}

void printPairs(const std::vector<PairCount>& pairs) {
  printf("%d", totalOf(pairs));
  const char* separator = " (";
  for (const PairCount& pair : pairs) {
    printf("%sseats %d and %d: %d", separator, pair.left, pair.right, pair.times);
    separator = ", ";
  }
  if (!pairs.empty()) printf(")");
}

void printTogether() {
  printf("neighbours eating together: ");
  printPairs(report.together);
  printf(", in %zu states of the table file\n", report.table.size());
  if (!report.watched) return;
  printf("  as symposium-watch saw it: ");
  printPairs(report.watchTogether);
  printf(", in %zu states it logged\n", report.watchStates.size());
}

void printSeatsAndProcesses() {
  const std::vector<int> doubles = doubleSeats();
  printf("double seats: ");
  if (doubles.empty()) printf("none");
  for (size_t i = 0; i < doubles.size(); ++i) printf("%sseat %d", i > 0 ? ", " : "", doubles[i]);
  printf("\n");
  std::string killed;
  std::string running;
  for (size_t i = 0; i < report.processes.size(); ++i) {
    if (report.processes[i].killed) killed += (killed.empty() ? "" : ", ") + std::to_string(i);
    if (!report.processes[i].ended) running += (running.empty() ? "" : ", ") + std::to_string(i);
  }
  printf("left behind and killed: %s", killed.empty() ? "none" : ("process " + killed).c_str());
  if (report.strandedBehindSeat >= 0)
    printf(" (stranded behind the lock of seat %d, which nobody still dining holds)",
           report.strandedBehindSeat);
  if (report.strandedAtCount >= 0)
    printf(
        " (stranded: the table counted %d, fewer than the seats still dining, and nobody was "
        "in a phase)",
        report.strandedAtCount);
  if (report.strandedByEater >= 0)
    printf(
        " (stranded: seat %d was eating when its philosopher went, and its neighbours waited "
        "for its forks)",
        report.strandedByEater);
  printf("\n");
  if (!running.empty()) printf("STILL RUNNING: process %s\n", running.c_str());
}

void printFinalTable() {
  if (!report.finalTablePresent) {
    printf("table file at the end: missing\n");
  } else if (finalTableAsLeft()) {
    printf("table file at the end: as the last philosopher must leave it (4 lines, 244 bytes)\n");
  } else {
    printf(
        "table file at the end: NOT as the last philosopher must leave it: %zu bytes, line values "
        "%s\n",
        report.finalTable.size(), finalTableValues().c_str());
  }
}

// ---- The lock's entries ----

bool readLockLog(const std::string& path) {
  FILE* in = openRunFile(path);
  if (in == nullptr) return false;
  std::vector<LockLogLine> lines;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, in) != nullptr) {
    LockLogLine line;
    if (!parseLockLogLine(buffer, &line)) continue;
    if (isRunTime(line.ms))
      lines.push_back(line);
    else
      report.damagedLines[kLockLog] += 1;
  }
  fclose(in);
  report.lock = countLockEntries(lines);
  return true;
}

// The first double entry from the start of the dinner, in seconds.
double firstDoubleSeconds() {
  const int64_t since = report.dinnerStart >= 0 ? report.dinnerStart : 0;
  return static_cast<double>(report.lock.firstDoubleMs - since) / 1000.0;
}

double doubleShare() {
  return report.lock.entries > 0
             ? static_cast<double>(report.lock.doubles) / static_cast<double>(report.lock.entries)
             : 0.0;
}

void printLockEntries() {
  if (!report.lockCounted) {
    printf("double entries into the lock: not counted\n");
    return;
  }
  printf("double entries into the lock: %ld of %ld entries (%.1f %%)", report.lock.doubles,
         report.lock.entries, 100.0 * doubleShare());
  if (report.lock.firstDoubleMs >= 0)
    printf(", the first %.3f s into the dinner", firstDoubleSeconds());
  printf("\n");
}

std::string damagedLinesText() {
  std::string text;
  for (int log = kEventsLog; log <= kLockLog; ++log) {
    if (report.damagedLines[log] == 0) continue;
    text += (text.empty() ? "" : ", ") + std::to_string(report.damagedLines[log]) + " in " +
            kDamagedLogNames[log];
  }
  return text;
}

void printPlainSummary() {
  printf("%s, %d seat%s, seed %llu: dinner of %.1f s, ", report.program.c_str(), report.seats,
         report.seats == 1 ? "" : "s", report.seed, dinnerSeconds());
  if (report.escPresses.empty())
    printf("no Esc pressed\n");
  else
    printf("Esc pressed in process %s\n", escText().c_str());
  printProcessRows();
  for (const ProcessReport& process : report.processes) {
    if (!process.hungryAtEnd) continue;
    printf("(* still hungry when the dinner's time was up: counted up to then)\n");
    break;
  }
  printLockEntries();
  printTogether();
  if (report.timed || totalWithdrawn() > 0)
    printf("status writes withdrawn by the atomised write: %d\n", totalWithdrawn());
  printf("endings overwritten in the table: %d\n", report.endingsLost);
  printf("starvations in the table (hungry while each neighbour began two meals): %d\n",
         report.starvations);
  printSeatsAndProcesses();
  printFinalTable();
  if (!damagedLinesText().empty())
    printf("damaged log lines passed over (a time outside 0 ms to 7 days): %s\n",
           damagedLinesText().c_str());
}

// ---- JSON ----
// Keys in the order of the text summary, so that a reader finds the same things in both.
#if SYMPOSIUM_WITH_JSON

using Json = nlohmann::ordered_json;

Json processJson(size_t index, const ProcessReport& process) {
  return {{"process", index},
          {"pid", process.pid},
          {"seat", process.seat},
          {"refused", process.refused},
          {"meals", process.meals},
          {"longestHungerMs", process.longestHunger},
          {"hungryAtEnd", process.hungryAtEnd},
          {"ended", process.ended},
          {"exitStatus", process.exitStatus},
          {"signal", process.signal},
          {"killed", process.killed},
          {"stranded", process.stranded},
          {"withdrawn", process.withdrawn}};
}

Json pairsJson(const std::vector<PairCount>& pairs, size_t states) {
  Json counted = Json::array();
  for (const PairCount& pair : pairs) {
    counted.push_back({{"seats", {pair.left, pair.right}}, {"times", pair.times}});
  }
  return {{"total", totalOf(pairs)}, {"tableStates", states}, {"pairs", counted}};
}

// The count of double entries, null for a run without the tracer.
Json lockEntriesJson() {
  if (!report.lockCounted) return Json();
  const LockEntries& lock = report.lock;
  return {
      {"count", lock.doubles},
      {"entries", lock.entries},
      {"share", std::round(doubleShare() * 10000) / 10000},
      {"firstSeconds",
       lock.firstDoubleMs >= 0 ? Json(std::round(firstDoubleSeconds() * 1000) / 1000) : Json()}};
}

bool printJson() {
  Json summary = {{"program", report.program},
                  {"seats", report.seats},
                  {"seconds", report.seconds},
                  {"seed", report.seed},
                  {"dinnerSeconds", std::round(dinnerSeconds() * 1000) / 1000},
                  {"escPressedIn", report.escPresses},
                  {"endingsOverwritten", report.endingsLost},
                  {"starvations", report.starvations}};
  Json philosophers = Json::array();
  for (size_t i = 0; i < report.processes.size(); ++i) {
    philosophers.push_back(processJson(i, report.processes[i]));
  }
  summary["philosophers"] = philosophers;
  summary["doubleEntries"] = lockEntriesJson();
  summary["neighboursEatingTogether"] = pairsJson(report.together, report.table.size());
  summary["watchSawNeighboursEatingTogether"] =
      report.watched ? pairsJson(report.watchTogether, report.watchStates.size()) : Json();
  summary["doubleSeats"] = doubleSeats();
  Json killed = Json::array();
  for (size_t i = 0; i < report.processes.size(); ++i) {
    if (report.processes[i].killed) killed.push_back(i);
  }
  summary["killed"] = killed;
  summary["strandedBehindSeat"] =
      report.strandedBehindSeat >= 0 ? Json(report.strandedBehindSeat) : Json();
  summary["strandedAtCount"] = report.strandedAtCount >= 0 ? Json(report.strandedAtCount) : Json();
  summary["strandedByEater"] = report.strandedByEater >= 0 ? Json(report.strandedByEater) : Json();
  summary["finalTable"] = {{"present", report.finalTablePresent},
                           {"bytes", report.finalTable.size()},
                           {"asLastPhilosopherLeavesIt", finalTableAsLeft()},
                           {"lineValues", finalTableValues()}};
  Json damaged = Json::object();
  for (int log = kEventsLog; log <= kLockLog; ++log)
    damaged[kDamagedLogNames[log]] = report.damagedLines[log];
  summary["damagedLogLines"] = damaged;
  // A program name that is not UTF-8 (a crafted run.txt) is written with replacement characters.
  printf("%s\n", summary.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  return true;
}

#else

// Built without nlohmann-json: the summary is there as text only.
bool printJson() {
  fprintf(stderr,
          "symposium-stress: built without --json, which needs the Debian package "
          "nlohmann-json3-dev\n");
  return false;
}

#endif

// ---- Plots ----

bool happenedEarlier(const StressMoment& first, const StressMoment& second) {
  return first.ms < second.ms;
}

void addMoments(StressPlots& plots, const std::vector<int64_t>& times, int kind) {
  for (int64_t ms : times) plots.moments.push_back(StressMoment{ms - report.dinnerStart, kind});
}

bool writePlots(const std::string& svgDir) {
  StressPlots plots;
  plots.program = report.program;
  plots.seats = report.seats;
  plots.seed = report.seed;
  plots.dinnerMillis = static_cast<int64_t>(dinnerSeconds() * 1000);
  for (const ProcessReport& process : report.processes) {
    plots.meals.push_back(process.meals);
    plots.hungers.push_back(process.hungers);
    addMoments(plots, process.withdrawals, kMomentWithdrawn);
  }
  addMoments(plots, report.togetherAt, kMomentNeighboursEating);
  addMoments(plots, report.endingsLostAt, kMomentEndingOverwritten);
  std::stable_sort(plots.moments.begin(), plots.moments.end(), happenedEarlier);
  if (writeStressPlots(svgDir, plots)) return true;
  fprintf(stderr, "symposium-stress: cannot write the plots into %s\n", svgDir.c_str());
  return false;
}

}  // namespace

bool parseTableLogLine(const std::string& line, TableSnapshot* snapshot) {
  long long ms = 0;
  long size = 0;
  if (!readTableState(line.c_str(), &ms, &size, &snapshot->table)) return false;
  snapshot->ms = ms;
  return true;
}

// A snapshot that cannot be read as a philosopher reads it says nothing about the seats and is
// passed over, and so is one that seats no pair; one that can decides for every pair it seats.
std::vector<PairCount> countNeighboursEatingTogether(const std::vector<TableSnapshot>& snapshots,
                                                     std::vector<int64_t>* beganAt) {
  std::map<std::pair<int, int>, int> times;
  std::vector<SeatPair> eatingNow;
  for (const TableSnapshot& snapshot : snapshots) {
    if (!tableSpeaks(snapshot.table, kTrustWholeTable) || snapshot.table.philNr.value < 2) continue;
    const std::vector<SeatPair> eating = neighboursEating(snapshot.table, kTrustWholeTable);
    for (const SeatPair& pair : neighboursBeginningToEat(eatingNow, eating)) {
      times[std::make_pair(pair.left, pair.right)] += 1;
      if (beganAt != nullptr) beganAt->push_back(snapshot.ms);
    }
    eatingNow = eating;
  }
  std::vector<PairCount> pairs;
  for (const auto& counted : times)
    pairs.push_back(PairCount{counted.first.first, counted.first.second, counted.second});
  return pairs;
}

// The table said the dinner is ending and later, with philosophers still counted, that it is
// not: a write from inside an access put the old closed back over the 2, and the dinner went
// on. The 2 itself may have stood too briefly to be seen; a philosopher that left through Esc
// had written it, so from the moment its window said so (a later ms) the table must say ending.
int countEndingsOverwritten(const std::vector<TableSnapshot>& snapshots,
                            const std::vector<int64_t>& escLeavings, std::vector<int64_t>* seenAt) {
  int lost = 0;
  EndingReferee ending;
  size_t nextLeaving = 0;
  for (const TableSnapshot& snapshot : snapshots) {
    while (nextLeaving < escLeavings.size() && escLeavings[nextLeaving] < snapshot.ms) {
      noteEndingWritten(ending);
      nextLeaving += 1;
    }
    if (!followEnding(ending, snapshot.table, kTrustWholeTable)) continue;
    lost += 1;
    if (seenAt != nullptr) seenAt->push_back(snapshot.ms);
    // a leaving logged in this very ms wrote the 2 just lost: it is not lost twice
    while (nextLeaving < escLeavings.size() && escLeavings[nextLeaving] <= snapshot.ms)
      nextLeaving += 1;
  }
  return lost;
}

int countStarvations(const std::vector<TableSnapshot>& snapshots) {
  SeatReferee seats;
  int starvations = 0;
  for (const TableSnapshot& snapshot : snapshots)
    starvations += static_cast<int>(
        followSeats(seats, snapshot.table, true, snapshot.ms, kTrustWholeTable).starving.size());
  return starvations;
}

bool parseLockLogLine(const std::string& text, LockLogLine* line) {
  std::istringstream in(text);
  long long ms = 0;
  std::string what;
  if (!(in >> ms >> line->process >> what) || line->process < 0) return false;
  line->ms = ms;
  line->end = what == "end";
  if (line->end) return true;
  if (what != "write" || !(in >> line->firstLine)) return false;
  line->values.clear();
  long value = 0;
  while (in >> value) line->values.push_back(static_cast<int32_t>(value));
  return true;
}

// The lock's entries as the referee follows them through the writes alone.
LockEntries countLockEntries(const std::vector<LockLogLine>& lines) {
  LockReferee lock;
  LockEntries entries;
  for (const LockLogLine& line : lines) {
    if (line.end) {
      noteLockPartyEnded(lock, line.process);
      continue;
    }
    if (line.firstLine != 1 || line.values.size() != 2) continue;
    const LockWrite write = noteLockWrite(lock, line.process, line.values[0], line.values[1]);
    if (!write.entered) continue;
    entries.entries += 1;
    if (write.whileHeld.empty()) continue;
    entries.doubles += 1;
    if (entries.firstDoubleMs < 0) entries.firstDoubleMs = line.ms;
  }
  return entries;
}

int printSummary(const std::string& dir, bool json, const std::string& svgDir) {
  report = RunReport();
  if (!readRunOptions(dir) || !readEvents(dir)) {
    if (report.refusal.empty()) report.refusal = dir + " holds no run";
    fprintf(stderr, "symposium-stress: %s\n", report.refusal.c_str());
    return 1;
  }
  closeOpenHunger();
  readTableStates(dir + "/logs/table.log", &report.table, true);
  report.together = countNeighboursEatingTogether(report.table, &report.togetherAt);
  report.watched = readTableStates(dir + "/logs/watch-table.log", &report.watchStates, false);
  report.watchTogether = countNeighboursEatingTogether(report.watchStates);
  report.endingsLost =
      countEndingsOverwritten(report.table, report.escLeavings, &report.endingsLostAt);
  report.starvations = countStarvations(report.table);
  report.finalTablePresent = readText(dir + "/dat/Sema.txt", &report.finalTable);
  report.lockCounted = readLockLog(dir + "/logs/lock.log");
  if (!report.refusal.empty()) {
    fprintf(stderr, "symposium-stress: %s\n", report.refusal.c_str());
    return 1;
  }
  if (!json)
    printPlainSummary();
  else if (!printJson())
    return 1;
  return svgDir.empty() || writePlots(svgDir) ? 0 : 1;
}
