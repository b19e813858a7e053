// The model dinner against the real programs under the gate: the same moves leave the same
// table file after every step, for every shipped scenario and for random schedules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "lab/lab_table.h"
#include "support/child_process.h"
#include "support/temp_table.h"

namespace {

const std::string kBin = SYMPOSIUM_BIN_DIR;
const std::string kScenarios = std::string(SYMPOSIUM_SOURCE_DIR) + "/scenarios/";

// symposium-model-<program> --walk: moves in, the table and the points after each move out.
class ModelWalk {
 public:
  ModelWalk(const std::string& program, int seats) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(down[0], 0);
      dup2(up[1], 1);
      for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
      const std::string model = kBin + "/symposium-model-" + program;
      const std::string count = std::to_string(seats);
      execl(model.c_str(), model.c_str(), "--seats", count.c_str(), "--walk",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(down[0]);
    close(up[1]);
    toModel_ = fdopen(down[1], "w");
    fromModel_ = fdopen(up[0], "r");
    points_ = readLine().substr(7);
  }
  ~ModelWalk() {
    if (toModel_ != nullptr) fclose(toModel_);
    if (fromModel_ != nullptr) fclose(fromModel_);
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
  }

  // Performs a move ("grant 0", "enter 1"); false when the model refused it.
  bool perform(const std::string& move) {
    fprintf(toModel_, "%s\n", move.c_str());
    fflush(toModel_);
    const std::string table = readLine();
    if (table.rfind("table ", 0) != 0) return false;
    table_ = table.substr(6);
    points_ = readLine().substr(7);
    return true;
  }

  bool atKey(int philosopher) const { return points_[static_cast<size_t>(philosopher)] == 'k'; }

  // The table as the trace writes it.
  std::string tableField() const {
    if (table_ == "none") return ::tableField(labTableOf("", false));
    std::string bytes;
    for (size_t i = 0; i + 1 < table_.size(); i += 2)
      bytes += static_cast<char>(std::stoi(table_.substr(i, 2), nullptr, 16));
    return ::tableField(labTableOf(bytes, true));
  }

 private:
  std::string readLine() {
    char line[8192];
    if (fromModel_ == nullptr || fgets(line, sizeof line, fromModel_) == nullptr) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* toModel_ = nullptr;
  FILE* fromModel_ = nullptr;
  std::string points_;
  std::string table_ = "none";
};

std::string moveWord(const std::string& keyName) {
  return keyName == "Esc" ? "esc " : "enter ";
}

// The trace of a replay performed on the model: each key typed is given when typed if the
// philosopher waits for one, else at its next key wait (a timed phase that ran out by its clock
// gets Enter, which does the same); Ctrl+C ends it after its next table operation. Each step is
// granted, and the table after it must be the trace's.
void followTrace(const std::string& trace, const std::string& program, int seats) {
  ModelWalk model(program, seats);
  std::vector<std::vector<std::string>> keys(static_cast<size_t>(seats));
  std::vector<bool> interrupted(static_cast<size_t>(seats), false);
  std::istringstream lines(trace);
  int steps = 0;
  std::string moves;  // as given to the model, for a message
  for (std::string line; std::getline(lines, line);) {
    int philosopher = -1;
    char name[32] = {};
    if (sscanf(line.c_str(), "- p%d key %31s", &philosopher, name) == 2) {
      // typed now: a philosopher waiting for a key takes it at once (past its banner it opens
      // the table, so the moment counts); else it keeps it for its next key wait
      const std::string key = name;
      if (model.atKey(philosopher) && key != "Ctrl+C") {
        moves += moveWord(key) + std::to_string(philosopher) + "\n";
        ASSERT_TRUE(model.perform(moveWord(key) + std::to_string(philosopher))) << line;
      } else {
        keys[static_cast<size_t>(philosopher)].push_back(key);
      }
      continue;
    }
    int step = 0;
    if (sscanf(line.c_str(), "%d p%d", &step, &philosopher) != 2) continue;
    auto& queue = keys[static_cast<size_t>(philosopher)];
    const std::string who = std::to_string(philosopher);
    while (model.atKey(philosopher)) {
      const std::string key = queue.empty() ? "Enter" : queue.front();
      if (!queue.empty()) queue.erase(queue.begin());
      moves += moveWord(key) + who + "\n";
      ASSERT_TRUE(model.perform(moveWord(key) + who)) << "step " << step << ": " << line;
    }
    while (!queue.empty() && queue.front() == "Ctrl+C") {
      interrupted[static_cast<size_t>(philosopher)] = true;
      queue.erase(queue.begin());
    }
    const bool interrupt = interrupted[static_cast<size_t>(philosopher)];
    moves += (interrupt ? "interrupt " : "grant ") + who + "\n";
    ASSERT_TRUE(model.perform((interrupt ? "interrupt " : "grant ") + who))
        << "the model cannot grant step " << step << ": " << line;
    interrupted[static_cast<size_t>(philosopher)] = false;
    const std::string field = line.substr(line.find(" | ") + 3);
    ASSERT_EQ(model.tableField(), field.substr(0, field.find(" | ")))
        << "step " << step << " after the moves\n" << moves;
    ++steps;
  }
  EXPECT_GT(steps, 0);
}

struct ShippedCase {
  const char* scenario;
  const char* program;  // the program of every philosopher, "" as the file says
  const char* model;
  int seats;
};

const ShippedCase kShipped[] = {
    {"double-entry", "", "plain", 2},     {"neighbours-eating", "", "plain", 2},
    {"starvation", "starve", "starve", 4}, {"starvation", "plain", "plain", 4},
    {"hidden-hunger", "", "atomic", 2},   {"lost-ending", "", "plain", 2},
    {"double-seat", "", "plain", 2},      {"lock-left-held", "", "plain", 2},
};

class ShippedScenarioOnTheModel : public testing::TestWithParam<ShippedCase> {};

TEST_P(ShippedScenarioOnTheModel, LeavesTheTableTheRealProgramsLeave) {
  const ShippedCase& shipped = GetParam();
  TempTable folder = makeTempTable();
  const std::string trace = folder.root + "/trace";
  const std::string program = *shipped.program != '\0' ? std::string(" --program ") + shipped.program : "";
  const Child lab = runCommand(kBin + "/symposium-lab --replay " + kScenarios + shipped.scenario +
                               program + " --trace " + trace);
  ASSERT_TRUE(WIFEXITED(lab.status)) << lab.errors;
  followTrace(readFile(trace), shipped.model, shipped.seats);
  removeTempTable(folder);
}

INSTANTIATE_TEST_SUITE_P(Model, ShippedScenarioOnTheModel, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<ShippedCase>& info) {
                           std::string name = std::string(info.param.scenario) + "_" + info.param.model;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Random schedules in lock step: at every step a philosopher the gate may move now is picked at
// random (a grant, or a key where it reads keys), both engines do it, and their tables must be
// the same byte for byte.
struct RandomCase {
  const char* program;
  int seats;
  int schedules;
  int length;
};

class RandomSchedules : public testing::TestWithParam<RandomCase> {};

TEST_P(RandomSchedules, LeaveTheSameTableInBothEngines) {
  const RandomCase& random = GetParam();
  std::mt19937 chooser(20261221);
  for (int schedule = 0; schedule < random.schedules; ++schedule) {
    ModelWalk model(random.program, random.seats);
    Lab lab;
    LabSetup setup;
    setup.programs.assign(static_cast<size_t>(random.seats), random.program);
    setup.binDir = kBin;
    std::string why;
    ASSERT_TRUE(startLab(lab, setup, &why)) << why;
    ASSERT_TRUE(settleLab(lab, LabLimits(), &why)) << why;
    std::string moves;
    for (int step = 0; step < random.length; ++step) {
      std::vector<int> open;
      for (int p = 0; p < random.seats; ++p)
        if (canStep(lab, p) || readsKeys(lab, p)) open.push_back(p);
      if (open.empty()) break;
      const int p = open[chooser() % open.size()];
      const std::string who = std::to_string(p);
      if (readsKeys(lab, p)) {
        const bool esc = chooser() % 8 == 0;
        typeKey(lab, p, esc ? "\x1b" : "\r", esc ? "Esc" : "Enter");
        ASSERT_TRUE(settleLab(lab, LabLimits(), &why)) << why;
        moves += (esc ? "esc " : "enter ") + who + "\n";
        ASSERT_TRUE(model.perform((esc ? "esc " : "enter ") + who)) << moves;
        continue;
      }
      ASSERT_TRUE(grantStep(lab, p, LabLimits(), &why)) << why;
      moves += "grant " + who + "\n";
      ASSERT_TRUE(model.perform("grant " + who)) << moves;
      ASSERT_EQ(model.tableField(), tableField(labTableOf(lab.table, lab.tablePresent)))
          << "schedule " << schedule << ":\n" << moves;
    }
    endLab(lab);
  }
}

INSTANTIATE_TEST_SUITE_P(Model, RandomSchedules,
                         testing::Values(RandomCase{"plain", 2, 500, 60},
                                         RandomCase{"starve", 3, 300, 60},
                                         RandomCase{"plain", 3, 300, 60}),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           return std::string(info.param.program) + std::to_string(info.param.seats);
                         });

// A state is what decides what follows, whichever way the search came to it: a complete search
// that follows each state's moves in the opposite order finds as many states and transitions,
// and shortest schedules as long (a starving cycle too, though another one: which of them comes
// first depends on how the states are numbered). Starve, two seats from everyone seated, nobody
// pressing Esc: a graph of some 130,000 states, in which bytes a state put back left of the one
// before it once made the count depend on the order.
TEST(ModelSearch, FindsTheSameGraphInEitherOrderOfMoves) {
  const std::string search =
      kBin + "/symposium-model-starve --seats 2 --seated --without-esc --goal all";
  const Child forwards = runCommand(search, 600 * 1000);
  const Child backwards = runCommand(search + " --reversed", 600 * 1000);
  ASSERT_EQ(forwards.status, 0) << forwards.errors;
  ASSERT_EQ(backwards.status, 0) << backwards.errors;
  // Everything but the seconds and the memory it took, and the lengths of the starving cycle.
  auto graph = [](const std::string& output) {
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("seconds ", 0) == 0 || line.rfind("peak-memory ", 0) == 0) continue;
      if (line.rfind("goal starvation found ", 0) == 0) line = "goal starvation found";
      kept += line + "\n";
    }
    return kept;
  };
  EXPECT_NE(graph(forwards.output).find("\nunexplored 0\n"), std::string::npos) << forwards.output;
  EXPECT_EQ(graph(forwards.output), graph(backwards.output));
}

}  // namespace
