// scripts/stress end to end: real dinners of two and of five philosophers, each summary held
// against the logs and the table file the run left, and the key schedule that the seed fixes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_table.h"

namespace {

// The script with the programs of this very build, never rebuilding anything.
Child runStress(const std::string& options) {
  return runCommand("SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                    "/scripts/stress' " +
                    options);
}

int occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The JSON summary, or null when the output is not JSON.
nlohmann::json summaryOf(const std::string& output) {
  return nlohmann::json::parse(output, nullptr, false);
}

// One philosopher's record in the JSON summary, or null.
nlohmann::json philosopherOf(const nlohmann::json& summary, int process) {
  if (!summary.is_object() || !summary["philosophers"].is_array()) return nullptr;
  for (const nlohmann::json& philosopher : summary["philosophers"]) {
    if (philosopher["process"] == process) return philosopher;
  }
  return nullptr;
}

// The run found the dinner stranded where no key reaches anyone: an outcome of the races the
// table allows, after which it had to kill what still ran.
bool isStranded(const nlohmann::json& summary) {
  return summary.is_object() &&
         (!summary["strandedBehindSeat"].is_null() || !summary["strandedAtCount"].is_null() ||
          !summary["strandedByEater"].is_null());
}

// The seat index a philosopher's window announced, -1 if none.
int seatFromWindow(const std::string& log) {
  const std::regex seat("Ich habe den Index (-?\\d+)!");
  std::smatch match;
  return std::regex_search(log, match, seat) ? std::stoi(match[1]) : -1;
}

bool processIsGone(long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Any process at all, ours or a grandchild, still working in the run's folder.
std::vector<std::string> processesWorkingIn(const std::string& folder) {
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    char cwd[PATH_MAX];
    const std::string link = std::string("/proc/") + entry->d_name + "/cwd";
    const ssize_t length = readlink(link.c_str(), cwd, sizeof cwd - 1);
    if (length <= 0) continue;
    cwd[length] = '\0';
    if (std::string(cwd).rfind(folder, 0) == 0) found.push_back(entry->d_name);
  }
  closedir(proc);
  return found;
}

// The schedule as schedule.txt writes it: one line "k: ms ms ..." per philosopher.
std::vector<std::vector<int>> parseSchedule(const std::string& text) {
  std::vector<std::vector<int>> schedule;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream numbers(line.substr(line.find(':') + 1));
    schedule.emplace_back();
    int length;
    while (numbers >> length) schedule.back().push_back(length);
  }
  return schedule;
}

// Every phase key came no earlier than the schedule says after its phase began, in the order of
// the schedule: the seed drives the run.
void expectKeysFollowSchedule(const std::string& events,
                              const std::vector<std::vector<int>>& schedule) {
  std::vector<long long> phaseStart(schedule.size(), -1);
  std::vector<size_t> nextPhase(schedule.size(), 0);
  std::istringstream lines(events);
  std::string line;
  int keys = 0;
  while (std::getline(lines, line)) {
    long long ms;
    char who[16], event[32], value[32] = "";
    if (sscanf(line.c_str(), "%lld %15s %31s %31s", &ms, who, event, value) < 3 || who[0] == '-')
      continue;
    const size_t process = static_cast<size_t>(atoi(who));
    ASSERT_LT(process, schedule.size()) << line;
    const std::string what = event;
    if (what == "thinking" || what == "eating") phaseStart[process] = ms;
    if (what != "key" || std::string(value) != "space" || phaseStart[process] < 0) continue;
    ASSERT_LT(nextPhase[process], schedule[process].size()) << line;
    EXPECT_GE(ms - phaseStart[process], schedule[process][nextPhase[process]]) << line;
    nextPhase[process] += 1;
    phaseStart[process] = -1;  // one key per phase
    keys += 1;
  }
  EXPECT_GT(keys, 0);
}

class StressRun : public ::testing::TestWithParam<int> {};

TEST_P(StressRun, FinishesLeavesNothingRunningAndItsSummaryAgreesWithTheLogs) {
  const int seats = GetParam();
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string dir = temp.root + "/run";
  const std::string options = "--seconds 3 --seats " + std::to_string(seats) + " --seed 42";
  const Child run = runStress(options + " --json --keep '" + dir + "'");
  const nlohmann::json summary = summaryOf(run.output);
  ASSERT_TRUE(summary.is_object()) << run.output << run.errors;
  // Three outcomes of the races the table allows leave the rest where no key reaches them: a
  // philosopher that read the table while a leaver rewrote it keeps the lock in the leaver's
  // name, an overwritten ending leaves a count below a seat still dining, or an overwritten seat
  // line still shows a leaver eating beside a hungry neighbour. The run then kills them and says
  // which; nobody else may have to be killed.
  const bool behindLock = !summary["strandedBehindSeat"].is_null();
  const bool byEater = !summary["strandedByEater"].is_null();
  const bool belowCount = !summary["strandedAtCount"].is_null();
  const bool stranded = isStranded(summary);
  ASSERT_EQ(exitText(run.status), stranded ? "exit 2" : "exit 0") << run.output << run.errors;
  EXPECT_TRUE(processesWorkingIn(dir).empty());
  EXPECT_EQ(summary["seats"], seats) << run.output;

  int meals = 0;
  std::vector<int> strandedSeats;
  for (int process = 0; process < seats; ++process) {
    const nlohmann::json fields = philosopherOf(summary, process);
    ASSERT_TRUE(fields.is_object()) << run.output;
    const std::string log = readFile(dir + "/logs/philosopher-" + std::to_string(process) + ".log");
    const bool left = fields["stranded"] == false;
    EXPECT_TRUE(processIsGone(fields["pid"].get<long>())) << "process " << process;
    EXPECT_TRUE(fields["ended"] == true && fields["killed"] == !left) << "process " << process;
    // the leaving path's status, or the run's SIGKILL
    EXPECT_EQ(left ? fields["exitStatus"] : fields["signal"], left ? 1 : 9)
        << "process " << process;
    EXPECT_EQ(fields["seat"], seatFromWindow(log)) << "process " << process;
    EXPECT_EQ(fields["seat"], process) << "seated one after the other";
    EXPECT_EQ(fields["meals"], occurrences(log, "ICH ESSE!")) << "process " << process;
    EXPECT_EQ(occurrences(log, "Diner beendet!"), left ? 1 : 0) << "process " << process;
    // the seat whose lock stranded the rest belonged to one that had left
    EXPECT_FALSE(behindLock && fields["seat"] == summary["strandedBehindSeat"] && !left)
        << run.output;
    // and the seat shown eating, likewise
    EXPECT_FALSE(byEater && fields["seat"] == summary["strandedByEater"] && !left) << run.output;
    if (belowCount && !left) strandedSeats.push_back(fields["seat"].get<int>());
    meals += fields["meals"].get<int>();
  }
  EXPECT_GT(meals, 0);

  const std::string table = readFile(dir + "/dat/Sema.txt");
  // the table as the run found it: the lock held in the name of that seat, or that count
  std::istringstream values(summary["finalTable"]["lineValues"].get<std::string>());
  int blockCS = 0, actId = 0, count = 0;
  values >> blockCS >> actId >> count;
  if (behindLock) {
    EXPECT_EQ(std::to_string(blockCS) + " " + std::to_string(actId),
              "1 " + summary["strandedBehindSeat"].dump())
        << run.output;
  }
  if (belowCount) {
    EXPECT_EQ(count, summary["strandedAtCount"]) << run.output;
    ASSERT_FALSE(strandedSeats.empty()) << run.output;
    EXPECT_GE(*std::max_element(strandedSeats.begin(), strandedSeats.end()), count) << run.output;
  }
  EXPECT_EQ(summary["finalTable"]["bytes"], table.size()) << run.output;
  const bool asLeft = table.size() == 244 && table.find("         0; philNr:") == 122 &&
                      table.find("        -1; closed:") == 183 &&
                      table.rfind("         0; blockCS:", 0) == 0;
  EXPECT_EQ(summary["finalTable"]["asLastPhilosopherLeavesIt"], asLeft) << run.output;

  // The watch of this build recorded the table beside the run, and has ended with it.
  EXPECT_GT(occurrences(readFile(dir + "/logs/watch.log"), "Philosophen: "), 0);
  EXPECT_TRUE(summary["watchSawNeighboursEatingTogether"].is_object()) << run.output;

  const std::string stored = readFile(dir + "/schedule.txt");
  EXPECT_EQ(stored, runStress(options + " --schedule").output);
  expectKeysFollowSchedule(readFile(dir + "/logs/events.log"), parseSchedule(stored));
}

INSTANTIATE_TEST_SUITE_P(Seats, StressRun, ::testing::Values(2, 5));

// The timed program is started, left to dine and ended: after the banner and the seat message
// it is given no key but the one Esc.
TEST(StressRunTimed, GivesTheTimedProgramNoPhaseKeys) {
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string dir = temp.root + "/run";
  const Child run =
      runStress("--program atomic --seconds 1 --seats 2 --seed 3 --json --keep '" + dir + "'");
  ASSERT_EQ(exitText(run.status), "exit 0") << run.output << run.errors;
  EXPECT_TRUE(processesWorkingIn(dir).empty());
  const std::string events = readFile(dir + "/logs/events.log");
  EXPECT_EQ(occurrences(events, " key space\n"), 4) << events;  // banner and seat message, twice
  EXPECT_EQ(occurrences(events, " key esc\n"), 1) << events;
  for (int process = 0; process < 2; ++process) {
    const nlohmann::json fields = philosopherOf(summaryOf(run.output), process);
    ASSERT_TRUE(fields.is_object()) << run.output;
    EXPECT_EQ(fields["exitStatus"], 1) << "process " << process;
    EXPECT_EQ(fields["seat"], process);
  }
}

// The pid of a process once the dinner has begun, from the run's event log; 0 if not in time.
long pidOnceDining(const std::string& dir, int process) {
  const std::regex start("\\n\\d+ " + std::to_string(process) + " start (\\d+)\\n");
  for (int tries = 0; tries < 1500; ++tries) {  // up to 30 s on a loaded machine
    const std::string events = "\n" + readFile(dir + "/logs/events.log");
    std::smatch match;
    if (events.find(" - dinner-start\n") != std::string::npos &&
        std::regex_search(events, match, start))
      return std::stol(match[1]);
    usleep(20000);
  }
  return 0;
}

// A philosopher that cannot end (stopped from outside) is killed once the timeout is over, the
// summary says so, and nothing is left running.
TEST(StressRunStuck, KillsWhatDoesNotEndAndSaysSo) {
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string dir = temp.root + "/run";
  const std::string command =
      "SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
      "/scripts/stress' --seconds 1 --seats 3 --seed 5 --timeout 2 --json --keep '" +
      dir + "'";
  Child run = startCommand(command);
  const long stopped = pidOnceDining(dir, 2);
  ASSERT_GT(stopped, 0);
  kill(static_cast<pid_t>(stopped), SIGSTOP);
  EXPECT_EQ(exitText(waitForExit(run, 10 * kPatience)), "exit 2") << run.output << run.errors;
  const std::string json = run.output;
  const nlohmann::json fields = philosopherOf(summaryOf(json), 2);
  ASSERT_TRUE(fields.is_object()) << json;
  EXPECT_TRUE(fields["killed"] == true && fields["ended"] == true) << json;
  EXPECT_EQ(fields["signal"], 9) << json;
  EXPECT_TRUE(processIsGone(stopped));
  EXPECT_TRUE(processesWorkingIn(dir).empty());
}

// Writes the lock lines of the table file as held in the name of seat, in place, again and again
// until no philosopher has changed the file for a while: one that was inside an access when
// they were first written releases the lock on its way out.
void holdLockForSeat(const std::string& path, int seat) {
  for (int still = 0; still < 10; usleep(30000)) {
    const std::string table = readFile(path);
    ASSERT_GE(table.size(), 122u);  // the two lock lines, 61 bytes each
    std::string lock = table.substr(0, 122);
    char number[16];
    snprintf(number, sizeof number, "%10d", 1);
    lock.replace(0, 10, number);
    snprintf(number, sizeof number, "%10d", seat);
    lock.replace(61, 10, number);
    if (table.compare(0, 122, lock) == 0) {
      still += 1;
      continue;
    }
    still = 0;
    FILE* file = fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    fwrite(lock.data(), 1, lock.size(), file);
    fclose(file);
  }
}

// The lock held in the name of a seat nobody dines at: every philosopher waits for it at its
// next access, reads no key and never learns that the dinner ends. The run tells that from a
// dinner that still moves, kills the stranded without waiting out its timeout, and says why.
TEST(StressRunStranded, EndsADinnerStrandedBehindALockNobodyHoldsAndSaysSo) {
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string dir = temp.root + "/run";
  const std::string command =
      "SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
      "/scripts/stress' --seconds 4 --seats 3 --seed 5 --timeout 120 --json --keep '" +
      dir + "'";
  Child run = startCommand(command);
  ASSERT_GT(pidOnceDining(dir, 2), 0);
  holdLockForSeat(dir + "/dat/Sema.txt", 4);
  EXPECT_EQ(exitText(waitForExit(run, 10 * kPatience)), "exit 2") << run.output << run.errors;
  const nlohmann::json summary = summaryOf(run.output);
  ASSERT_TRUE(summary.is_object()) << run.output;
  EXPECT_EQ(summary["strandedBehindSeat"], 4) << run.output;
  EXPECT_EQ(summary["killed"].dump(), "[0,1,2]") << run.output;
  for (int process = 0; process < 3; ++process)
    EXPECT_EQ(philosopherOf(summary, process)["stranded"], true) << run.output;
  EXPECT_TRUE(processesWorkingIn(dir).empty());
}

// The process whose window said it took the seat, once the seat's line reads eating; 0 when
// no seat ate in time.
long pidOfAnEater(const std::string& dir, int seats) {
  for (int tries = 0; tries < 1500; ++tries) {  // up to 30 s on a loaded machine
    const std::string table = readFile(dir + "/dat/Sema.txt");
    const std::string events = "\n" + readFile(dir + "/logs/events.log");
    for (int seat = 0; seat < seats && table.size() >= static_cast<size_t>(61 * (4 + seat));
         ++seat) {
      if (atoi(table.c_str() + 61 * (3 + seat)) != 2) continue;
      std::smatch match;
      const std::regex seated("\n\\d+ (\\d) seated " + std::to_string(seat) + "\n");
      if (!std::regex_search(events, match, seated)) continue;
      const std::regex start("\n\\d+ " + match[1].str() + " start (\\d+)\n");
      if (std::regex_search(events, match, start)) return std::stol(match[1]);
    }
    usleep(20000);
  }
  return 0;
}

// A philosopher killed while it eats never puts its forks down: its neighbours wait for them,
// the others give way, and nobody is in a phase again. The run names it a stranded dinner and
// kills the rest at once, instead of waiting out its timeout.
TEST(StressRunStranded, EndsADinnerWhoseEaterIsGoneAndSaysSo) {
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string dir = temp.root + "/run";
  const std::string command =
      "SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
      "/scripts/stress' --seconds 4 --seats 3 --seed 102 --timeout 200 --json --keep '" +
      dir + "'";
  Child run = startCommand(command);
  ASSERT_GT(pidOnceDining(dir, 2), 0);
  const long eater = pidOfAnEater(dir, 3);
  ASSERT_GT(eater, 0);
  kill(static_cast<pid_t>(eater), SIGKILL);
  EXPECT_EQ(exitText(waitForExit(run, 10 * kPatience)), "exit 2") << run.output << run.errors;
  const nlohmann::json summary = summaryOf(run.output);
  ASSERT_TRUE(summary.is_object()) << run.output;
  EXPECT_TRUE(summary["strandedByEater"].is_number()) << run.output;
  EXPECT_TRUE(processesWorkingIn(dir).empty());
}

// Philosophers alternate between the folders given, which name one shared folder (here: the
// folder and a link to it). The run's folder of its own in the shared folder is gone afterwards,
// and the kept run folder holds a copy of the table the summary was made of.
TEST(StressAcross, PhilosophersTakeTheFoldersInTurnAndTheSharedFolderIsClearedAfterwards) {
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string shared = temp.root + "/shared", alias = temp.root + "/alias";
  const std::string dir = temp.root + "/run";
  ASSERT_EQ(runCommand("mkdir '" + shared + "' && ln -s shared '" + alias + "'").status, 0);
  const std::string command = "SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                              "/scripts/stress' --seconds 2 --seats 3 --seed 4 --json --across '" +
                              shared + "," + alias + "' --keep '" + dir + "'";
  Child run = startCommand(command);
  for (int process = 0; process < 3; ++process) {
    const long pid = pidOnceDining(dir, process);
    char cwd[PATH_MAX] = "";
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    const ssize_t length = readlink(link.c_str(), cwd, sizeof cwd - 1);
    const std::string folder(cwd, length > 0 ? static_cast<size_t>(length) : 0);
    EXPECT_EQ(folder.rfind(shared + "/symposium-stress-", 0), 0u) << folder;
    EXPECT_EQ(folder.substr(folder.rfind('/')), "/work-" + std::to_string(process % 2));
  }
  const int status = waitForExit(run, 10 * kPatience);
  const std::string json = run.output;
  EXPECT_EQ(exitText(status), isStranded(summaryOf(json)) ? "exit 2" : "exit 0")
      << run.output << run.errors;
  EXPECT_NE(runCommand("test -L '" + dir + "/dat'").status, 0) << "a copy, not the link";
  const std::string table = readFile(dir + "/dat/Sema.txt");
  EXPECT_GT(table.size(), 0u);
  EXPECT_EQ(summaryOf(json)["finalTable"]["bytes"], table.size()) << json;
  EXPECT_EQ(runCommand("ls -A '" + shared + "'").output, "");
}

// Folders that are missing, or that do not show one another's files, are refused before
// anything starts, and nothing is left in them.
TEST(StressAcross, RefusesFoldersThatAreNotOneSharedFolder) {
  const TableFolder scope;
  const TempTable& temp = scope.table;
  const std::string one = temp.root + "/one", other = temp.root + "/other";
  ASSERT_EQ(runCommand("mkdir '" + one + "' '" + other + "'").status, 0);
  const struct {
    std::string folders;
    const char* says;
  } cases[] = {
      {one + "," + temp.root + "/missing", "is not a folder"},
      {one + "," + other, "the folders are not mounts of one export"},
  };
  for (const auto& refused : cases) {
    const Child run = runStress("--seconds 1 --across '" + refused.folders + "'");
    EXPECT_EQ(exitText(run.status), "exit 1") << run.errors;
    EXPECT_NE(run.errors.find(refused.says), std::string::npos) << run.errors;
    EXPECT_EQ(runCommand("ls -A '" + one + "' '" + other + "' | grep -v : | grep .").output, "");
  }
}

TEST(StressSchedule, TheSameSeedGivesTheSameScheduleAndAnotherSeedAnother) {
  const Child first = runStress("--schedule --seed 7 --seats 3 --seconds 2");
  const Child again = runStress("--schedule --seed 7 --seats 3 --seconds 2");
  const Child other = runStress("--schedule --seed 8 --seats 3 --seconds 2");
  ASSERT_EQ(exitText(first.status), "exit 0");
  EXPECT_EQ(first.output, again.output);
  EXPECT_NE(first.output, other.output);

  const std::vector<std::vector<int>> schedule = parseSchedule(first.output);
  ASSERT_EQ(schedule.size(), 3u);
  for (const std::vector<int>& phases : schedule) {
    long total = 0;
    for (int length : phases) {
      EXPECT_GE(length, 5);
      EXPECT_LT(length, 320);
      total += length;
    }
    EXPECT_GE(total, 2000) << "enough phases for the whole dinner";
  }
  EXPECT_NE(schedule[0], schedule[1]) << "every philosopher has a schedule of its own";

  const Child timed = runStress("--schedule --program atomic --seed 7 --seats 3 --seconds 2");
  EXPECT_EQ(parseSchedule(timed.output), std::vector<std::vector<int>>(3))
      << "the timed program gets no phase keys";
}

// Folders whose names begin with a dash are folders, never options of the commands that make
// them; the picture folder is made before the dinner, so that one that cannot be made costs no run.
TEST(StressOptions, TakesFoldersWhoseNamesBeginWithADash) {
  const TableFolder scope;
  const std::string root = scope.table.root;
  const struct {
    const char* keep;
    const char* svg;
  } cases[] = {{"--help", "-rf"}, {"-", "--version"}};
  for (const auto& folders : cases) {
    const Child run =
        runCommand("cd '" + root +
                   "' && SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                   "/scripts/stress' --seconds 1 --seats 2 "
                   "--no-count --keep '" +
                   folders.keep + "' --svg '" + folders.svg + "'");
    EXPECT_EQ(exitText(run.status), "exit 0") << run.output << run.errors;
    EXPECT_TRUE(fileExists(root + "/" + folders.keep + "/run.txt")) << folders.keep;
    EXPECT_TRUE(fileExists(root + "/" + folders.svg + "/meals.svg")) << folders.svg;
  }
  // A picture folder that cannot be made: said at once, and no run folder made.
  writeFile(root + "/-f", "");
  const Child refused =
      runCommand("cd '" + root +
                 "' && SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                 "/scripts/stress' --seconds 1 "
                 "--seats 2 --keep -k --svg -f/plots");
  EXPECT_EQ(exitText(refused.status), "exit 1");
  EXPECT_NE(refused.errors.find("stress: cannot make -f/plots"), std::string::npos)
      << refused.errors;
}

TEST(StressOptions, RefusesWhatItCannotRun) {
  for (const char* options : {"--seats 0", "--seats 7", "--program fast", "--seconds 0", "--seed x",
                              "--timeout 0", "--bogus"})
    EXPECT_EQ(exitText(runStress(std::string(options) + " 2>/dev/null").status), "exit 1")
        << options;
}

}  // namespace
