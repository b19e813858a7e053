// The exact count of double entries into the lock: a real stress run's summary held against a
// count of its own lock log made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "stress/stress.h"
#include "support/child_process.h"
#include "support/temp_table.h"

namespace {

int exitCode(const Child& child) {
  return WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1;
}

Child runStress(const std::string& options) {
  return runCommand("SYMPOSIUM_BUILD_DIR='" SYMPOSIUM_BIN_DIR "' '" SYMPOSIUM_SOURCE_DIR
                    "/scripts/stress' " +
                    options);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class LockCountTest : public testing::Test {
 protected:
  const TableFolder scope;  // removed with the test, also when an assertion ends it early
  const TempTable& folder = scope.table;
};

// The count of this test: who holds the lock is a set; a process that writes "1" over the lock
// lines enters unless it was in the set already, or had entered and not yet written them since.
struct OwnCount {
  long entries = 0;
  long doubles = 0;
  long long firstMs = -1;
};

OwnCount countOwn(const std::string& lockLog) {
  OwnCount count;
  std::set<int> holders;
  std::set<int> inside;
  for (const std::string& line : linesOf(lockLog)) {
    std::istringstream in(line);
    long long ms = 0;
    int process = 0;
    std::string what;
    int first = 0;
    in >> ms >> process >> what;
    if (what == "end") {
      holders.erase(process);
      inside.erase(process);
      continue;
    }
    std::vector<long> values;
    long value = 0;
    in >> first;
    while (in >> value) values.push_back(value);
    if (first != 1 || values.size() != 2) continue;
    const bool wasInside = inside.erase(process) > 0;
    if (values[0] == 0) {
      holders.erase(process);
      continue;
    }
    if (wasInside) continue;  // keeps the lock for its next access
    if (holders.count(process) == 0) {
      count.entries += 1;
      if (!holders.empty()) {
        count.doubles += 1;
        if (count.firstMs < 0) count.firstMs = ms;
      }
    }
    holders.insert(process);
    inside.insert(process);
  }
  return count;
}

long long dinnerStartMs(const std::string& events) {
  const std::regex start("(\\d+) - dinner-start");
  std::smatch match;
  return std::regex_search(events, match, start) ? std::stoll(match[1]) : 0;
}

// A short run of five: the text and the JSON say what a count of its lock log says.
TEST_F(LockCountTest, TheSummaryCountsWhatTheLockLogHolds) {
  const std::string kept = folder.root + "/run";
  const Child text = runStress("--seats 5 --seconds 3 --keep '" + kept + "'");
  // The races may strand the dinner (an ending overwritten, more often on a small, busy
  // machine): the run then kills the philosophers left behind and ends in status 2. Its lock log
  // and its summary are whole all the same.
  ASSERT_TRUE(exitCode(text) == 0 || exitCode(text) == 2) << exitText(text.status) << text.output;
  const OwnCount own = countOwn(readFile(kept + "/logs/lock.log"));
  ASSERT_GT(own.entries, 0);
  ASSERT_GT(own.doubles, 0) << "five philosophers for 3 s, traced, and no double entry";

  const double firstSeconds =
      static_cast<double>(own.firstMs - dinnerStartMs(readFile(kept + "/logs/events.log"))) / 1000;
  char line[200];
  snprintf(line, sizeof line,
           "double entries into the lock: %ld of %ld entries (%.1f %%), the first %.3f s into the "
           "dinner\n",
           own.doubles, own.entries, 100.0 * own.doubles / own.entries, firstSeconds);
  EXPECT_NE(text.output.find(line), std::string::npos) << text.output;

  const Child json =
      runCommand("'" SYMPOSIUM_BIN_DIR "/symposium-stress' summary --dir '" + kept + "' --json");
  const nlohmann::json summary = nlohmann::json::parse(json.output, nullptr, false);
  const nlohmann::json& entries = summary["doubleEntries"];
  EXPECT_EQ(entries["count"], own.doubles) << json.output;
  EXPECT_EQ(entries["entries"], own.entries) << json.output;
  EXPECT_NEAR(entries["firstSeconds"].get<double>(), firstSeconds, 0.0005) << json.output;
}

// Two traced stand-ins append lines to the table at once: appended, the file keeps every write in
// the order it took them, and the lock log must list the same writes in the same order. A tracer
// that let a write through while another is under way would log them in the order they were
// stopped, which is not always the order in which they reach the file.
TEST_F(LockCountTest, TheLogListsTheTableWritesInTheOrderTheFileTookThem) {
  ASSERT_EQ(mkdir((folder.root + "/logs").c_str(), 0755), 0);
  const Child run = runCommand("'" SYMPOSIUM_BIN_DIR "/symposium-stress' run --dir '" +
                               folder.root + "' --program '" SYMPOSIUM_TABLE_APPENDER
                               "' --name appender --count-entries --seats 2 --seconds 1 --seed 1");
  ASSERT_EQ(exitCode(run), 0) << run.output << run.errors;

  std::vector<long> inFile;
  const std::string table = readFile(folder.tablePath);
  for (size_t at = 0; at + 61 <= table.size(); at += 61)
    inFile.push_back(std::stol(table.substr(at, 59)));
  std::vector<long> logged;
  for (const std::string& line : linesOf(readFile(folder.root + "/logs/lock.log"))) {
    std::istringstream in(line);
    long long ms = 0;
    int process = 0;
    std::string what;
    long first = 0;
    long value = 0;
    if (in >> ms >> process >> what >> first >> value && what == "write") logged.push_back(value);
  }
  ASSERT_EQ(inFile.size(), 2 * 2000u);
  size_t turns = 0;  // where the file goes from one writer's lines to the other's
  for (size_t at = 1; at < inFile.size(); ++at)
    if (inFile[at] / 10000 != inFile[at - 1] / 10000) ++turns;
  ASSERT_GT(turns, 10u) << "the two never wrote at once";
  EXPECT_EQ(logged, inFile);
}

// Without the tracer the summary says the entries were not counted, in both forms.
TEST_F(LockCountTest, ARunWithoutCountingSaysSo) {
  const Child text = runStress("--seats 2 --seconds 1 --no-count");
  ASSERT_EQ(exitCode(text), 0) << text.output;
  EXPECT_NE(text.output.find("\ndouble entries into the lock: not counted\n"), std::string::npos)
      << text.output;
  const Child json = runStress("--seats 2 --seconds 1 --no-count --json");
  const nlohmann::json summary = nlohmann::json::parse(json.output, nullptr, false);
  ASSERT_TRUE(summary.contains("doubleEntries")) << json.output;
  EXPECT_TRUE(summary["doubleEntries"].is_null()) << json.output;
}

}  // namespace
