// The race laboratory end to end: symposium-lab with the real programs, its shipped scenarios,
// bad scenario files, and every way a lab can end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/code_lines.h"
#include "lab/lab_table.h"
#include "screen/screen_model.h"
#include "support/child_process.h"
#include "support/pty_session.h"
#include "support/temp_table.h"

namespace {

const std::string kLab = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-lab";
const std::string kScenarios = std::string(SYMPOSIUM_SOURCE_DIR) + "/scenarios/";

struct LabRun {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
  std::string trace;   // the trace file
};

// The exit code of an ended child, -1 for one a signal ended.
int exitCodeOf(const Child& child) {
  return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
}

// One headless replay; the trace goes to a file in folder.
LabRun replay(const TempTable& folder, const std::string& scenario, const std::string& extra = "") {
  const std::string trace = folder.root + "/trace";
  remove(trace.c_str());
  const Child lab =
      runCommand(kLab + " --replay '" + scenario + "' --trace " + trace + " " + extra);
  LabRun run;
  run.exitCode = exitCodeOf(lab);
  run.output = lab.output;
  run.errors = lab.errors;
  run.trace = fileExists(trace) ? readFile(trace) : "";
  return run;
}

std::string scenarioFile(const TempTable& folder, const std::string& text) {
  const std::string path = folder.root + "/scenario";
  writeFile(path, text);
  return path;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The seats whose own seat line a step sets to eating, in order: "s0 s2 s0 ...".
std::vector<std::string> mealsOf(const std::string& trace) {
  std::vector<std::string> meals;
  for (const std::string& line : linesOf(trace)) {
    if (line.find("| writes its seat line: 2, eating") == std::string::npos) continue;
    std::istringstream in(line);
    std::string step, philosopher, seat;
    in >> step >> philosopher >> seat;
    meals.push_back(seat);
  }
  return meals;
}

std::string momentsOf(const std::string& output) {
  const size_t at = output.rfind("moments: ");
  return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

// ---- Processes ----

// The children of a process, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

// True once none of the processes exists any more (a zombie left to init counts as gone).
bool allGone(const std::vector<pid_t>& pids) {
  for (int tries = 0; tries < 200; ++tries) {
    bool alive = false;
    for (pid_t pid : pids) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      const size_t close = text.rfind(')');
      if (close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z')
        alive = true;
    }
    if (!alive) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<pid_t> waitForChildren(pid_t parent, size_t count) {
  for (int tries = 0; tries < 500; ++tries) {
    std::vector<pid_t> children = childrenOf(parent);
    if (children.size() >= count) return children;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return childrenOf(parent);
}

// Whether this machine lets the lab trace its children at all: where it does not (a container
// without ptrace), the lab says so in one line and every test here is skipped, never passed.
std::string gateRefusal() {
  static const std::string refusal = [] {
    const TableFolder scope;
    writeFile(scope.table.root + "/probe", "philosophers plain\n");
    const Child lab = runCommand(kLab + " --replay " + scope.table.root + "/probe");
    return exitCodeOf(lab) == 0 ? std::string() : lab.errors;
  }();
  return refusal;
}

// A folder of its own for each test.
class LabFolderTest : public testing::Test {
 protected:
  const TableFolder scope;  // removed with the test, also when an assertion ends it early
  const TempTable& folder = scope.table;
};

// Tests that run philosophers under the gate.
class LabTest : public LabFolderTest {
 protected:
  void SetUp() override {
    if (!gateRefusal().empty()) GTEST_SKIP() << "no gate here: " << gateRefusal();
    LabFolderTest::SetUp();
  }
};

// ---- The shipped scenarios ----

struct ScenarioCase {
  const char* file;
  const char* program;  // "" for the programs the file names
  const char* moments;
};

const ScenarioCase kShippedScenarios[] = {
    {"double-entry", "",
     "moments: double entries 1, neighbours eating together 0, endings overwritten 0, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 0"},
    {"double-entry", "atomic",
     "moments: double entries 1, neighbours eating together 0, endings overwritten 0, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 0"},
    {"neighbours-eating", "",
     "moments: double entries 2, neighbours eating together 1, endings overwritten 0, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 0"},
    {"lost-ending", "",
     "moments: double entries 1, neighbours eating together 0, endings overwritten 1, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 0"},
    {"double-seat", "",
     "moments: double entries 0, neighbours eating together 0, endings overwritten 0, double "
     "seats 1, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 1, other entries while held 0, starvation 0"},
    {"hidden-hunger", "",
     "moments: double entries 1, neighbours eating together 0, endings overwritten 0, double "
     "seats 0, withdrawn 1, hidden hunger 1, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 3, starvation 0"},
    {"lock-left-held", "",
     "moments: double entries 0, neighbours eating together 0, endings overwritten 0, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 1"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 0"},
    {"starvation", "starve",
     "moments: double entries 0, neighbours eating together 0, endings overwritten 0, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 1"},
    {"starvation", "plain",
     "moments: double entries 0, neighbours eating together 0, endings overwritten 0, double "
     "seats 0, withdrawn 0, hidden hunger 0, locks left held 0"
     ", newcomer locks 0, emptied tables 0, other entries while held 0, starvation 0"},
};

class ShippedScenario : public LabTest, public testing::WithParamInterface<ScenarioCase> {};

// Each replays to its moments, twice to the same trace byte for byte.
TEST_P(ShippedScenario, ReplaysToItsMomentsAndTheSameTraceTwice) {
  const ScenarioCase& scenario = GetParam();
  const std::string program =
      *scenario.program != '\0' ? std::string("--program ") + scenario.program : "";
  const LabRun first = replay(folder, kScenarios + scenario.file, program);
  ASSERT_EQ(first.exitCode, 0) << first.errors << first.trace;
  EXPECT_EQ(momentsOf(first.output), scenario.moments);
  EXPECT_EQ(linesOf(first.trace).back(), scenario.moments);
  const LabRun second = replay(folder, kScenarios + scenario.file, program);
  ASSERT_EQ(second.exitCode, 0) << second.errors;
  EXPECT_TRUE(first.trace == second.trace) << "the two traces differ";
}

INSTANTIATE_TEST_SUITE_P(Lab, ShippedScenario, testing::ValuesIn(kShippedScenarios),
                         [](const testing::TestParamInfo<ScenarioCase>& info) {
                           std::string name = std::string(info.param.file) + "_" +
                                              (*info.param.program ? info.param.program : "own");
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Why this lab names no code lines ("" when it does): one built without libdw says so in one
// line, and the tests of code lines have nothing to check there.
std::string codeLinesMissing() {
  std::string why;
  codeLinesBuilt(&why);
  return why;
}

// " at lock.cpp:N" for the first line of the source file that holds text.
std::string codePlace(const std::string& file, const std::string& text) {
  const std::vector<std::string> lines =
      linesOf(readFile(std::string(SYMPOSIUM_SOURCE_DIR) + "/src/table/" + file));
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos)
      return " at " + file + ":" + std::to_string(i + 1);
  return " (" + text + " is not in " + file + ")";
}

// Where the moments stand: the double entry at the second set, after both tests; each step
// names the line of the program that made its call: the test's read, the set's flush.
TEST_F(LabTest, TheDoubleEntryIsTheSecondSetAfterBothTests) {
  if (!codeLinesMissing().empty()) GTEST_SKIP() << codeLinesMissing();
  const LabRun run = replay(folder, kScenarios + "double-entry");
  const std::vector<std::string> lines = linesOf(run.trace);
  ASSERT_GE(lines.size(), 6u);
  const size_t moment = run.trace.find("! 24 double-entry: p1 takes the lock while p0 holds it");
  ASSERT_NE(moment, std::string::npos) << run.trace;
  const std::string test = codePlace("lock.cpp", "fscanf(table, \"%d\", &sema.blockCS)");
  const std::string set = codePlace("lock.cpp", "fflush(table);");
  EXPECT_NE(run.trace.find(
                "21 p0 s0 read tests-free 1:0,1,2,0,0,0 | 0 1 2 0,0 0 | reads the lock lines: free" + test +
                "\n22 p1 s1 read tests-free 1:0,1,2,0,0,0 | 0 1 2 0,0 0 | reads the lock lines: free" +
                test +
                "\n23 p0 s0 write takes-lock 1:1,0 | 1 0 2 0,0 0 | writes blockCS 1, actId 0: takes the lock" +
                set +
                "\n24 p1 s1 write takes-lock 1:1,1 | 1 1 2 0,0 0 | writes blockCS 1, actId 1: takes the lock" +
                set + "\n"),
            std::string::npos)
      << run.trace;
}

// The one starvation file: in starve its neighbours eat a dozen times and 1 never; in plain 1
// eats within two of its neighbours' meals.
TEST_F(LabTest, StarvationStarvesInStarveAndNotInPlain) {
  const std::vector<std::string> starve =
      mealsOf(replay(folder, kScenarios + "starvation", "--program starve").trace);
  EXPECT_GE(starve.size(), 10u);
  for (const std::string& seat : starve) EXPECT_NE(seat, "s1");

  const std::vector<std::string> plain =
      mealsOf(replay(folder, kScenarios + "starvation", "--program plain").trace);
  size_t firstOwnMeal = plain.size();
  for (size_t i = 0; i < plain.size() && firstOwnMeal == plain.size(); ++i)
    if (plain[i] == "s1") firstOwnMeal = i;
  ASSERT_LT(firstOwnMeal, plain.size()) << "seat 1 never ate in plain";
  EXPECT_LE(firstOwnMeal, 2u);
}

// The demonstration's own race on the count: 0 ends the dinner from a record that still says it
// sits alone, counts itself out of a table of one, and 1, leaving after it, writes -1.
TEST_F(LabTest, AnEscFromAStaleRecordBringsTheCountBelowZero) {
  const LabRun run = replay(folder, scenarioFile(folder,
                                                 "philosophers plain plain\n"
                                                 "key 0 Enter\nrun 0 until it waits for a key\n"
                                                 "key 1 Enter\nrun 1 until it waits for a key\n"
                                                 "key 0 Enter\nkey 1 Enter\n"
                                                 "key 0 Esc\nrun 0 until it waits for a key\n"
                                                 "key 1 Enter\nrun 1 until it waits for a key\n"));
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.trace;
  std::string last;  // the table after the last step
  for (const std::string& line : linesOf(run.trace)) {
    const size_t bar = line.find(" | ");
    if (bar != std::string::npos) last = line.substr(bar + 3, line.find(" | ", bar + 3) - bar - 3);
  }
  EXPECT_EQ(last, "0 1 -1 - -1") << run.trace;
}

// A newcomer that reads the table inside the lock takes its holder line into its record, and
// keeps the lock under that seat's index: the step says whose index it wrote, and the wait that
// follows is for a lock it holds itself, not one seat 0 holds.
TEST_F(LabTest, ALockKeptUnderAnotherSeatsIndexIsSaidSo) {
  const LabRun run = replay(folder, scenarioFile(folder,
                                                 "philosophers plain plain\n"
                                                 "key 0 Enter\ngrant 0\nkey 1 Enter\ngrant 1 2\n"
                                                 "grant 0 2\nrun all until everyone waits\n"));
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.trace;
  EXPECT_NE(run.trace.find(" p1 s- write keeps-lock 1:1,0 | 1 0 1 0 0 | writes blockCS 1, actId "
                           "0 (seat 0's index, not its own): keeps the lock"),
            std::string::npos)
      << run.trace;
  EXPECT_NE(run.trace.find("- p1 waits for the lock it holds itself, under the index of seat 0\n"),
            std::string::npos)
      << run.trace;
  EXPECT_EQ(run.trace.find("waits for the lock held by seat 0"), std::string::npos) << run.trace;
  EXPECT_EQ(run.trace.find("index, not its own): takes"), std::string::npos) << run.trace;
}

// The hidden hunger's unfairness: the hidden-hungry 1 waits for the forks (not "gives way",
// though its window still says it could eat) while 0 eats twice without ever giving way to it.
TEST_F(LabTest, AHiddenHungerIsPassedOverByItsNeighbour) {
  const LabRun run = replay(folder, kScenarios + "hidden-hunger");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.trace;
  EXPECT_EQ(mealsOf(run.trace), (std::vector<std::string>{"s0", "s0"})) << run.trace;
  EXPECT_NE(run.trace.find("- p1 waits for the forks\n"), std::string::npos) << run.trace;
  EXPECT_EQ(run.trace.find("gives way"), std::string::npos) << run.trace;
}

// ---- The gate leaves the table alone ----

// One plain philosopher through its whole road: the table it leaves at each key wait is the
// same gated as ungated, and so are the last bytes of the file.
TEST_F(LabTest, GatedAndUngatedRunsGiveTheSameTables) {
  const std::vector<std::string> waits = {"Ich habe den Index 0!", "ICH DENKE NACH!",
                                          "Diner beendet!"};
  std::vector<std::string> ungated;
  {
    PtySession session = startInPty(programPath("symposium-plain"), {}, folder.workDir);
    ASSERT_TRUE(waitForText(session, "Beendigung mit <Esc> )", kPatience));
    for (const std::string& text : waits) {
      typeKeys(session, "\r");
      ASSERT_TRUE(waitForText(session, text, kPatience));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // at its key wait
      ungated.push_back(readFile(folder.tablePath));
    }
    typeKeys(session, "\r");
    EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 1");
  }
  const std::string ungatedEnd = readFile(folder.tablePath);

  const std::string gatedDir = folder.root + "/gated";
  const LabRun run = replay(folder,
                            scenarioFile(folder,
                                         "philosophers plain\n"
                                         "key 0 Enter\nrun 0 until it waits for a key\n"
                                         "key 0 Enter\nrun 0 until it waits for a key\n"
                                         "key 0 Enter\nrun 0 until it waits for a key\n"
                                         "key 0 Enter\nrun 0 until it ends\n"),
                            "--dir " + gatedDir);
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.trace;

  // The table after the last step before each key, in the trace's own form.
  std::vector<std::string> gated;
  std::string latest;
  for (const std::string& line : linesOf(run.trace)) {
    const size_t bar = line.find(" | ");
    if (bar != std::string::npos)
      latest = line.substr(bar + 3, line.find(" | ", bar + 3) - bar - 3);
    if (line.rfind("- p0 key", 0) == 0 && !latest.empty()) gated.push_back(latest);
  }
  ASSERT_EQ(gated.size(), ungated.size()) << run.trace;
  for (size_t i = 0; i < gated.size(); ++i)
    EXPECT_EQ(gated[i], tableField(labTableOf(ungated[i], true))) << "at key wait " << i;
  EXPECT_EQ(readFile(gatedDir + "/dat/Sema.txt"), ungatedEnd);
}

// A program without debug information: one line of the trace says that the code lines are
// missing, and the lab goes on without them to the same moments.
TEST_F(LabTest, WithoutDebugInformationOneLineSaysSoAndTheLabGoesOn) {
  if (!codeLinesMissing().empty()) GTEST_SKIP() << codeLinesMissing();
  const std::string bin = folder.root + "/bin";
  const Child copied =
      runCommand("mkdir " + bin + " && cp " + kLab + " " + bin + " && objcopy --strip-debug " +
                 programPath("symposium-plain") + " " + bin + "/symposium-plain");
  ASSERT_EQ(exitCodeOf(copied), 0) << copied.errors;
  const std::string trace = folder.root + "/trace";
  const Child lab =
      runCommand(bin + "/symposium-lab --replay " + kScenarios + "double-entry --trace " + trace);
  ASSERT_EQ(exitCodeOf(lab), 0) << lab.errors;
  const std::vector<std::string> lines = linesOf(readFile(trace));
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "# no code lines: symposium-plain has no debug information"),
            1)
      << readFile(trace);
  for (const std::string& line : lines) EXPECT_EQ(line.find(".cpp:"), std::string::npos) << line;
  EXPECT_NE(lab.output.find("moments: double entries 1,"), std::string::npos) << lab.output;
}

// ---- Bad input ----

struct BadScenario {
  const char* name;
  const char* text;
  const char* message;
};

const BadScenario kBadScenarios[] = {
    {"NoPhilosophersFirst", "grant 0\n", ":1: name the philosophers first"},
    {"UnknownStep", "philosophers plain\nfeed 0\n", ":2: unknown step 'feed'"},
    {"NoSuchPhilosopher", "philosophers plain plain\ngrant 2\n",
     ":2: there is no philosopher 2 among 2"},
    {"UnknownKey", "philosophers plain\n\n# a comment\nkey 0 F13\n", ":4: unknown key 'F13'"},
    {"UnknownCondition", "philosophers plain\nrun 0 until it flies\n",
     ":2: unknown condition 'it flies'"},
    {"NoSuchSeat", "philosophers plain plain\nrun 0 until seat 4 eats\n",
     ":2: there is no seat 4 among 2"},
    {"RunAllWithIt", "philosophers plain\nrun all until it eats\n",
     ":2: 'run all' cannot wait until 'it eats'"},
    {"UnknownProgram", "philosophers plain fancy\n", ":1: unknown program 'fancy'"},
    {"SixPhilosophers", "philosophers plain plain plain plain plain plain\n",
     ":1: a lab seats 1 to 5 philosophers"},
    {"GrantCountZero", "philosophers plain\ngrant 0 0\n",
     ":2: a grant count is a number from 1 on"},
    {"EmptyFile", "# nothing\n", "no philosophers named"},
};

class BadScenarioFile : public LabFolderTest, public testing::WithParamInterface<BadScenario> {};

// A clear line naming the line, exit 1, and no philosopher started (no trace begun).
TEST_P(BadScenarioFile, IsRefusedNamingItsLine) {
  const LabRun run = replay(folder, scenarioFile(folder, GetParam().text));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
  EXPECT_EQ(run.trace, "");
}

INSTANTIATE_TEST_SUITE_P(Lab, BadScenarioFile, testing::ValuesIn(kBadScenarios),
                         [](const testing::TestParamInfo<BadScenario>& info) {
                           return info.param.name;
                         });

// A scenario that is no file says why, exit 1, nothing started.
TEST_F(LabFolderTest, AScenarioThatIsNoFileIsRefusedSayingWhy) {
  const struct {
    std::string path;
    const char* message;
  } cases[] = {{folder.root + "/missing", "cannot read the scenario: No such file or directory"},
               {folder.root, "a folder, not a scenario file"}};
  for (const auto& scenario : cases) {
    const LabRun run = replay(folder, scenario.path);
    EXPECT_EQ(run.exitCode, 1) << scenario.path;
    EXPECT_NE(run.errors.find(scenario.message), std::string::npos) << run.errors;
    EXPECT_EQ(run.trace, "");
  }
}

// What is given as a scenario or a trace and is no regular file of a sane size (a device, a
// link to one, a pipe, a file larger than any scenario or trace) is refused in one line: it is
// never read, which for /dev/zero would take all memory.
TEST_F(LabFolderTest, AnInputThatIsNoFileOrTooLargeIsRefusedInOneLine) {
  const std::string link = folder.root + "/zero-link";
  const std::string pipe = folder.root + "/pipe";
  const std::string huge = folder.root + "/huge";  // sparse: takes no room on the disk
  ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(runCommand("truncate -s 2G '" + huge + "'").status, 0);
  const std::string svg = " --svg '" + folder.root + "/out.svg'";
  const struct {
    std::string arguments;
    const char* message;
  } cases[] = {
      {"--replay /dev/zero", "/dev/zero: cannot read the scenario: not a regular file\n"},
      {"--replay '" + link + "'", ": cannot read the scenario: not a regular file\n"},
      {"--replay '" + pipe + "'", ": cannot read the scenario: not a regular file\n"},
      {"--replay '" + huge + "'",
       ": cannot read the scenario: larger than any scenario (1048576 bytes)\n"},
      {"--from-trace /dev/zero" + svg, "cannot read /dev/zero: not a regular file\n"},
      {"--from-trace '" + link + "'" + svg, "zero-link: not a regular file\n"},
      {"--from-trace '" + pipe + "'" + svg, "pipe: not a regular file\n"},
      {"--from-trace '" + huge + "'" + svg, "huge: larger than any trace (1073741824 bytes)\n"},
  };
  for (const auto& input : cases) {
    const Child lab = runCommand("timeout 5 " + kLab + " " + input.arguments);
    EXPECT_EQ(exitCodeOf(lab), 1) << input.arguments;
    EXPECT_EQ(std::count(lab.errors.begin(), lab.errors.end(), '\n'), 1) << lab.errors;
    const std::string& said = lab.errors;
    EXPECT_TRUE(
        said.size() >= strlen(input.message) &&
        said.compare(said.size() - strlen(input.message), std::string::npos, input.message) == 0)
        << input.arguments << ": " << said;
  }
  EXPECT_FALSE(fileExists(folder.root + "/out.svg"));
}

// A trace whose name is a symbolic link is not written through it: the lab says so in one line
// and starts nothing, and what the link points at stays as it was.
TEST_F(LabFolderTest, ATraceThatIsALinkIsNotWrittenThrough) {
  const std::string outside = folder.root + "/outside";
  const std::string link = folder.root + "/trace-link";
  writeFile(outside, "keep\n");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  const Child lab = runCommand(kLab + " --replay '" + scenarioFile(folder, "philosophers plain\n") +
                               "' --trace '" + link + "'");
  EXPECT_EQ(exitCodeOf(lab), 1);
  EXPECT_EQ(lab.errors,
            "symposium-lab: cannot write " + link + ": Too many levels of symbolic links\n");
  EXPECT_EQ(readFile(outside), "keep\n");
}

// A condition that is not met: the step and what it waited for, exit 2, nothing left running.
TEST_F(LabTest, AConditionNotMetStopsTheRunWithStatus2) {
  struct {
    const char* text;
    const char* extra;
    const char* message;
  } cases[] = {
      {"philosophers plain\nkey 0 Enter\nrun 0 until it waits for a key\nrun 0 until it eats\n", "",
       "line 4: run 0 until it eats: p0 cannot step: it waits for a key"},
      {"philosophers plain plain\nkey 0 Enter\nkey 1 Enter\nrun all until a moment\n", "--steps 3",
       "line 4: run all until a moment: not reached within 3 steps"},
  };
  for (const auto& scenario : cases) {
    const LabRun run = replay(folder, scenarioFile(folder, scenario.text), scenario.extra);
    EXPECT_EQ(run.exitCode, 2) << scenario.text;
    EXPECT_NE(run.errors.find(scenario.message), std::string::npos) << run.errors;
    EXPECT_NE(run.trace.find("is ended by the lab"), std::string::npos) << run.trace;
  }
}

// A run folder serves one lab at a time: a second one is refused in one line while the first
// runs, and its philosophers never join the first one's table; once the first has ended, the
// folder serves again.
TEST_F(LabTest, ARunFolderInUseIsRefused) {
  const std::string dir = folder.root + "/run";
  const std::string scenario = scenarioFile(folder,
                                            "philosophers plain\nkey 0 Enter\n"
                                            "run 0 until it waits for a key\n");
  PtySession first = startInPty(kLab, {"--dir", dir, "plain"}, folder.workDir);
  ASSERT_TRUE(waitForText(first, "grant", kPatience));
  const LabRun second = replay(folder, scenario, "--dir " + dir);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.errors, "symposium-lab: the run folder " + dir + " is in use by another lab\n");
  EXPECT_FALSE(fileExists(dir + "/dat/Sema.txt")) << "the second lab's philosopher sat down";
  typeKeys(first, "ar");
  ASSERT_TRUE(waitForText(first, "s0  Ich habe den Index 0!", kPatience));
  typeKeys(first, "q");
  EXPECT_EQ(exitText(waitForExit(first, kPatience)), "exit 0");
  const LabRun third = replay(folder, scenario, "--dir " + dir);
  EXPECT_EQ(third.exitCode, 0) << third.errors;
}

// ---- Exercises ----

LabRun checkSolution(const std::string& exercise, const std::string& scenario) {
  const Child lab = runCommand(kLab + " --exercise " + exercise + " --check '" + scenario + "'");
  LabRun run;
  run.exitCode = exitCodeOf(lab);
  run.output = lab.output;
  run.errors = lab.errors;
  return run;
}

// The shortest line of an exercise file: its steps, and where that solution is.
void shortestOf(const std::string& exercise, std::string* steps, std::string* source) {
  for (const std::string& line : linesOf(exercise)) {
    if (line.rfind("shortest ", 0) != 0) continue;
    std::istringstream in(line.substr(9));
    in >> *steps;
    std::getline(in >> std::ws, *source);
  }
}

// Every shipped exercise is solved by the shipped scenario of its goal; where that scenario is
// the shortest known solution, in the steps the exercise says.
TEST_F(LabTest, EachShippedExerciseIsSolvedByItsScenario) {
  for (const char* name : {"double-entry", "neighbours-eating", "lost-ending", "hidden-hunger",
                           "lock-left-held", "starvation"}) {
    const LabRun run = checkSolution(name, kScenarios + name);
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output << run.errors;
    std::string steps, source;
    shortestOf(readFile(std::string(SYMPOSIUM_SOURCE_DIR) + "/exercises/" + name), &steps, &source);
    if (source == std::string("scenarios/") + name)
      EXPECT_EQ(run.output.rfind("goal reached in " + steps + " steps;", 0), 0u) << run.output;
    else
      EXPECT_EQ(run.output.rfind("goal reached in ", 0), 0u) << run.output;
  }
}

// A solution that reaches another moment, or seats other programs, is marked as not reaching the
// goal in one line, status 2; what is no exercise or no scenario is bad input, status 1.
TEST_F(LabTest, ASolutionThatMissesTheGoalSaysWhatItReachedInstead) {
  const struct {
    const char* exercise;
    std::string scenario;
    int exitCode;
    const char* says;  // the beginning of the one line on stdout, or of stderr for status 1
  } cases[] = {
      {"neighbours-eating", kScenarios + "double-entry", 2,
       "goal not reached (neighbours-eating); reached instead: double-entry at step 24\n"},
      {"lost-ending", kScenarios + "lock-left-held", 2,
       "goal not reached (ending-overwritten); reached instead: lock-left-held at step 23\n"},
      {"double-entry", kScenarios + "starvation", 2,
       "goal not reached: the scenario seats starve starve starve starve, the exercise plain "
       "plain\n"},
      {"../exercises/double-entry", kScenarios + "double-entry", 1, "symposium-lab: "},
      {"no-such-exercise", kScenarios + "double-entry", 1, "symposium-lab: "},
      {"double-entry", kScenarios + "no-such-scenario", 1, "symposium-lab: "},
  };
  for (const auto& bad : cases) {
    const LabRun run = checkSolution(bad.exercise, bad.scenario);
    EXPECT_EQ(run.exitCode, bad.exitCode) << bad.exercise << " " << run.output << run.errors;
    const std::string& said = bad.exitCode == 1 ? run.errors : run.output;
    EXPECT_EQ(said.rfind(bad.says, 0), 0u) << said;
    if (bad.exitCode == 2) {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
  }
  const Child alone = runCommand(kLab + " --check " + kScenarios + "double-entry");
  EXPECT_EQ(exitCodeOf(alone), 1);
  EXPECT_NE(alone.errors.find("--check marks a solution of an exercise"), std::string::npos)
      << alone.errors;
}

// ---- The view ----

// What is done in the view is saved as a scenario that replays to the view's own trace; its
// quit key ends every philosopher and gives the terminal back as it was.
TEST_F(LabTest, TheViewSavesWhatWasDoneAsAScenarioThatReplaysToItsTrace) {
  const std::string saved = folder.root + "/saved";
  const std::string viewTrace = folder.root + "/view-trace";
  PtySession session =
      startInPty(kLab, {"--save", saved, "--trace", viewTrace, "plain", "plain"}, folder.workDir);
  const std::string settings = session.program->settingsAtStart;
  const std::vector<pid_t> philosophers = waitForChildren(session.program->pid, 2);
  ASSERT_EQ(philosophers.size(), 2u);
  ASSERT_TRUE(waitForText(session, "grant", kPatience));
  typeKeys(session, "ab");       // Enter into both: both try to create the table
  typeKeys(session, "0101011");  // grants, as in the double-seat scenario and one more
  ASSERT_TRUE(waitForText(session, "step 7", kPatience));
  typeKeys(session, "r");  // runs until nobody can step: a moment never comes
  ASSERT_TRUE(waitForText(session, "nobody can step any more", kPatience));
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
  EXPECT_TRUE(allGone(philosophers));
  EXPECT_EQ(terminalSettings(session), settings);

  const std::vector<std::string> lines = linesOf(readFile(saved));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"philosophers plain plain", "key 0 Enter", "key 1 Enter",
                                      "grant 0", "grant 1", "grant 0", "grant 1", "grant 0",
                                      "grant 1 2", "run all until everyone waits"}));
  const LabRun run = replay(folder, saved);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.trace, readFile(viewTrace));
}

// A teacher walks a class through a scenario one line at a time, seeing what each line will do
// and the code it runs, takes over for a step, and goes on with the scenario's lines: what was
// done is saved and replays to the view's own trace.
TEST_F(LabTest, TheViewStepsThroughAScenarioAndTheTeacherMayTakeOver) {
  if (!codeLinesMissing().empty()) GTEST_SKIP() << codeLinesMissing();
  const std::string saved = folder.root + "/saved";
  const std::string viewTrace = folder.root + "/view-trace";
  PtySession session = startInPty(
      kLab, {"--step", kScenarios + "double-entry", "--save", saved, "--trace", viewTrace},
      folder.workDir);
  winsize wide{};
  wide.ws_col = 160;
  wide.ws_row = 40;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &wide), 0);
  ASSERT_TRUE(
      waitForText(session, "next line 1 of 12: key 0 Enter  # 0 passes its banner", kPatience));
  EXPECT_TRUE(waitForText(session,
                          "0-4 grant a step  a-e Enter, A-E Esc into 0-4  n next line  "
                          "r run to a moment  s source  q end",
                          kPatience));
  typeKeys(session, "nnnnnnnnn");  // to the first test of the lock, granted
  ASSERT_TRUE(
      waitForText(session, "next line 10 of 12: grant 1  # 1 tests: still free", kPatience));
  EXPECT_TRUE(waitForText(session, "(p1 next: reads the lock lines)", kPatience));
  typeKeys(session, "s");
  const std::string test = codePlace("lock.cpp", "fscanf(table, \"%d\", &sema.blockCS)");
  ASSERT_TRUE(waitForText(
      session, "source: p1 next" + test + ", hunger > accessSema > enterCS > lockIsOpenTo",
      kPatience));
  char marked[16];  // the line of the call, marked, among the lines around it
  snprintf(marked, sizeof marked, "> %4d  ", atoi(test.substr(test.rfind(':') + 1).c_str()));
  EXPECT_TRUE(waitForText(session, marked + std::string("  if (fscanf(table"), kPatience));
  typeKeys(session, "n1");  // line 10, then the teacher lets 1 set the lock before 0 does
  typeKeys(session, "nn");  // 0 sets it as well: the double entry is 0's now
  ASSERT_TRUE(waitForText(session, "the scenario is done", kPatience));
  EXPECT_TRUE(waitForText(session, "double-entry: p0 takes the lock while p1 holds it", kPatience));
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");

  std::vector<std::string> script;
  for (const std::string& line : linesOf(readFile(kScenarios + "double-entry")))
    if (!line.empty() && line[0] != '#') script.push_back(line.substr(0, line.find("  #")));
  const std::vector<std::string> lines = linesOf(readFile(saved));
  ASSERT_EQ(lines.size(), 1 + script.size() + 1) << readFile(saved);
  for (size_t i = 0; i + 2 < script.size(); ++i)
    EXPECT_EQ(lines[1 + i], script[i].substr(0, script[i].find_last_not_of(' ') + 1));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"grant 1", "grant 0", "grant 1"}));
  const LabRun run = replay(folder, saved);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.trace, readFile(viewTrace));
}

// What the view shows in the pane scripts/dinner --lab gives it (96 x 21 for two
// philosophers), as a terminal shows it after the view's latest drawing.
WindowView viewWindow(PtySession& session) {
  const std::string output = outputOf(session);
  const size_t clear = output.rfind("\x1b[H\x1b[2J");
  return viewOf(clear == std::string::npos ? output : output.substr(clear), 96, 21);
}

bool showsLine(const WindowView& window, const std::string& line) {
  return std::find(window.lines.begin(), window.lines.end(), line) != window.lines.end();
}

// The view fits its pane: every step of a run is listed, the moments line is whole, a seat's
// meals are counted, and nothing scrolls off the top.
TEST_F(LabTest, TheViewShowsEveryStepOfARunInThePaneItIsGiven) {
  PtySession session = startInPty(kLab, {"plain", "plain"}, folder.workDir);
  winsize pane{};
  pane.ws_col = 96;
  pane.ws_row = 21;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &pane), 0);
  ASSERT_TRUE(waitForText(session, "grant", kPatience));
  typeKeys(session, "ar");  // philosopher 0 takes its seat in one run of several steps
  ASSERT_TRUE(waitForText(session, "s0  Ich habe den Index 0!", kPatience));
  typeKeys(session, "br");
  ASSERT_TRUE(waitForText(session, "s1  Ich habe den Index 1!", kPatience));
  typeKeys(session, "aar");  // 0 thinks, grows hungry and eats
  ASSERT_TRUE(waitForText(session, "isst", kPatience));
  typeKeys(session, "c");
  ASSERT_TRUE(waitForText(session, "there is no philosopher 2", kPatience));

  const WindowView window = viewWindow(session);
  EXPECT_TRUE(window.scrolledOff.empty()) << windowText(window);
  EXPECT_EQ(window.lines.front().rfind("symposium-lab: step ", 0), 0u) << windowText(window);
  EXPECT_EQ(window.lines.back().rfind("0-4 grant a step", 0), 0u) << windowText(window);
  EXPECT_TRUE(showsLine(window, "withdrawn 0, hidden hunger 0, locks left held 0"))
      << windowText(window);
  EXPECT_TRUE(showsLine(window, "    0  isst           1     0.0 s      0.0 s"))
      << windowText(window);
  // What each philosopher does next stands in one column, whatever its window's characters.
  for (const char* head : {"0  plain  s0  ", "1  plain  s1  "}) {
    const auto line =
        std::find_if(window.lines.begin(), window.lines.end(),
                     [&](const std::string& text) { return text.rfind(head, 0) == 0; });
    ASSERT_NE(line, window.lines.end()) << head << "\n" << windowText(window);
    const std::string before = line->substr(0, line->find("waits for a key"));
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }),
              44)
        << *line;
  }
  // The latest run took many steps: its last few are all listed, not only its last.
  const int latest = atoi(window.lines.front().c_str() + strlen("symposium-lab: step "));
  for (int step = latest - 4; step <= latest; ++step) {
    const std::string number = "  " + std::to_string(step) + " p";
    EXPECT_TRUE(std::any_of(window.lines.begin(), window.lines.end(),
                            [&](const std::string& line) { return line.rfind(number, 0) == 0; }))
        << "step " << step << "\n"
        << windowText(window);
  }
}

// Predict, then reveal: with --predict the view names a held call by its lines only, and a grant
// waits until the student has typed what they will say; then it says whether that was right.
TEST_F(LabTest, ThePredictingViewAsksBeforeItRevealsAGrant) {
  PtySession session = startInPty(kLab, {"--predict", "plain", "plain"}, folder.workDir);
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(waitForText(session, "grant", kPatience));
  typeKeys(session, "ar");  // 0 sits
  ASSERT_TRUE(waitForText(session, "s0  Ich habe den Index 0!", kPatience));
  typeKeys(session, "br");
  ASSERT_TRUE(waitForText(session, "s1  Ich habe den Index 1!", kPatience));
  typeKeys(session, "ab");  // both think
  ASSERT_TRUE(waitForText(session, "s1  \u2551 ICH DENKE NACH! \u2551", kPatience));
  typeKeys(session, "ab");  // both come to their test of the lock
  ASSERT_TRUE(waitForText(session, "[0] Zugriffsversuch           next: reads from line 1",
                          kPatience));
  typeKeys(session, "0");
  ASSERT_TRUE(waitForText(session, "predict: what will p0's lines say?", kPatience));
  typeKeys(session, "0,1,2,0,0,0\r");
  ASSERT_TRUE(waitForText(session, "you said 0,1,2,0,0,0: right", kPatience));
  EXPECT_TRUE(waitForText(session, "next: writes lines 1-2", kPatience));
  typeKeys(session, "1");
  typeKeys(session, "9\r");
  EXPECT_TRUE(waitForText(session, "you said 9; the file says 0,1,2,0,0,0", kPatience));
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
}

// Starvation you can see: stepping through the starvation scenario, the view shows seat 1's
// hunger in steps and its neighbours' meals since, and marks it once each has begun two.
TEST_F(LabTest, TheViewShowsAHungerGrowAndMarksTheStarvation) {
  PtySession session = startInPty(
      kLab, {"--step", kScenarios + "starvation", "--program", "starve"}, folder.workDir);
  winsize size{};
  size.ws_col = 140;
  size.ws_row = 50;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(waitForText(session, "next line 1 of ", kPatience));
  typeKeys(session, std::string(18, 'n'));  // everyone seated; 0 eats, 1 hungry, 2 eats beside 0
  EXPECT_TRUE(waitForText(session, "hungry for ", kPatience));
  EXPECT_TRUE(waitForText(session, "steps; meals its neighbours began since: seat 0: 0, seat 2: 1",
                          kPatience));
  typeKeys(session, std::string(30, 'n'));
  EXPECT_TRUE(waitForText(session, "  << STARVING", kPatience));
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
}

// The seconds a line of the view's table shows in its column (the hunger, the lock's age).
double secondsIn(const std::string& line, size_t column) {
  std::istringstream in(line);
  std::string word;
  for (size_t i = 0; i <= column && in >> word;) {
    if (word == "s") continue;
    if (i++ == column) return atof(word.c_str());
  }
  return -1;
}

// The hunger and lock clocks go on while the view waits for keys: a hungry seat that waits for
// the forks, and a lock that stands, show their seconds growing.
TEST_F(LabTest, TheViewsClocksRunWhileItWaitsForKeys) {
  PtySession session =
      startInPty(kLab, {"starve", "starve", "starve", "starve"}, folder.workDir);
  winsize size{};
  size.ws_col = 96;
  size.ws_row = 40;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(waitForText(session, "grant", kPatience));
  typeKeys(session, "arbrcrdrabcdarbr");  // everyone sits and thinks; 0 eats, 1 waits hungry
  ASSERT_TRUE(waitForText(session, "    1  hungrig", kPatience));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string output = outputOf(session);
  const size_t clear = output.rfind("\x1b[H\x1b[2J");
  const WindowView window = viewOf(output.substr(clear), 96, 40);
  const auto line = [&](const std::string& head) {
    for (const std::string& text : window.lines)
      if (text.rfind(head, 0) == 0) return text;
    return std::string();
  };
  EXPECT_GE(secondsIn(line("    1  hungrig"), 3), 1.0) << windowText(window);
  const std::string lock = line("Sperre: ");
  EXPECT_GE(atof(lock.substr(lock.rfind("seit ") + 5).c_str()), 1.0) << windowText(window);
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
}

// A pane of scripts/dinner --lab as the view sees it: connected to the view's socket, it names
// its philosopher and sends the bytes typed into it. -1 when no view listens.
int connectPane(const std::string& socketPath, int philosopher) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  for (int tries = 0; tries < 500; ++tries) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string hello = std::to_string(philosopher) + "\n";
      if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size()))
        return fd;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool traceShows(const std::string& path, const std::string& text) {
  for (int tries = 0; tries < 500; ++tries) {
    if (fileExists(path) && readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Keys that send a sequence (an arrow, Alt and a letter) reach the philosopher from its pane as
// one key, as its terminal sent them, and are saved so: the scenario replays to the same trace.
TEST_F(LabTest, APanesSequenceKeysAreOneKeyAndReplay) {
  const std::string saved = folder.root + "/saved";
  const std::string viewTrace = folder.root + "/view-trace";
  const std::string socketPath = folder.root + "/lab.socket";
  PtySession session =
      startInPty(kLab, {"--panes", socketPath, "--save", saved, "--trace", viewTrace, "plain"},
                 folder.workDir);
  winsize size{};
  size.ws_col = 96;
  size.ws_row = 21;
  ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(waitForText(session, "grant", kPatience));
  const int pane = connectPane(socketPath, 0);
  ASSERT_GE(pane, 0);
  // Up at the banner: its first code passes the banner, its second the seat message.
  ASSERT_EQ(send(pane, "\x1b[A", 3, MSG_NOSIGNAL), 3);
  ASSERT_TRUE(traceShows(viewTrace, "- p0 key Esc[A\n"));
  typeKeys(session, "r");
  ASSERT_TRUE(traceShows(viewTrace, "writes closed 0: open"));
  ASSERT_EQ(send(pane, "\x1bx", 2, MSG_NOSIGNAL), 2);  // Alt+x: Esc ends the dinner, x leaves
  ASSERT_TRUE(traceShows(viewTrace, "- p0 key Escx\n"));
  typeKeys(session, "r");
  ASSERT_TRUE(traceShows(viewTrace, "- p0 ends: exit status 1"));
  // Where every philosopher has a pane, the help offers no keys that type into them; without
  // --svg, no picture.
  EXPECT_TRUE(waitForText(session, "0-4 grant a step  r run to a moment  s source  q end\x1b[K",
                          kPatience));
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
  close(pane);

  const std::vector<std::string> lines = linesOf(readFile(saved));
  EXPECT_EQ(
      std::vector<std::string>(lines.begin() + 1, lines.end()),
      (std::vector<std::string>{"philosophers plain", "key 0 Esc[A", "run all until everyone waits",
                                "key 0 Escx", "run all until everyone waits"}));
  const LabRun run = replay(folder, saved);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.trace, readFile(viewTrace));
}

// The run folder the view names ("Tafel: DIR/dat/Sema.txt"), "" when it names none.
std::string runFolderShown(PtySession& session) {
  const std::string output = outputOf(session);
  const size_t start = output.find("Tafel: ");
  const size_t end = output.find("/dat/Sema.txt", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return output.substr(start + strlen("Tafel: "), end - start - strlen("Tafel: "));
}

// A socket at path that listens (open is true) or that a killed lab left (open is false).
int makeSocket(const std::string& path, bool open) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
      !open) {
    close(fd);
    return -1;
  }
  return fd;
}

enum PathThing { kAFile, kAFolder, kALinkToAFile, kALiveSocket };

// Makes the thing at path; a descriptor to close after, or -1.
int makeAt(const std::string& path, PathThing thing, const std::string& linkTarget) {
  switch (thing) {
    case kAFile:
      writeFile(path, "keep\n");
      return -1;
    case kAFolder:
      mkdir(path.c_str(), 0700);
      return -1;
    case kALinkToAFile:
      symlink(linkTarget.c_str(), path.c_str());
      return -1;
    case kALiveSocket:
      return makeSocket(path, true);
  }
  return -1;
}

// Whatever is at the panes' path and is no socket left by a lab stays as it is: the view is
// refused in one line before any philosopher starts.
TEST_F(LabFolderTest, APanesPathThatIsNoOldSocketIsRefusedAndKept) {
  const std::string path = folder.root + "/panes";
  const std::string kept = folder.root + "/kept";
  writeFile(kept, "keep\n");
  const struct {
    const char* name;
    PathThing thing;
    const char* message;
  } cases[] = {
      {"a file", kAFile, " is not a socket"},
      {"a folder", kAFolder, " is not a socket"},
      {"a link to a file", kALinkToAFile, " is not a socket"},
      {"a live lab's socket", kALiveSocket, "another lab listens at "},
  };
  for (const auto& hostile : cases) {
    const int fd = makeAt(path, hostile.thing, kept);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0) << hostile.name;
    PtySession session = startInPty(kLab, {"--panes", path, "plain"}, folder.workDir);
    EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 1") << hostile.name;
    const std::string output = outputOf(session);
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find(hostile.message), std::string::npos) << output;
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << hostile.name << " was removed";
    EXPECT_EQ(after.st_ino, before.st_ino) << hostile.name;
    EXPECT_EQ(readFile(kept), "keep\n");
    if (fd >= 0) close(fd);
    remove(path.c_str());
  }
}

// A socket that a killed lab left is taken over, and removed when the view ends.
TEST_F(LabTest, APanesSocketLeftByAKilledLabIsTakenOver) {
  const std::string path = folder.root + "/panes";
  makeSocket(path, false);
  ASSERT_TRUE(fileExists(path));
  PtySession session = startInPty(kLab, {"--panes", path, "plain"}, folder.workDir);
  ASSERT_TRUE(waitForText(session, "grant", kPatience));
  const int pane = connectPane(path, 0);
  EXPECT_GE(pane, 0);
  typeKeys(session, "q");
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 0");
  if (pane >= 0) close(pane);
  EXPECT_FALSE(fileExists(path));
}

// The view ended by a signal, or by the terminal's quit key, gives its terminal back too, ends
// every philosopher and removes its run folder.
TEST_F(LabTest, TheViewEndedBySignalRestoresItsTerminal) {
  const struct {
    int signal;
    const char* key;  // typed instead of sending the signal, when not empty
  } cases[] = {{SIGTERM, ""}, {SIGHUP, ""}, {SIGQUIT, "\x1c"}};
  for (const auto& ending : cases) {
    PtySession session = startInPty(kLab, {"plain", "plain"}, folder.workDir);
    winsize pane{};
    pane.ws_col = 96;
    pane.ws_row = 21;
    ASSERT_EQ(ioctl(session.program->masterFd, TIOCSWINSZ, &pane), 0);
    const std::string settings = session.program->settingsAtStart;
    const std::vector<pid_t> philosophers = waitForChildren(session.program->pid, 2);
    ASSERT_EQ(philosophers.size(), 2u);
    ASSERT_TRUE(waitForText(session, "grant", kPatience));
    const std::string runFolder = runFolderShown(session);
    ASSERT_TRUE(fileExists(runFolder)) << outputOf(session);
    if (*ending.key != '\0')
      typeKeys(session, ending.key);
    else
      sendSignal(session, ending.signal);
    EXPECT_EQ(exitText(waitForExit(session, kPatience)),
              "exit " + std::to_string(128 + ending.signal));
    EXPECT_TRUE(allGone(philosophers));
    EXPECT_EQ(terminalSettings(session), settings) << "signal " << ending.signal;
    EXPECT_FALSE(fileExists(runFolder)) << runFolder;
  }
}

// ---- Ending ----

// A lab that keeps two timed philosophers dining for a long time.
const char* const kLongDinner =
    "philosophers atomic atomic\n"
    "key 0 Enter\nrun 0 until it waits for a key\nkey 1 Enter\nrun 1 until it waits for a key\n"
    "key 0 Enter\nkey 1 Enter\nrun all until everyone waits\n";

// Ctrl+C, SIGTERM and SIGHUP end the lab and every philosopher with it, and the lab's terminal
// is as it was.
TEST_F(LabTest, EveryEndingSignalEndsEveryPhilosopher) {
  const std::string scenario = scenarioFile(folder, kLongDinner);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    PtySession session =
        startInPty(kLab, {"--replay", scenario, "--steps", "1000000"}, folder.workDir);
    const std::string settings = session.program->settingsAtStart;
    const std::vector<pid_t> philosophers = waitForChildren(session.program->pid, 2);
    ASSERT_EQ(philosophers.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sendSignal(session, signal);
    const int status = waitForExit(session, kPatience);
    EXPECT_EQ(exitText(status), "exit " + std::to_string(128 + signal));
    EXPECT_TRUE(allGone(philosophers)) << "signal " << signal;
    EXPECT_EQ(terminalSettings(session), settings);
  }
}

// A philosopher killed from outside is traced as such; the lab goes on with the other.
TEST_F(LabTest, APhilosopherKilledFromOutsideIsTracedAndTheLabGoesOn) {
  const std::string trace = folder.root + "/trace";
  PtySession session = startInPty(
      kLab, {"--replay", scenarioFile(folder, kLongDinner), "--steps", "1000000", "--trace", trace},
      folder.workDir);
  const std::vector<pid_t> philosophers = waitForChildren(session.program->pid, 2);
  ASSERT_EQ(philosophers.size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<pid_t> sorted = philosophers;
  std::sort(sorted.begin(), sorted.end());  // started in order: the first is p0
  kill(sorted[0], SIGKILL);
  for (int tries = 0; tries < 250 && readFile(trace).find("p0 is killed") == std::string::npos;
       ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(readFile(trace).find("- p0 is killed by signal 9"), std::string::npos)
      << readFile(trace);
  EXPECT_EQ(waitForExit(session, 0), kStillRunning) << outputOf(session);
  sendSignal(session, SIGTERM);
  EXPECT_EQ(exitText(waitForExit(session, kPatience)), "exit 143");
  EXPECT_TRUE(allGone(philosophers));
}

}  // namespace
