// The stress summary on crafted logs: neighbours eating together and overwritten endings, from
// table states as logs/table.log holds them, and the whole summary of a crafted run folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "stress/stress.h"
#include "support/child_process.h"
#include "support/temp_table.h"

namespace {

// Table states from table.log lines: "<ms> <bytes> <blockCS> <actId> <philNr> <seats...> <closed>".
std::vector<TableSnapshot> states(const std::vector<std::string>& lines) {
  // A failed parse is reported with its line by EXPECT, not ASSERT, because ASSERT macros need a
  // function returning void. The loop goes on, so the list keeps one snapshot per line. Damaged
  // lines such as "4 200 ? ? ? ? ?" and the "1 -1" of an absent file must therefore parse too; it
  // is the counting functions that have to pass over them.
  std::vector<TableSnapshot> snapshots;
  for (const std::string& line : lines) {
    TableSnapshot snapshot;
    EXPECT_TRUE(parseTableLogLine(line, &snapshot)) << line;
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

// Puts a whole result into one string, so that a failed comparison shows all pairs at once. Order
// and the trailing space count: the expected text must list the pairs as the counting function
// returns them, with the lower seat on the left, as in "0+4:1 3+4:1 " for a table of five.
std::string pairsText(const std::vector<PairCount>& pairs) {
  std::string text;
  for (const PairCount& pair : pairs)
    text += std::to_string(pair.left) + "+" + std::to_string(pair.right) + ":" +
            std::to_string(pair.times) + " ";
  return text;
}

// One row of the table-driven test: a history of table states, oldest first, and the pairs that
// must come out of it.
struct TogetherCase {
  const char* what;
  // The second number of a line is the file size, and each table line takes 61 bytes: blockCS,
  // actId, philNr and closed plus one line per seat. Two seats make 6 lines or 366 bytes, five
  // make 549. A row whose size and count disagree does so on purpose, as a damaged state.
  std::vector<std::string> table;
  const char* pairs;  // "left+right:times " for each pair that ate together
};

// What counts is the change from "not both eating" to "both eating", not the number of states that
// show it. In the first row states 3 and 4 both read 2 2 and count once; state 5 reads 0 2 and
// breaks it, so state 6 counts again. A state that cannot be read neither counts nor breaks, but a
// valid state in which the seats have left does break it.
TEST(NeighboursEatingTogether, CountsEachTimeTwoNeighboursAreShownEatingAtOnce) {
  const TogetherCase cases[] = {
      {"two seats: one pair, counted once however long it lasts, again after a break",
       {"1 366 0 0 2 0 0 1", "2 366 0 0 2 2 1 1", "3 366 1 1 2 2 2 1", "4 366 0 1 2 2 2 1",
        "5 366 0 0 2 0 2 1", "6 366 0 0 2 2 2 1"},
       "0+1:2 "},
      {"two seats eating in turn never count",
       {"1 366 0 0 2 2 1 1", "2 366 0 0 2 0 1 1", "3 366 0 1 2 0 2 1", "4 366 0 1 2 1 2 1",
        "5 366 0 0 2 2 0 1"},
       ""},
      {"five seats: the last seat and seat 0 are neighbours; seats 0 and 2 are not",
       {"1 549 0 0 5 2 0 2 0 0 1", "2 549 0 4 5 2 0 2 0 2 1", "3 549 0 4 5 2 0 0 0 2 1",
        "4 549 0 3 5 0 0 0 2 2 1"},
       "0+4:1 3+4:1 "},
      {"three seats: every pair are neighbours",
       {"1 427 0 0 3 2 2 0 1", "2 427 0 2 3 2 0 2 1", "3 427 0 1 3 0 2 2 1"},
       "0+1:1 0+2:1 1+2:1 "},
      {"a state too short for its count, or with a damaged seat line, splits nothing",
       {"1 366 0 0 2 2 2 1", "2 305 0 0 2 2 2", "3 366 0 0 2 ? 2 1", "4 366 0 0 2 2 2 1"},
       "0+1:1 "},
      {"lines behind the closed line are not read, as the philosophers do not read them",
       {"1 549 0 0 2 2 0 1 2 2 2", "2 549 0 0 2 2 2 1 0 0 0"},
       "0+1:1 "},
      {"the leaver's table (one seat fewer, all empty) ends the state; a table of one has no pair",
       {"1 549 0 0 5 0 2 2 0 0 1", "2 488 1 0 4 -1 -1 -1 -1 2", "3 549 0 2 5 0 2 2 0 0 1",
        "4 305 0 0 1 2 1"},
       "1+2:2 "},
      {"no table file, an empty one, a garbled one",
       {"1 -1", "2 0", "3 61 1", "4 200 ? ? ? ? ?"},
       ""},
  };
  // The cases share one assertion, so the description is streamed into it to tell which row
  // failed.
  for (const TogetherCase& c : cases)
    EXPECT_EQ(pairsText(countNeighboursEatingTogether(states(c.table))), c.pairs) << c.what;
}

// One row: table states, oldest first, and how many hungers in them count as starvation, summed
// over the seats.
struct StarvationCase {
  const char* what;
  std::vector<std::string> table;
  int starvations;
};

// A seat starves when it stays hungry while each of its neighbours begins two meals: once per
// hunger, and again in a new hunger.
TEST(Starvations, CountAHungerWhileEachNeighbourBeginsTwoMeals) {
  // Traced for the first row: seat 1 stays at 1 throughout, while seats 0 and 2 go 0, 2, 0, 2 and
  // so begin a meal in states 2 and 4. That is two meals on both sides, hence one starvation. In
  // the second row seat 2 begins only one meal, so seat 1 does not starve. In the last row the
  // unreadable state 3 hides the break between the meals, and states 2 and 4 are one meal.
  const StarvationCase cases[] = {
      {"four seats: 1 hungry while 0 and 2 eat twice each",
       {"1 488 0 0 4 0 1 0 0 1", "2 488 0 0 4 2 1 2 0 1", "3 488 0 0 4 0 1 0 0 1",
        "4 488 0 0 4 2 1 2 0 1"},
       1},
      {"one neighbour eating twice is not enough",
       {"1 488 0 0 4 0 1 0 0 1", "2 488 0 0 4 2 1 0 0 1", "3 488 0 0 4 0 1 0 0 1",
        "4 488 0 0 4 2 1 0 0 1", "5 488 0 0 4 0 1 2 0 1"},
       0},
      {"once per hunger however long it goes on; a new hunger may starve again",
       {"1 488 0 0 4 0 1 0 0 1", "2 488 0 0 4 2 1 2 0 1", "3 488 0 0 4 0 1 0 0 1",
        "4 488 0 0 4 2 1 2 0 1", "5 488 0 0 4 0 1 0 0 1", "6 488 0 0 4 2 1 2 0 1",
        "7 488 0 0 4 0 2 0 0 1", "8 488 0 0 4 0 1 0 0 1", "9 488 0 0 4 2 1 2 0 1",
        "10 488 0 0 4 0 1 0 0 1", "11 488 0 0 4 2 1 2 0 1"},
       2},
      {"a table that says nothing (too short for its count) counts no meal",
       {"1 488 0 0 4 0 1 0 0 1", "2 488 0 0 4 2 1 2 0 1", "3 305 0 0 4 0 1 0 0",
        "4 488 0 0 4 2 1 2 0 1"},
       0},
  };
  for (const StarvationCase& c : cases)
    EXPECT_EQ(countStarvations(states(c.table)), c.starvations) << c.what;
}

// One row: table states, the moments at which philosophers given Esc left, and how often the
// ending was lost from the table.
struct EndingCase {
  const char* what;
  std::vector<std::string> table;
  // In ms on the same clock as the first number of the table lines, since the two are compared.
  // They reveal a loss even when no state ever showed closed as 2.
  std::vector<int64_t> escLeavings;
  int overwritten;
};

// An ending is lost when closed reads something other than 2 while philNr is still above 0, and
// either an earlier state showed the 2 or an Esc leaving lies strictly before the state. Closed -1
// with a count of 0 is the normal end. One loss counts once until the dinner is ended again: in
// the row with leavings 2 and 4, states 3 and 6 are the two losses.
TEST(EndingsOverwritten, SeesAnEndingThatTheTableLostWhilePhilosophersStillSit) {
  const EndingCase cases[] = {
      {"the ending stands until the last one leaves",
       {"1 549 0 0 5 0 0 0 0 0 1", "2 488 0 0 4 -1 -1 -1 -1 2", "3 305 0 3 1 -1 2",
        "4 244 0 4 0 -1"},
       {2},
       0},
      {"a write from inside an access puts closed 1 back",
       {"1 549 0 0 5 0 0 0 0 0 1", "2 488 0 0 4 -1 -1 -1 -1 2", "3 549 0 3 5 -1 -1 -1 2 0 1"},
       {2},
       1},
      {"the 2 was never seen, but the Esc'd philosopher had left before the state",
       {"1 549 0 0 5 0 0 0 0 0 1", "5 549 0 3 5 -1 -1 -1 2 0 1"},
       {3},
       1},
      {"a state seen in the same ms as the leaving may be older than it",
       {"1 549 0 0 5 0 0 0 0 0 1", "3 549 0 3 5 0 0 0 2 0 1"},
       {3},
       0},
      {"lost twice: a second Esc ends it again, and again it is overwritten",
       {"2 488 0 0 4 -1 -1 -1 -1 2", "3 366 0 1 2 2 1 1", "4 305 0 1 1 -1 2", "6 366 0 1 2 0 0 0"},
       {2, 4},
       2},
      {"closed is the line behind the last seat: what stands behind it does not count",
       {"2 488 1 1 4 -1 -1 -1 -1 2", "3 549 1 4 3 -1 1 -1 1 1 2"},
       {2},
       1},
      {"a loss seen in the ms of the leaving is not counted again after it",
       {"2 488 1 1 4 -1 -1 -1 -1 2", "2 549 1 4 3 -1 1 -1 1 1 1", "3 549 1 4 3 -1 2 -1 1 1 1"},
       {2},
       1},
      {"two leavers that wrote the same count leave closed 2: nothing lost",
       {"2 366 0 0 2 -1 -1 2", "3 305 0 1 1 -1 2", "4 305 0 2 1 -1 2"},
       {2},
       0},
  };
  // The leavings go in beside the states because the table alone cannot settle the third row:
  // closed goes from 1 to 1 there, and only the leaving at 3, before the state at 5, shows that a
  // 2 was lost.
  for (const EndingCase& c : cases)
    EXPECT_EQ(countEndingsOverwritten(states(c.table), c.escLeavings), c.overwritten) << c.what;
}

// ---- The whole summary of a crafted run folder ----

std::string runSummary(const std::string& dir, const char* extra) {
  // The folder is quoted here, but extra goes to the shell as it stands so that it can hold
  // several words; a caller passing a path in it must add the quotes, as the plot test does.
  const std::string command =
      std::string(SYMPOSIUM_BIN_DIR) + "/symposium-stress summary --dir '" + dir + "' " + extra;
  const Child run = runCommand(command);
  // The summary command has to end with 0 for crafted dinners with killed or stranded philosophers
  // too: those are findings in its output, not failures of the command.
  EXPECT_EQ(exitText(run.status), "exit 0") << command;
  return run.output;
}

// Two philosophers: seat 0 eats twice and waits 120 ms for its second meal, seat 1 eats once
// and is still hungry (for 400 ms) when process 1 is given Esc; both end with status 1. The
// table shows both eating once, and is left as the last philosopher must leave it.
void craftRunFolder(const TempTable& folder) {
  // Made first, because the three logs below are written into it.
  mkdir((folder.root + "/logs").c_str(), 0755);
  writeFile(folder.root + "/run.txt",
            "program symposium-plain\nseats 2\nseconds 1\nseed 9\ntimed 0\n");
  // Each line is ms, process or "-" for the run itself, event and an optional value. Process 0 is
  // hungry from 20 to 21 and from 70 to 190, which gives 1 and 120 ms. Process 1 is hungry from 30
  // to 31 and again from 200; that hunger is cut off by the ending at 600, not by its leaving at
  // 601, which gives 400 ms.
  writeFile(
      folder.root + "/logs/events.log",
      "0 0 start 100\n0 1 start 101\n5 0 seated 0\n9 1 seated 1\n10 - dinner-start\n"
      "10 0 thinking\n10 1 thinking\n20 0 hungry\n21 0 eating\n30 1 hungry\n31 1 eating\n"
      "60 0 sated\n61 0 thinking\n70 0 hungry\n80 1 sated\n81 1 thinking\n190 0 eating\n"
      "200 1 hungry\n600 1 key esc\n600 - ending\n601 1 leaving\n602 1 exit 1\n603 0 leaving\n"
      "604 0 exit 1\n605 - done\n");
  // Adjacent literals join, so the state at 601 is one line although it is split here. Only the
  // state at 31 shows both seats at 2. The 305 and 244 byte states are the table after the first
  // and the second leaver.
  writeFile(folder.root + "/logs/table.log",
            "10 366 0 1 2 0 0 0\n21 366 0 0 2 2 0 1\n31 366 0 1 2 2 2 1\n60 366 0 0 2 0 2 1\n601 "
            "305 0 1 1 -1 2\n"
            "604 244 0 0 0 -1\n");
  // the watch's record: wall-clock ms, and two states of its own
  writeFile(folder.root + "/logs/watch-table.log",
            "1797750000031 366 0 1 2 2 2 1\n1797750000060 366 0 0 2 0 2 1\n");
  // The line ends are part of the format: with its CR and LF each line has 61 bytes, and the four
  // together the 244 that the summary must report.
  writeFile(folder.tablePath,
            "         0; blockCS:   Entsperrg/Sperrung krit. Abschnitt |\r\n"
            "         0; actId:     zuletzt blockierender Philosoph    |\r\n"
            "         0; philNr:    Anzahl dinierender Philosophen     |\r\n"
            "        -1; closed:    Diner eroeffnen/schliessen/beenden |\r\n");
}

TEST(StressSummary, SaysWhatACraftedRunFolderHolds) {
  const TableFolder scope;
  const TempTable& folder = scope.table;
  craftRunFolder(folder);
  const std::string text = runSummary(folder.root, "");
  EXPECT_NE(
      text.find("symposium-plain, 2 seats, seed 9: dinner of 0.6 s, Esc pressed in process 1\n"),
      std::string::npos)
      << text;
  // The meals begin at 21 and 190. The longest hunger is the second one, 190 - 70 = 120 ms, and it
  // bears no star because a meal ended it.
  EXPECT_NE(text.find("0        100       0            2        120 ms   1\n"), std::string::npos)
      << text;
  // The star marks a hunger that was still going on at the end, the one the JSON reports as
  // hungryAtEnd.
  EXPECT_NE(text.find("1        101       1            1        400 ms*  1\n"), std::string::npos)
      << text;
  // The two lines come from separate records, table.log with six states and watch-table.log with
  // two, and must not be added up: both saw the same meeting of seats 0 and 1.
  EXPECT_NE(
      text.find("neighbours eating together: 1 (seats 0 and 1: 1), in 6 states of the table file\n"
                "  as symposium-watch saw it: 1 (seats 0 and 1: 1), in 2 states it logged\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("endings overwritten in the table: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("double seats: none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("table file at the end: as the last philosopher must leave it"),
            std::string::npos)
      << text;

  // Parsed in order: the keys come in the order of the text summary.
  const nlohmann::ordered_json json =
      nlohmann::ordered_json::parse(runSummary(folder.root, "--json"), nullptr, false);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["escPressedIn"].dump(), "[1]");
  // Comparing the dumped text fixes names, values and the order of the keys in one go. It needs
  // the ordered type, as plain nlohmann::json sorts keys by name; a new field in the summary has
  // to be added here at its place.
  EXPECT_EQ(json["philosophers"][1].dump(),
            R"({"process":1,"pid":101,"seat":1,"refused":false,"meals":1,"longestHungerMs":400,)"
            R"("hungryAtEnd":true,"ended":true,"exitStatus":1,"signal":0,"killed":false,)"
            R"("stranded":false,"withdrawn":0})");
  EXPECT_EQ(json["neighboursEatingTogether"].dump(),
            R"({"total":1,"tableStates":6,"pairs":[{"seats":[0,1],"times":1}]})");
  EXPECT_EQ(json["watchSawNeighboursEatingTogether"]["total"], 1);
  EXPECT_EQ(json["watchSawNeighboursEatingTogether"]["tableStates"], 2);
  EXPECT_EQ(json["finalTable"].dump(),
            R"({"present":true,"bytes":244,"asLastPhilosopherLeavesIt":true,)"
            R"("lineValues":"0 0 0 -1"})");
}

TEST(StressSummary, ReportsADoubleSeatAKilledProcessWithdrawalsAndATableLeftWrong) {
  const TableFolder scope;
  const TempTable& folder = scope.table;
  craftRunFolder(folder);
  writeFile(folder.root + "/run.txt",
            "program symposium-plain\nseats 3\nseconds 1\nseed 9\ntimed 0\n");
  // Processes 0 and 1 both announce seat 0, which makes the double seat. Process 2 gets no exit
  // line, only the kill and signal 9, and the two withdrawn lines of different processes add up to
  // 2.
  writeFile(
      folder.root + "/logs/events.log",
      "0 0 start 100\n0 1 start 101\n0 2 start 102\n5 0 seated 0\n5 1 seated 0\n9 2 seated 1\n"
      "10 - dinner-start\n40 2 withdrawn\n41 1 withdrawn\n600 0 key esc\n600 - ending\n601 0 "
      "leaving\n"
      "602 0 exit 1\n603 1 exit 1\n650 2 killed\n651 2 signal 9\n");
  writeFile(folder.tablePath,
            "         0; blockCS:   Entsperrg/Sperrung krit. Abschnitt |\r\n"
            "         1; actId:     zuletzt blockierender Philosoph    |\r\n"
            "         1; philNr:    Anzahl dinierender Philosophen     |\r\n"
            "        -1; phHung[0]: Denk-/Hunger-/EssStatus Phil.Idx 0 |\r\n"
            "         2; closed:    Diner eroeffnen/schliessen/beenden |\r\n");
  const std::string text = runSummary(folder.root, "");
  EXPECT_NE(text.find("double seats: seat 0\n"), std::string::npos) << text;
  // Without the watch's record the JSON must say null rather than a total of 0, which would claim
  // that the watch had looked and seen nothing. The checks on text below still use the summary
  // made before the removal.
  remove((folder.root + "/logs/watch-table.log").c_str());
  EXPECT_TRUE(nlohmann::json::parse(runSummary(folder.root, "--json"), nullptr,
                                    false)["watchSawNeighboursEatingTogether"]
                  .is_null());
  // The line break right after the number is part of the check: no reason may follow, since the
  // log holds a kill but no stranded event.
  EXPECT_NE(text.find("left behind and killed: process 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("status writes withdrawn by the atomised write: 2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("killed 9"), std::string::npos) << text;
  EXPECT_NE(
      text.find("NOT as the last philosopher must leave it: 305 bytes, line values 0 1 1 -1 2"),
      std::string::npos)
      << text;
  EXPECT_TRUE(
      nlohmann::json::parse(runSummary(folder.root, "--json"))["strandedBehindSeat"].is_null());

  // The same process killed because it waited behind the lock of a seat that had left.
  writeFile(folder.root + "/logs/events.log",
            "0 0 start 100\n0 1 start 101\n0 2 start 102\n5 0 seated 0\n5 1 seated 1\n"
            "9 2 seated 2\n10 - dinner-start\n600 0 key esc\n600 - ending\n601 0 leaving\n"
            "602 0 exit 1\n603 1 exit 1\n4000 - stranded 1\n4000 2 killed\n4001 2 signal 9\n");
  // The table file is unchanged since the check for null above, so the reason can only come from
  // the event "stranded 1", whose value is a seat and not a process.
  const std::string stranded = runSummary(folder.root, "");
  EXPECT_NE(stranded.find("left behind and killed: process 2 (stranded behind the lock of seat 1, "
                          "which nobody still dining holds)\n"),
            std::string::npos)
      << stranded;
  const nlohmann::json json = nlohmann::json::parse(runSummary(folder.root, "--json"));
  EXPECT_EQ(json["strandedBehindSeat"], 1);
  // Stranded is said of the process that was killed, not of the one whose seat held it up: process
  // 1 sat on seat 1 and had already exited.
  EXPECT_EQ(json["philosophers"][2]["stranded"], true);
  EXPECT_EQ(json["philosophers"][1]["stranded"], false);
  EXPECT_TRUE(json["strandedAtCount"].is_null());

  // Killed because the count fell below its seat and nobody was in a phase any more.
  writeFile(folder.root + "/logs/events.log",
            "0 0 start 100\n0 1 start 101\n0 2 start 102\n5 0 seated 0\n5 1 seated 1\n"
            "9 2 seated 2\n10 - dinner-start\n600 0 key esc\n600 - ending\n601 0 leaving\n"
            "602 0 exit 1\n6000 - stranded-count 2\n6000 1 killed\n6000 2 killed\n");
  // A count of 2 covers seats 0 and 1, so only seat 2 lies beyond it. Process 1 on seat 1 is still
  // reported as stranded, because it was killed in the same standstill.
  EXPECT_NE(runSummary(folder.root, "")
                .find("left behind and killed: process 1, 2 (stranded: the table counted 2, "
                      "fewer than the seats still dining, and nobody was in a phase)\n"),
            std::string::npos);
  const nlohmann::json belowCount = nlohmann::json::parse(runSummary(folder.root, "--json"));
  EXPECT_EQ(belowCount["strandedAtCount"], 2);
  EXPECT_TRUE(belowCount["strandedBehindSeat"].is_null());
  EXPECT_EQ(belowCount["philosophers"][1]["stranded"], true);
}

// ---- Plots ----

// The heights of the bars of a chart, left to right, relative to the highest.
std::vector<double> barHeights(const std::string& svg) {
  // Bars are recognised by this fill colour directly behind the height, so other shapes are passed
  // over. A change of colour or attribute order in the drawing code leaves the list empty and has
  // to be made here too.
  const std::regex bar(R"re(height="([0-9.]+)" fill="#5b8fd6")re");
  std::vector<double> heights;
  double highest = 0;
  for (std::sregex_iterator at(svg.begin(), svg.end(), bar), end; at != end; ++at) {
    heights.push_back(std::stod((*at)[1]));
    highest = std::max(highest, heights.back());
  }
  // Dividing by the highest makes the result independent of the size of the picture: 80 and 40
  // become 1 and 0.5. If all bars are 0 they stay 0, instead of 0 / 0 giving NaN.
  for (double& height : heights) height = highest > 0 ? height / highest : 0;
  return heights;
}

TEST(StressSummary, PlotsMealsHungersAndMomentsOfACraftedRunFolder) {
  const TableFolder scope;
  const TempTable& folder = scope.table;
  craftRunFolder(folder);
  const std::string plots = folder.root + "/plots";
  mkdir(plots.c_str(), 0755);
  // The string built here lives until the end of the full expression, so the pointer from c_str()
  // stays valid for the whole call.
  runSummary(folder.root, ("--svg '" + plots + "'").c_str());
  // Meals 2 and 1; hungers of 1, 1 and 120 ms: two in the first bin, one in the 100 ms bin.
  EXPECT_EQ(barHeights(readFile(plots + "/meals.svg")), (std::vector<double>{1, 0.5}));
  // The doubles are compared exactly, so the printed heights must keep the ratio of 2 to 1 without
  // rounding. The 400 ms hunger of process 1 has no bar, as no meal ended it.
  EXPECT_EQ(barHeights(readFile(plots + "/hunger.svg")),
            (std::vector<double>{1, 0, 0, 0, 0.5, 0, 0, 0, 0, 0}));
  // Every text of a chart is plain words and numbers: no markup inside, the file stays SVG.
  const std::regex plainText(R"re(<text [^>]*>[^<>&]*</text>)re");
  for (const char* chart : {"/meals.svg", "/hunger.svg", "/moments.svg"}) {
    const std::string svg = readFile(plots + chart);
    // Counts the text elements whose content is free of <, > and &, while the loop below counts
    // all that are opened. One with markup inside is opened but does not match, so the two numbers
    // differ.
    const auto texts = std::distance(std::sregex_iterator(svg.begin(), svg.end(), plainText),
                                     std::sregex_iterator());
    size_t opened = 0;
    for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1))
      ++opened;
    EXPECT_EQ(static_cast<size_t>(texts), opened) << chart << ":\n" << svg;
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << chart;
  }
  const std::string moments = readFile(plots + "/moments.svg");
  for (const char* legend :
       {">neighbours eating together: 1<", ">endings overwritten: 0<", ">status withdrawn: 0<"}) {
    // The > and < around each legend tie the match to the whole text of an element, so that a
    // count of 10 cannot pass for 1.
    EXPECT_NE(moments.find(legend), std::string::npos) << legend << " in " << moments;
  }

  // A run.txt that names no program of ours puts no text of it into a picture.
  writeFile(folder.root + "/run.txt",
            "program <script>alert(1)</script>\nseats 2\nseconds 1\nseed 9\ntimed 0\n");
  // Only the program line of run.txt differs from the first run; logs and target folder are the
  // same.
  runSummary(folder.root, ("--svg '" + plots + "'").c_str());
  for (const char* chart : {"/meals.svg", "/hunger.svg", "/moments.svg"}) {
    const std::string svg = readFile(plots + chart);
    // Searching for the bare word also catches an escaped copy of the tag: the name must be
    // replaced altogether, not merely made harmless.
    EXPECT_EQ(svg.find("script"), std::string::npos) << svg;
    EXPECT_NE(svg.find("unknown program"), std::string::npos) << svg;
  }
}

}  // namespace
