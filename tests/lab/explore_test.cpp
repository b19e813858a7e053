// The lab's search end to end: symposium-lab --explore with the real programs, what it finds
// replayed, the bounded proof it gives when it finds nothing, and bad options.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_table.h"

namespace {

const std::string kLab = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-lab";

// A search of three atomic philosophers runs about 3000 schedules: minutes with the sanitizers
// on a loaded machine, inside the test's own limit (tests/CMakeLists.txt).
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
  EXPECT_EQ(found.output.rfind("# double-entry: p", 0), 0u) << found.output;
  EXPECT_NE(found.output.find("\nphilosophers plain plain\n"), std::string::npos);
  EXPECT_NE(found.output.find(" schedules run in "), std::string::npos);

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

// The atomised write reads its neighbours back once its own line is in the file, so no
// schedule within the default bounds lets two neighbours eat together.
class AtomicNeighbours : public ExploreTest, public testing::WithParamInterface<const char*> {};

TEST_P(AtomicNeighbours, NeverEatTogetherWithinTheDefaultBounds) {
  const std::string seats = GetParam();
  const LabRun run = lab("--explore neighbours-eating --program atomic --seats " + seats);
  EXPECT_EQ(run.exitCode, 2) << run.errors;
  const std::string sentence =
      "no schedule of at most 2 switches and 60 operations makes two neighbours eat together in "
      "symposium-atomic with " +
      seats + " seats (";
  EXPECT_EQ(run.output.rfind(sentence, 0), 0u) << run.output;
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  EXPECT_EQ(leftInTmp(), "");
}

// Each case a test of its own: three seats take the search a few thousand runs.
INSTANTIATE_TEST_SUITE_P(Explore, AtomicNeighbours, testing::Values("2", "3"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string("Seats") + info.param;
                         });

struct BadOptions {
  const char* name;
  const char* arguments;
  const char* message;
};

const BadOptions kBadOptions[] = {
    {"UnknownGoal", "--explore starvation", "unknown goal 'starvation'"},
    {"UnknownProgram", "--explore double-entry --program fancy", "unknown program 'fancy'"},
    {"NoSeats", "--explore double-entry --seats 0", "--seats needs a number from 1 to 5"},
    {"SixSeats", "--explore double-entry --seats 6", "--seats needs a number from 1 to 5"},
    {"NegativeBound", "--explore double-entry --bound -1", "--bound needs a number"},
    {"NoSteps", "--explore double-entry --steps 0", "--steps needs a number"},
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
