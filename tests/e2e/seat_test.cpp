// Taking a seat, end to end: real philosophers in pseudo-terminals arrive at the real table
// file, one after the other, at tables crafted by hand, and where no table can be made at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/dinner_support.h"
#include "support/child_process.h"

namespace {

const std::vector<std::string> kRefusal = {"Diner-Runde geschlossen!", "Tafel eroeffnet!",
                                           "(weiter mit bel. Taste)"};

const Table kFirstSeated = {0, 0, 1, {0}, 0};

using TakingASeat = DinnerTest;

TEST_F(TakingASeat, FirstCreatesTheTableFiveSitInOrderOfArrivalAndTheSixthIsRefused) {
  PtySession first = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(first, {"Ich habe den Index 0!"}, kPatience));
  EXPECT_NE(outputOf(first).find("[0] Zugriffsversuch\r"), std::string::npos);
  EXPECT_TRUE(waitForTable(table.tablePath, kFirstSeated, kPatience));
  typeKeys(first, " ");
  EXPECT_TRUE(waitForWindow(first, thinkingWindow(0), kPatience));

  PtySession second = seat("symposium-plain", 1);
  EXPECT_TRUE(waitForWindow(second, thinkingWindow(1), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 1, 2, {0, 0}, 0}, kPatience));

  PtySession third = seat("symposium-plain", 2);
  PtySession fourth = seat("symposium-plain", 3);
  PtySession fifth = seat("symposium-plain", 4);
  const Table fiveSeated = {0, 4, 5, {0, 0, 0, 0, 0}, 1};  // the fifth closes the table itself
  ASSERT_TRUE(waitForTable(table.tablePath, fiveSeated, kPatience));

  PtySession sixth = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(sixth, kRefusal, kPatience));
  // Both of its accesses show the attempt without a prefix, the second over the first.
  EXPECT_NE(
      outputOf(sixth).find("(mit bel. Taste weiter / Beendigung mit <Esc> )"
                           "\x1b[H\x1b[2J\x1b[3J\x1b[8;10;40tZugriffsversuch\rZugriffsversuch\r"
                           "\x1b[H\x1b[2J\x1b[3J"),
      std::string::npos)
      << visible(outputOf(sixth));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, -1, 5, {0, 0, 0, 0, 0}, 1}, kPatience));
  EXPECT_EQ(waitForExit(sixth, 300), kStillRunning) << "it leaves only after a key";
  typeKeys(sixth, "x");
  EXPECT_EQ(exitOf(sixth), "exit 0");
  EXPECT_EQ(waitForExit(first, 0), kStillRunning) << "the seated philosophers dine on";
}

// ---- Tables that turn a newcomer away ----

struct Refusal {
  const char* name;
  Table table;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

const Refusal kRefusals[] = {
    // A philosopher has grown hungry and closed the table; another eats.
    {"ClosedByAHungryPhilosopher", {0, 1, 3, {2, 1, 0}, 1}},
    // Five seated and still open, which only a failed lock can leave: a sixth seat would lie
    // beyond the five a table has.
    {"FiveSeatedButOpen", {0, 3, 5, {0, 0, 2, 0, 1}, 0}},
    // A count beyond the five seats of a table, from a damaged file.
    {"SevenCountedButOpen", {0, 3, 7, {0, 0, 0, 0, 0, 0, 0}, 0}},
};

class RefusedNewcomer : public DinnerTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedNewcomer, SeesTheRefusalAndLeavesOnlyTheLockLinesChanged) {
  Table crafted = GetParam().table;
  writeTable(table.tablePath, crafted);
  PtySession newcomer = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(newcomer, kRefusal, kPatience));
  crafted.blockCS = 0;
  crafted.actId = -1;
  EXPECT_TRUE(waitForTable(table.tablePath, crafted, kPatience));
  typeKeys(newcomer, kEnter);
  EXPECT_EQ(exitOf(newcomer), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Tables, RefusedNewcomer, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

// ---- Tables that are replaced by a new one ----

struct Replaced {
  const char* name;
  std::string bytes;
};

void PrintTo(const Replaced& replaced, std::ostream* out) {
  *out << replaced.name;
}

// Longer than a table of one, so that anything not replaced would show behind it.
const char kGarbage[] =
    "Dies ist kein Tisch, nur ein Zettel, der zufaellig hier liegt.\r\n"
    "\x01\x02\xff\xfe Zeilen ohne Zahl am Anfang und ohne feste Laenge.\r\n"
    "Noch eine Zeile, und noch eine, damit die Datei laenger ist als ein Tisch fuer einen.\r\n"
    "Und eine letzte Zeile ohne Zeilenende, die ueber alle Grenzen hinausgeht .............";

const Replaced kReplaced[] = {
    // What the last philosopher of an ended dinner leaves.
    {"LeftOverFromAnEndedDinner", tableText({0, 1, 0, {}, -1})},
    // The count decides before the dinner state does.
    {"CountZeroButClosed", tableText({0, 2, 0, {}, 1})},
    // Two leavers that read the same count leave one too many; the newcomer after lowers it
    // below zero.
    {"CountBelowZero", tableText({0, -1, -1, {}, 2})},
    {"EmptyFile", ""},
    {"Garbage", kGarbage},
};

class ReplacedTable : public DinnerTest, public testing::WithParamInterface<Replaced> {};

TEST_P(ReplacedTable, GivesTheNewcomerIndexZeroAtANewTable) {
  writeFile(table.tablePath, GetParam().bytes);
  PtySession newcomer = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(newcomer, {"Ich habe den Index 0!"}, kPatience));
  // It read the old table as a newcomer before it had a seat, then wrote its new seat.
  EXPECT_NE(outputOf(newcomer).find("\x1b[8;10;40tZugriffsversuch\r[0] Zugriffsversuch\r"),
            std::string::npos)
      << visible(outputOf(newcomer));
  EXPECT_TRUE(waitForTable(table.tablePath, kFirstSeated, kPatience));
  typeKeys(newcomer, " ");
  EXPECT_TRUE(waitForWindow(newcomer, thinkingWindow(0), kPatience));
}

INSTANTIATE_TEST_SUITE_P(Tables, ReplacedTable, testing::ValuesIn(kReplaced),
                         [](const testing::TestParamInfo<Replaced>& info) {
                           return info.param.name;
                         });

// ---- A dinner that is ending ----

// Two philosophers at a table of three read the ending table before either of them left, so
// both wrote a count of 2 - 1: the table still counts one, with every seat empty.
TEST_F(TakingASeat, NewcomersAtAnEndingTableAreCountedOutUntilANewTableCanBeMade) {
  writeTable(table.tablePath, {0, 1, 2, {-1, -1}, 2});

  PtySession firstNewcomer = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(firstNewcomer, {"[-1] Diner beendet!", "", "(weiter mit bel. Taste)"},
                            kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, -1, 1, {-1}, 2}, kPatience));
  typeKeys(firstNewcomer, " ");
  EXPECT_EQ(exitOf(firstNewcomer), "exit 1");

  PtySession secondNewcomer = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(secondNewcomer,
                            {"[-1] Philosophen dinieren nie allein!", "[-1] Diner beendet!", "",
                             "(weiter mit bel. Taste)"},
                            kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, -1, 0, {}, -1}, kPatience));
  typeKeys(secondNewcomer, " ");
  EXPECT_EQ(exitOf(secondNewcomer), "exit 1");

  PtySession thirdNewcomer = seat("symposium-plain", 0);
  EXPECT_TRUE(waitForTable(table.tablePath, kFirstSeated, kPatience));
}

// ---- Waiting for the lock ----

TEST_F(TakingASeat, NewcomerWaitsWhileASeatedPhilosopherHoldsTheLock) {
  writeTable(table.tablePath, {1, 3, 4, {0, 0, 0, 0}, 0});  // seat 3 is inside an access
  PtySession newcomer = start("symposium-plain");
  ASSERT_TRUE(waitForWindow(newcomer, {"Zugriffsversuch"}, kPatience));
  EXPECT_FALSE(waitForOutput(newcomer, "Ich habe den Index", 0, 500));
  EXPECT_TRUE(waitForTable(table.tablePath, {1, 3, 4, {0, 0, 0, 0}, 0}, 0));

  setLock(table.tablePath, 0, 3);  // seat 3's access releases the lock
  EXPECT_TRUE(waitForWindow(newcomer, {"Ich habe den Index 4!"}, kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 4, 5, {0, 0, 0, 0, 0}, 1}, kPatience));
}

// ---- No table can be made ----

TEST_F(TakingASeat, WithoutItsFolderTheTableCannotBeMadeAndTheProcessSaysSoAndEnds) {
  ASSERT_EQ(rmdir(table.datDir.c_str()), 0);
  PtySession philosopher = start("symposium-plain");
  EXPECT_TRUE(waitForOutput(
      philosopher,
      "symposium-plain: cannot open or create ../dat/Sema.txt: No such file or directory\r\n", 0,
      kPatience));
  EXPECT_EQ(exitOf(philosopher), "exit 0");
  EXPECT_EQ(outputOf(philosopher).find("Ich habe den Index"), std::string::npos);
}

TEST_F(TakingASeat, WithoutItsFolderEachProgramWritesOneErrorLine) {
  ASSERT_EQ(rmdir(table.datDir.c_str()), 0);
  for (const char* program : {"symposium-plain", "symposium-starve", "symposium-atomic"}) {
    Child run = startProgram({programPath(program)}, table.workDir, "/dev/null");
    EXPECT_EQ(exitText(waitForExit(run, kPatience)), "exit 0") << program;
    EXPECT_EQ(run.errors,
              std::string(program) +
                  ": cannot open or create ../dat/Sema.txt: No such file or directory\n");
    const std::string prompt = "(mit bel. Taste weiter / Beendigung mit <Esc> )";
    ASSERT_GE(run.output.size(), prompt.size()) << program;
    EXPECT_EQ(run.output.substr(run.output.size() - prompt.size()), prompt)
        << "nothing after the banner";
  }
}

// ---- A table that is a symbolic link ----

bool isSymbolicLink(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// In a folder others can write, the table could be pointed at anybody's file: a link as the
// table is refused like a table that cannot be opened, and what it points at stays as it was.
TEST_F(TakingASeat, RefusesATableThatIsASymbolicLinkAndLeavesItsTargetAlone) {
  const std::string target = table.root + "/someone-elses.txt", bytes = "not a table\n";
  struct Link {
    const char* name;
    bool targetExists;
  };
  for (const Link& link : {Link{"to a file", true}, Link{"to nothing", false}}) {
    SCOPED_TRACE(link.name);
    if (link.targetExists) writeFile(target, bytes);
    ASSERT_EQ(symlink(target.c_str(), table.tablePath.c_str()), 0);
    for (const char* program : {"symposium-plain", "symposium-starve", "symposium-atomic"}) {
      Child run = startProgram({programPath(program)}, table.workDir, "/dev/null");
      EXPECT_EQ(exitText(waitForExit(run, kPatience)), "exit 0") << program;
      EXPECT_EQ(run.errors, std::string(program) + ": cannot open or create ../dat/Sema.txt: " +
                                strerror(ELOOP) + "\n");
      EXPECT_TRUE(isSymbolicLink(table.tablePath));
      EXPECT_EQ(fileExists(target), link.targetExists);
      EXPECT_EQ(readFile(target), link.targetExists ? bytes : "");
    }
    ASSERT_EQ(unlink(table.tablePath.c_str()), 0);
    unlink(target.c_str());
  }
}

// The folders on the way may be links: dat/ as a link to a shared folder is how a dinner
// across machines works. The philosopher dines alone there, which ends the dinner.
TEST_F(TakingASeat, ATableFolderThatIsALinkStillServes) {
  const std::string share = table.root + "/share";
  ASSERT_EQ(rename(table.datDir.c_str(), share.c_str()), 0);
  ASSERT_EQ(symlink(share.c_str(), table.datDir.c_str()), 0);
  Child run = startProgram({programPath("symposium-plain")}, table.workDir, "/dev/null");
  EXPECT_EQ(exitText(waitForExit(run, kPatience)), "exit 1") << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_NE(run.output.find("Ich habe den Index 0!"), std::string::npos);
  EXPECT_TRUE(fileExists(share + "/Sema.txt"));
}

}  // namespace
