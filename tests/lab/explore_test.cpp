// The lab's search end to end: symposium-lab --explore over the model dinner, what it finds
// replayed on the real programs, the proof it gives when no schedule exists, the signals that
// end it, and bad options.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_session.h"
#include "support/temp_table.h"

namespace {

const std::string kLab = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-lab";

// A complete search of two plain philosophers follows some 1.6 million states: half a minute,
// and more on a loaded machine, inside the test's own limit (tests/CMakeLists.txt).
constexpr int kSearchPatience = 800 * 1000;

struct LabRun {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

class ExploreTest : public testing::Test {
 protected:

  // The lab with its temporary folders in the test's folder, to see that it leaves none.
  LabRun lab(const std::string& arguments) {
    const Child lab =
        runCommand("TMPDIR=" + folder.workDir + " " + kLab + " " + arguments, kSearchPatience);
    return {WIFEXITED(lab.status) ? WEXITSTATUS(lab.status) : -1, lab.output, lab.errors};
  }

  // What the search or a replay left in the temporary folder.
  std::string leftInTmp() {
    std::string names;
    DIR* dir = opendir(folder.workDir.c_str());
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr)
      if (entry->d_name[0] != '.') names += std::string(entry->d_name) + " ";
    if (dir != nullptr) closedir(dir);
    return names;
  }

  const TableFolder scope;  // removed with the test, also when an assertion ends it early
  const TempTable& folder = scope.table;
};

// The schedule it prints is a scenario whose replay brings the double entry, and says so first;
// it is the shortest known solution of the exercise.
TEST_F(ExploreTest, FindsADoubleEntryInPlainThatReplaysToOne) {
  const LabRun found = lab("--explore double-entry --program plain --seats 2");
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_EQ(found.output.rfind("# double-entry: found by a complete search of 2 symposium-plain", 0),
            0u)
      << found.output;
  EXPECT_NE(found.output.find("\nphilosophers plain plain\n"), std::string::npos);

  const std::string scenario = folder.root + "/found";
  writeFile(scenario, found.output);
  const std::string trace = folder.root + "/trace";
  const LabRun replayed = lab("--replay " + scenario + " --trace " + trace);
  ASSERT_EQ(replayed.exitCode, 0) << replayed.errors;
  EXPECT_NE(replayed.output.find("moments: double entries 1,"), std::string::npos)
      << replayed.output;
  // The moment comes with the schedule's last operation: "! N double-entry: ..." after step N.
  const std::string steps = readFile(trace);
  const size_t moment = steps.find(" double-entry: ");
  ASSERT_NE(moment, std::string::npos) << steps;
  const size_t mark = steps.rfind("\n! ", moment);
  const std::string number = steps.substr(mark + 3, moment - mark - 3);
  EXPECT_NE(steps.find("\n" + number + " p"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("\n" + std::to_string(std::stoi(number) + 1) + " p"), std::string::npos)
      << steps;

  // The exercise's shortest known is this schedule: the steps it takes, from the search's moves.
  const std::string movesMark = "# the shortest schedule: ";
  const size_t movesAt = found.output.find(movesMark) + movesMark.size();
  const std::string moves = found.output.substr(movesAt, found.output.find(' ', movesAt) - movesAt);
  const LabRun checked = lab("--exercise double-entry --check " + scenario);
  EXPECT_EQ(checked.exitCode, 0) << checked.errors;
  EXPECT_EQ(checked.output, "goal reached in " + number + " steps; the shortest known takes " +
                                number + " (the complete search, " + moves + " moves)\n");
  EXPECT_EQ(leftInTmp(), "");
}

// A complete search that finds nothing says that every reachable state was explored, in one
// line: one philosopher cannot sit twice.
TEST_F(ExploreTest, AProofSaysThatEveryReachableStateWasExplored) {
  const LabRun run = lab("--explore double-seat --program plain --seats 1");
  EXPECT_EQ(run.exitCode, 2) << run.errors;
  EXPECT_EQ(run.output.rfind("no schedule exists: every reachable state of 1 symposium-plain "
                             "philosopher was explored (",
                             0),
            0u)
      << run.output;
  EXPECT_NE(run.output.find("; no two philosophers ever sit at one seat.\n"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  EXPECT_EQ(leftInTmp(), "");
}

// The starve build lets a hungry philosopher starve beside eating neighbours: directed runs of
// the model find a fair cycle, with two seats and with three (whose graph is too large to build
// whole), print it inside a repeat, and its replay on the real programs shows the seat hungry
// through every round while each neighbour begins a meal a round: the starvation moment.
class StarvationFound : public ExploreTest, public testing::WithParamInterface<int> {};

TEST_P(StarvationFound, AsACycleWhoseReplayShowsTheSeatStarve) {
  const std::string seats = std::to_string(GetParam());
  const LabRun found = lab("--explore starvation --program starve --seats " + seats);
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_EQ(found.output.rfind("# starvation: found by directed runs of " + seats +
                                   " symposium-starve philosophers (",
                               0),
            0u)
      << found.output;
  const size_t repeat = found.output.find("\nrepeat 3\n");
  ASSERT_NE(repeat, std::string::npos) << found.output;
  EXPECT_NE(found.output.find("\nend\n", repeat), std::string::npos) << found.output;

  const std::string scenario = folder.root + "/found";
  writeFile(scenario, found.output);
  const std::string trace = folder.root + "/trace";
  const LabRun replayed = lab("--replay " + scenario + " --trace " + trace);
  ASSERT_EQ(replayed.exitCode, 0) << replayed.errors;
  EXPECT_EQ(replayed.output.find(", starvation 0"), std::string::npos) << replayed.output;
  EXPECT_NE(readFile(trace).find(" starvation: seat "), std::string::npos);
  EXPECT_EQ(leftInTmp(), "");
}

INSTANTIATE_TEST_SUITE_P(Starve, StarvationFound, testing::Values(2, 3),
                         [](const testing::TestParamInfo<int>& seats) {
                           return std::to_string(seats.param) + "Seats";
                         });

// Where the graph is cut before it shows the moment, directed runs of the model may still meet
// it: their schedule, not the shortest, is replayed and printed as such.
TEST_F(ExploreTest, FindsNeighboursEatingOfThreeByDirectedRunsWhereTheGraphIsCut) {
  const LabRun found =
      lab("--explore neighbours-eating --program plain --seats 3 --most-states 20000");
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_EQ(found.output.rfind("# neighbours-eating: found by directed runs of 3 symposium-plain "
                               "philosophers (",
                               0),
            0u)
      << found.output;
  EXPECT_NE(found.output.find("), after the graph was cut (20"), std::string::npos)
      << found.output;
  EXPECT_NE(found.output.find(" moves (not the shortest), replayed on the real programs"),
            std::string::npos)
      << found.output;

  const std::string scenario = folder.root + "/found";
  writeFile(scenario, found.output);
  const LabRun replayed = lab("--replay " + scenario);
  ASSERT_EQ(replayed.exitCode, 0) << replayed.errors;
  EXPECT_EQ(replayed.output.find("neighbours eating together 0,"), std::string::npos)
      << replayed.output;
  EXPECT_EQ(leftInTmp(), "");
}

// Without the atomised write nothing can be withdrawn: answered without a search.
TEST_F(ExploreTest, AnswersHiddenHungerOfPlainAtOnce) {
  const LabRun run = lab("--explore hidden-hunger --program plain");
  EXPECT_EQ(run.exitCode, 2) << run.errors;
  EXPECT_EQ(run.output.rfind("no schedule exists: symposium-plain has no atomised write", 0), 0u)
      << run.output;
}

// ---- Signals ----

// The children of a process with their names ("symposium-model", "symposium-plain").
struct Process {
  pid_t pid;
  std::string name;
};

std::vector<Process> childrenOf(pid_t parent) {
  std::vector<Process> children;
  const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
  std::ifstream list(task + "/children");
  for (pid_t pid = 0; list >> pid;) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    children.push_back({pid, name});
  }
  return children;
}

bool isAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

// True once none of the processes is alive any more.
bool allGone(const std::vector<Process>& processes) {
  for (int tries = 0; tries < 250; ++tries) {
    bool alive = false;
    for (const Process& process : processes) alive = alive || isAlive(process.pid);
    if (!alive) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until the lab has a child of the name (empty: a philosopher, any child but the model);
// all its children then, or none when the lab ended first or took too long.
std::vector<Process> waitForChild(PtySession& session, const std::string& name) {
  for (int tries = 0; tries < 20000; ++tries) {
    const std::vector<Process> children = childrenOf(session.program->pid);
    for (const Process& child : children)
      if (name.empty() ? child.name.rfind("symposium-model", 0) != 0 : child.name == name)
        return children;
    if (waitForExit(session, 0) != kStillRunning) return {};
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return {};
}

struct EndingSignal {
  const char* name;
  int signal;
  const char* how;       // "key" types the terminal's key for it, "kill" sends it, "hangup"
                         // closes the terminal
  const char* arguments;
  bool duringReplay;     // sent once the search's schedule is being replayed
};

// The graph of three plain philosophers takes minutes to build; a lock left held by one plain
// philosopher is found at once, and its replay is what the signal meets.
const char* const kLongSearch = "--explore double-entry --program plain --seats 3";
const char* const kQuickFind = "--explore lock-left-held --program plain --seats 1";

const EndingSignal kEndingSignals[] = {
    {"CtrlCWhileSearching", SIGINT, "key", kLongSearch, false},
    {"QuitKeyWhileSearching", SIGQUIT, "key", kLongSearch, false},
    {"TermWhileSearching", SIGTERM, "kill", kLongSearch, false},
    {"HangupWhileSearching", SIGHUP, "hangup", kLongSearch, false},
    {"TermWhileReplaying", SIGTERM, "kill", kQuickFind, true},
    {"CtrlCWhileReplaying", SIGINT, "key", kQuickFind, true},
};

void PrintTo(const EndingSignal& ending, std::ostream* out) {
  *out << ending.name;
}

class ExploreEndedBySignal : public ExploreTest, public testing::WithParamInterface<EndingSignal> {
 protected:
  // Starts the lab in a terminal and sends the signal once it searches (or replays): the
  // processes it had then. A replay over before the signal could meet it is run again.
  std::vector<Process> signalLab(PtySession* session) {
    const EndingSignal& ending = GetParam();
    std::istringstream words(ending.arguments);
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word);
    for (int attempt = 0; attempt < 20; ++attempt) {
      *session = startInPty(kLab, arguments, folder.workDir, {"TMPDIR=" + folder.workDir});
      const std::vector<Process> children =
          waitForChild(*session, ending.duringReplay ? "" : "symposium-model");
      if (children.empty()) continue;
      if (!ending.duringReplay) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::string how = ending.how;
      if (how == "key") typeKeys(*session, ending.signal == SIGINT ? "\x03" : "\x1c");
      if (how == "kill") sendSignal(*session, ending.signal);
      if (how == "hangup") hangUpTerminal(*session);
      return children;
    }
    return {};
  }
};

// The model and every philosopher are ended, nothing is left in the temporary folder, the exit
// status is 128 + the signal, one line says why, and the terminal is as it was.
TEST_P(ExploreEndedBySignal, EndsTheModelAndThePhilosophers) {
  const EndingSignal& ending = GetParam();
  PtySession session;
  const std::vector<Process> processes = signalLab(&session);
  ASSERT_FALSE(processes.empty()) << "the lab never came to the moment to signal";
  const std::string settings = session.program->settingsAtStart;
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit " + std::to_string(128 + ending.signal));
  EXPECT_TRUE(allGone(processes));
  EXPECT_EQ(leftInTmp(), "");
  // A terminal hung up takes no line and keeps no settings to look at; another echoes a typed
  // key (^C) on the line the lab then writes.
  if (std::string(ending.how) == "hangup") return;
  const std::string said = outputOf(session);
  EXPECT_NE(said.find("symposium-lab: the search for "), std::string::npos) << visible(said);
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << visible(said);
  EXPECT_EQ(terminalSettings(session), settings);
}

INSTANTIATE_TEST_SUITE_P(Explore, ExploreEndedBySignal, testing::ValuesIn(kEndingSignals),
                         [](const testing::TestParamInfo<EndingSignal>& info) {
                           return info.param.name;
                         });

struct BadOptions {
  const char* name;
  const char* arguments;
  const char* message;
};

const BadOptions kBadOptions[] = {
    {"UnknownGoal", "--explore fame", "unknown goal 'fame'"},
    {"UnknownProgram", "--explore double-entry --program fancy", "unknown program 'fancy'"},
    {"NoSeats", "--explore double-entry --seats 0", "--seats takes 1 to 5"},
    {"SixSeats", "--explore double-entry --seats 6", "--seats takes 1 to 5"},
    {"NoStates", "--explore double-entry --most-states 0", "--most-states takes a number"},
    {"NoGoal", "--explore", "--explore needs a value"},
    {"StrayArgument", "--explore double-entry plain", "unknown argument 'plain'"},
};

class BadExploreOptions : public ExploreTest, public testing::WithParamInterface<BadOptions> {};

// One line naming the fault, exit 1, nothing searched.
TEST_P(BadExploreOptions, AreRefusedInOneLine) {
  const LabRun run = lab(GetParam().arguments);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors.rfind(std::string("symposium-lab: ") + GetParam().message, 0), 0u)
      << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
  EXPECT_EQ(leftInTmp(), "");
}

INSTANTIATE_TEST_SUITE_P(Explore, BadExploreOptions, testing::ValuesIn(kBadOptions),
                         [](const testing::TestParamInfo<BadOptions>& info) {
                           return info.param.name;
                         });

}  // namespace
