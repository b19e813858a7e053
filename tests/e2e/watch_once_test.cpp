// symposium-watch --once on crafted table files: what it says about each state, and that it
// leaves the file as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/table_text.h"
#include "support/temp_table.h"

namespace {

Child runWatch(const std::string& tablePath) {
  return runCommand(std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch --once --table '" +
                    tablePath + "' 2>&1");
}

// Two philosophers thinking at an open table; the cases below change one thing each.
std::string quietTable() {
  return tableText(0, 1, {0, 0}, 0);
}

struct Case {
  const char* name;
  std::string bytes;
  int ageSeconds;                     // how long ago the file was last written
  std::vector<std::string> shown;     // lines or parts of lines the snapshot must hold
  std::vector<std::string> notShown;  // and must not
};

std::vector<Case> cases() {
  const std::string twoSeats = quietTable();
  const std::string newcomerHalfway =
      tableText(1, -1, 3, {0, 0}, 0);  // count written, seat not yet
  return {
      {"FreeLock",
       twoSeats,
       0,
       {"Sperre: frei (zuletzt Platz 1)", "Diner: offen, Philosophen: 2"},
       {"! "}},
      {"LockHeldBySeat",
       tableText(1, 2, {0, 0, 1}, 1),
       0,
       {"Sperre: gesperrt von Platz 2"},
       {"! "}},
      {"LockHeldByNewcomer",
       tableText(1, -1, {0, 0}, 0),
       0,
       {"Sperre: gesperrt von Neuankoemmling"},
       {"! "}},
      {"LockHeldTooLong",
       tableText(1, 0, {1, 0}, 1),
       10,
       {"! Sperre ueber 5 s unveraendert: angehalten?"},
       {}},
      {"LockFreeForLong", twoSeats, 10, {"Sperre: frei"}, {"! "}},
      {"LockValueUnknown",
       tableText(7, 1, {0, 0}, 0),
       0,
       {"Sperre: unbekannt (7)", "! Zeile 1: Wert 7 ungueltig"},
       {}},
      {"ClosedToNewcomers",
       tableText(0, 0, {1, 0}, 1),
       0,
       {"Diner: geschlossen fuer Neue"},
       {"! "}},
      {"Ending",
       tableText(0, 0, {-1}, 2),
       0,
       {"Diner: endet, Philosophen: 1", "    0  leer"},
       {"! "}},
      {"NoDinner",
       tableText(0, 1, {}, -1),
       0,
       {"Diner: kein Diner, Philosophen: 0"},
       {"! ", "    0  "}},
      {"EverySeatStatus",
       tableText(0, 3, {-1, 0, 1, 2}, 1),
       0,
       {"    0  leer", "    1  denkt", "    2  hungrig", "    3  isst           1"},
       {"! "}},
      {"NeighboursEating",
       tableText(0, 2, {2, 0, 2}, 1),
       0,
       {"! Nachbarn 0 und 2 essen zugleich"},
       {}},
      {"NotNeighboursEating", tableText(0, 2, {2, 0, 2, 0}, 1), 0, {"    2  isst"}, {"! "}},
      {"CountOfSeven",
       tableText(0, 6, {0, 0, 0, 0, 0, 0, 0}, 1),
       0,
       {"Philosophen: 7", "    6  denkt", "! Mehr als fuenf Plaetze: 7"},
       {"Dateigroesse"}},
      {"CountBeyondAnyTable",
       tableText(0, 1, 2147483647, {0, 0}, 0),
       0,
       {"Philosophen: 2147483647", "! Mehr als fuenf Plaetze: 2147483647"},
       {"Nachbarn"}},
      {"ShortFile",
       twoSeats.substr(0, 2 * kLineLength),
       0,
       {"! Datei zu kurz (122 Bytes): Zeile 3 fehlt"},
       {}},
      {"EmptyFile", "", 0, {"Sperre: unbekannt", "! Datei zu kurz (0 Bytes): Zeile 1 fehlt"}, {}},
      {"Garbage",
       "Kaffee oder Tee?\nBitte Platz nehmen.\n",
       0,
       {"! Zeile 1 nicht lesbar (und 1 weitere)"},
       {}},
      {"LinesBehindTheClosedLine",
       twoSeats + closedLine(0),
       0,
       {"! Dateigroesse 427 statt 366 Bytes"},
       {}},
      {"NewcomerHalfway",
       newcomerHalfway,
       0,
       {"Philosophen: 3", "! Datei zu kurz (366 Bytes): Zeile 7 fehlt",
        "! Zeile 6 weicht vom Format ab"},
       {}},
      {"TornLine",
       twoSeats.substr(0, 200) + "xx" + twoSeats.substr(202),
       0,
       {"! Zeile 4 weicht vom Format ab"},
       {}},
  };
}

void setAge(const std::string& path, int seconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  timeval times[2] = {now, now};
  times[0].tv_sec -= seconds;
  times[1].tv_sec -= seconds;
  utimes(path.c_str(), times);
}

class WatchOnce : public testing::Test {
 protected:
  void SetUp() override { table_ = makeTempTable(); }
  void TearDown() override { removeTempTable(table_); }
  TempTable table_;
};

TEST_F(WatchOnce, DescribesEachCraftedTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    writeFile(table_.tablePath, c.bytes);
    if (c.ageSeconds > 0) setAge(table_.tablePath, c.ageSeconds);
    const Child run = runWatch(table_.tablePath);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    for (const std::string& text : c.shown)
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    for (const std::string& text : c.notShown)
      EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "plain text has no escape sequences";
    EXPECT_EQ(readFile(table_.tablePath), c.bytes) << "the watch changed the table file";
  }
}

TEST_F(WatchOnce, NamesTwoEatingNeighboursOfATableOfTwoOnce) {
  writeFile(table_.tablePath, tableText(0, 1, {2, 2}, 1));
  const std::string output = runWatch(table_.tablePath).output;
  const size_t first = output.find("Nachbarn 0 und 1 essen zugleich");
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find("Nachbarn", first + 1), std::string::npos) << output;
}

// The record for programs: the time, the size and the number of each line, "?" for a line
// without one, and -1 bytes once the file is gone.
TEST_F(WatchOnce, RecordsEachStateAsNumbers) {
  const std::string record = table_.root + "/record.log";
  const std::string tornSeat =
      tableText(1, 2, {2, 0, 2}, 1).replace(4 * kLineLength, 10, "Kaffee?   ");
  writeFile(table_.tablePath, tornSeat);
  const std::string watch = std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch --once --table '" +
                            table_.tablePath + "' --record '" + record + "' >/dev/null 2>&1";
  ASSERT_EQ(system(watch.c_str()), 0);
  remove(table_.tablePath.c_str());
  ASSERT_EQ(system(watch.c_str()), 0);
  const std::regex states("[0-9]{13} 427 1 2 3 2 \\? 2 1\n[0-9]{13} -1\n");
  EXPECT_TRUE(std::regex_match(readFile(record), states)) << readFile(record);
}

// A missing table is said to be missing, and none is created; a table that is there but cannot
// be read (here a folder in its place; a server that stopped answering gives its own error) is
// not called missing: the failing call's error is shown.
TEST_F(WatchOnce, SaysWhyThereIsNoTableAndCreatesNone) {
  const struct {
    const char* name;
    bool folderInItsPlace;
    const char* shown;
  } cases[] = {
      {"missing", false, "kein Tisch: die Datei fehlt"},
      {"a folder", true, "kein Tisch: nicht lesbar (Is a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folderInItsPlace) mkdir(table_.tablePath.c_str(), 0755);
    const Child run = runWatch(table_.tablePath);
    EXPECT_EQ(exitText(run.status), "exit 0") << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    if (!c.folderInItsPlace) {
      EXPECT_FALSE(fileExists(table_.tablePath));
    }
    rmdir(table_.tablePath.c_str());
  }
}

// Every byte a table file can hold, and the lines a number can begin, in a folder whose name
// holds control bytes too: the snapshot is printable ASCII and line ends, nothing else.
TEST_F(WatchOnce, PutsNoControlByteOfTheFileOrItsPathOnTheScreen) {
  std::string hostile;
  for (int byte = 0; byte < 256; ++byte) hostile += static_cast<char>(byte);
  const std::string lines = "         1\x1b[2J\x07\r\n         3\x1b]0;title\x07\r\n" +
                            countLine(2) +
                            "        -1\x9b"
                            "31m\x7f\r\n";
  const std::string folder = table_.root + "/dat\x1b[31m\x07";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const std::string& bytes : {hostile + hostile, lines + hostile, lines}) {
    writeFile(folder + "/Sema.txt", bytes);
    const Child run = runWatch(folder + "/Sema.txt");
    EXPECT_EQ(exitText(run.status), "exit 0");
    ASSERT_NE(run.output.find("Tafel: "), std::string::npos) << run.output;
    for (unsigned char c : run.output)
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7e)) << static_cast<int>(c) << "\n"
                                                         << run.output;
  }
}

TEST_F(WatchOnce, RefusesAnUnknownOption) {
  const std::string command =
      std::string(SYMPOSIUM_BIN_DIR) + "/symposium-watch --bogus >/dev/null 2>&1";
  const int status = system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

}  // namespace
