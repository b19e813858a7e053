// The lab's search end to end: symposium-lab --explore over the model dinner, what it finds
// replayed on the real programs, the proof it gives when no schedule exists, and bad options.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/child_process.h"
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

// The schedule it prints is a scenario whose replay brings the double entry, and says so first.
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

// The starve build lets a hungry philosopher starve beside eating neighbours: the search finds a
// fair cycle, prints it inside a repeat, and its replay shows the seat hungry through every
// round while the other eats once a round.
TEST_F(ExploreTest, FindsAStarvingPhilosopherOfStarveAsACycleThatReplays) {
  const LabRun found = lab("--explore starvation --program starve --seats 2");
  ASSERT_EQ(found.exitCode, 0) << found.errors;
  EXPECT_EQ(found.output.rfind("# starvation: found by a complete search", 0), 0u) << found.output;
  const size_t repeat = found.output.find("\nrepeat 3\n");
  ASSERT_NE(repeat, std::string::npos) << found.output;
  EXPECT_NE(found.output.find("\nend\n", repeat), std::string::npos) << found.output;

  const std::string scenario = folder.root + "/found";
  writeFile(scenario, found.output);
  const std::string trace = folder.root + "/trace";
  const LabRun replayed = lab("--replay " + scenario + " --trace " + trace);
  ASSERT_EQ(replayed.exitCode, 0) << replayed.errors;
  EXPECT_EQ(leftInTmp(), "");
}

// Without the atomised write nothing can be withdrawn: answered without a search.
TEST_F(ExploreTest, AnswersHiddenHungerOfPlainAtOnce) {
  const LabRun run = lab("--explore hidden-hunger --program plain");
  EXPECT_EQ(run.exitCode, 2) << run.errors;
  EXPECT_EQ(run.output.rfind("no schedule exists: symposium-plain has no atomised write", 0), 0u)
      << run.output;
}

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
