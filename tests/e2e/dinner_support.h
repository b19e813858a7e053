// What the dinner tests share: table files written and read by hand, "fake philosophers" (seat
// lines that no running process owns, changed by the test), the window as a user sees it, and
// philosophers started and walked to their seats in pseudo-terminals.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_table.h"

// ---- The table file ----

// A table file's values from top to bottom: the lock lines, the count, one status per seat line
// and the dinner state. The count is given on its own, so that a damaged table can be written.
struct Table {
  int blockCS;
  int actId;
  int philNr;
  std::vector<int> seats;
  int closed;
};

// The exact bytes of such a file: 61-byte lines, a ten-character number field, CR LF.
std::string tableText(const Table& table);

// A file's bytes as readable lines, for failure messages.
std::string shownTable(const std::string& bytes);

void writeTable(const std::string& path, const Table& table);

// Changes one seat line of a fake philosopher in place, with one write of the whole line at its
// offset, as a real philosopher changes its own line.
void setSeat(const std::string& path, int seat, int status);

// Writes the two lock lines in place.
void setLock(const std::string& path, int blockCS, int actId);

// Writes the count line in place.
void setCount(const std::string& path, int philNr);

// A fake philosopher sits down at a table of `seats`: the count grows first, then its seat line
// takes the place of the closed line and the closed line moves one line down. A philosopher
// reading in between takes the old closed line for the new seat and finds no closed line, which
// leaves its dinner state alone; the other order could make it read a seat status as the dinner
// state.
void addSeat(const std::string& path, int seats, int status, int closed);

// Waits until the file holds exactly the table.
testing::AssertionResult waitForTable(const std::string& path, const Table& table, int timeoutMs);

// The same, but any holder in line 2: for a table that two philosophers changed at the same
// time. The lock lets both in at once, and which of them wrote line 2 last is left to chance.
testing::AssertionResult waitForRestingTable(const std::string& path, const Table& table,
                                             int timeoutMs);

// The same from the count line on: for tables that a waiting philosopher keeps locking, so that
// the lock lines change all the time.
testing::AssertionResult waitForTableBelowLock(const std::string& path, const Table& table,
                                               int timeoutMs);

// ---- The window ----

// What a 40 x 10 window shows after the output: the lines from the top, trailing blanks cut and
// empty lines at the bottom left out. Understands the clear, carriage return and line feed.
std::vector<std::string> windowOf(const std::string& output);

// Waits until the session's window shows exactly these lines.
testing::AssertionResult waitForWindow(PtySession& session, const std::vector<std::string>& lines,
                                       int timeoutMs);

// Waits until the output from offset `from` on contains the text. Unlike waitForText its failure
// shows only the end of the output: a philosopher polling the table prints without pause.
testing::AssertionResult waitForOutput(PtySession& session, const std::string& text, size_t from,
                                       int timeoutMs);

// How many times the text stands in the output from offset `from` on.
size_t countInOutput(PtySession& session, const std::string& text, size_t from);

// Waits until the text stands at least `count` times in the output from offset `from` on.
testing::AssertionResult waitForCount(PtySession& session, const std::string& text, size_t from,
                                      size_t count, int timeoutMs);

// The texts stand in the output from offset `from` on, in this order.
testing::AssertionResult outputInOrder(PtySession& session, size_t from,
                                       const std::vector<std::string>& texts);

// The current end of the output, to wait for what comes after it.
size_t outputMark(PtySession& session);

// The three boxes, as the window shows them behind the prefix "[i] ".
std::vector<std::string> thinkingWindow(int index);
std::vector<std::string> eatingWindow(int index);

// ---- Philosophers ----

// Starts a program in the table's working directory and takes it past the banner.
PtySession startPhilosopher(const TempTable& table, const std::string& program);

// The same, then waits for the seat message with this index, goes on with a key and waits for
// the thinking box.
PtySession seatPhilosopher(const TempTable& table, const std::string& program, int index);

// Waits for the end of the process: the text of its wait status ("exit 1").
std::string exitOf(PtySession& session);

// ---- Keys ----

constexpr const char* kEnter = "\r";
constexpr const char* kEsc = "\x1b";
constexpr const char* kArrowUp = "\x1b[A";
constexpr const char* kPageDown = "\x1b[6~";

// A fresh temporary table folder for each case, removed afterwards.
class DinnerTest : public testing::Test {
 protected:
  void TearDown() override { removeTempTable(table); }

  PtySession start(const std::string& program) { return startPhilosopher(table, program); }
  PtySession seat(const std::string& program, int index) {
    return seatPhilosopher(table, program, index);
  }

  TempTable table = makeTempTable();
};
