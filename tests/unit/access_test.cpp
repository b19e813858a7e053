// One locked access: the lock after each mode, and the leaving path, which rewrites the table,
// shows the closing messages, waits for a key and ends the process (so it runs in a child).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/console_fixture.h"
#include "support/table_fixture.h"
#include "support/table_text.h"
#include "table/sema.h"

namespace {

using Access = TableFileTest;

std::string attemptLine(int32_t myIdx) {
  return (myIdx >= 0 ? "[" + std::to_string(myIdx) + "] " : std::string()) + "Zugriffsversuch\r";
}

std::string alone(int32_t myIdx) {
  return "[" + std::to_string(myIdx) + "] Philosophen dinieren nie allein!\n";
}

std::string dinnerOver(int32_t myIdx) {
  return "[" + std::to_string(myIdx) + "] Diner beendet!\n\n(weiter mit bel. Taste)\n";
}

// The record as a philosopher holds it after reading this table.
void giveTable(SemaRecord& sema, int32_t myIdx, const std::vector<int32_t>& seats, int32_t closed) {
  sema.myIdx = myIdx;
  sema.philNr = static_cast<int32_t>(seats.size());
  for (size_t seat = 0; seat < seats.size() && seat < kMaxSeats; ++seat) {
    sema.phHung[seat] = seats[seat];
  }
  sema.closed = closed;
}

TEST_F(Access, EachModeLeavesTheLockReleasedOrKept) {
  struct Case {
    const char* name;
    int mode;
    int32_t closedInFile;
    int32_t lineOneAfter;
  };
  // clang-format off
  const Case cases[] = {
      {"read and release", kRead, kOpen, kLockFree},
      {"write and release", kWrite, kOpen, kLockFree},
      {"read and keep", kKeep, kOpen, kLocked},
      {"read and keep on an ending table", kKeep, kEnding, kLockFree},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = tableText(0, 3, {0, 2, 1}, c.closedInFile);
    openTable(before);
    giveTable(sema, 1, {0, 2, 1}, kOpen);
    std::string shown = capturedOutput([&] { accessSema(sema, c.mode); });
    const std::string after = onDisk();
    EXPECT_EQ(shown, attemptLine(1));
    EXPECT_EQ(lineOf(after, 1), lockLine(c.lineOneAfter));
    EXPECT_EQ(lineOf(after, 2), holderLine(1));
    EXPECT_EQ(after.substr(2 * kLineLength), before.substr(2 * kLineLength));
    EXPECT_EQ(sema.closed, c.closedInFile);
  }
}

// A read that keeps the lock and the write after it are one span: the write enters at once.
TEST_F(Access, WriteAfterAKeepingReadEntersAndReleases) {
  openTable(tableText(0, 0, {0, 0}, kOpen));
  sema.myIdx = 1;
  std::string shown = capturedOutput([&] {
    accessSema(sema, kKeep);
    sema.phHung[1] = kHungry;
    sema.closed = kClosedToNewcomers;
    accessSema(sema, kWrite);
  });
  EXPECT_EQ(shown, attemptLine(1) + attemptLine(1));
  EXPECT_EQ(onDisk(), tableText(0, 1, {0, 1}, kClosedToNewcomers));
}

// An ending table read with the lock kept releases it; the next access, whatever its mode,
// leaves the dinner.
TEST_F(Access, NextAccessAfterReadingTheEndingLeaves) {
  openTable(tableText(0, 0, {0, 0}, kEnding));
  sema.myIdx = 1;
  capturedOutput([&] { accessSema(sema, kKeep); });
  Child child = startChild([&] { accessSema(sema, kKeep); });
  closeKeys(child);
  EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 1");
  EXPECT_EQ(child.output, attemptLine(1) + dinnerOver(1));
  EXPECT_EQ(readFile(table.tablePath), tableText(0, 1, {-1}, kEnding));
}

// What the leaving path leaves, for a record that says the dinner is ending: one philosopher
// fewer, every seat empty, the closing messages, one key read, status 1.
TEST_F(Access, LeavingRewritesTheTableAndEndsWithStatusOne) {
  struct Case {
    const char* name;
    std::string file;
    int32_t philNr;
    std::vector<int32_t> seats;  // as the record read them
    int32_t myIdx;
    int mode;
    std::string keys;  // empty: the key input is at its end
    std::string after;
    std::string messages;
    std::string keysLeft;
  };
  // clang-format off
  const Case cases[] = {
      {"the last philosopher", tableText(0, 0, {0}, kEnding), 1, {0}, 0, kRead, "k+",
       tableText(0, 0, {}, kNoDinner), alone(0) + dinnerOver(0), "+"},
      {"one of two, at the end of its key input", tableText(0, 1, {0, 2}, kEnding), 2, {0, 2}, 1,
       kKeep, "", tableText(0, 1, {-1}, kEnding), dinnerOver(1), ""},
      {"one of three, while another seat holds the lock", tableText(1, 2, {1, 0, 2}, kEnding),
       3, {1, 0, 2}, 0, kWrite, " ", tableText(0, 0, {-1, -1}, kEnding), dinnerOver(0), ""},
      {"a newcomer without a seat", tableText(0, 0, {0, 0}, kEnding), 2, {0, 0}, -1, kRead, "x",
       tableText(0, -1, {-1}, kEnding), dinnerOver(-1), ""},
      {"a count already at 0", tableText(0, 1, {}, kNoDinner), 0, {}, 1, kWrite, "x",
       tableText(0, 1, -1, {}, kNoDinner), alone(1) + dinnerOver(1), ""},
      {"a damaged count above five", tableText(0, 1, {0, 0, 0, 0, 0, 0, 0}, kEnding), 7,
       {0, 0, 0, 0, 0}, 1, kRead, "x", tableText(0, 1, {-1, -1, -1, -1}, kEnding), dinnerOver(1),
       ""},
      {"a damaged count that cannot go lower", tableText(0, 1, INT32_MIN, {}, kEnding), INT32_MIN,
       {}, 1, kRead, "x", tableText(0, 1, -999999999, {}, kNoDinner), alone(1) + dinnerOver(1), ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(table.tablePath, c.file);
    Child child = startChild([&] {
      SemaRecord leaver{};
      leaver.semaFile = fopen(kTablePath, "r+b");
      giveTable(leaver, c.myIdx, c.seats, kEnding);
      leaver.philNr = c.philNr;
      accessSema(leaver, c.mode);
    });
    sendKeys(child, c.keys);
    closeKeys(child);
    EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 1");
    EXPECT_EQ(child.output, attemptLine(c.myIdx) + c.messages);
    EXPECT_EQ(child.errors, "");
    EXPECT_EQ(readFile(table.tablePath), c.after);
    EXPECT_EQ(keysNotTaken(child), c.keysLeft);
  }
  EXPECT_EQ(tableText(0, 0, {}, kNoDinner).size(), 244u);  // four lines after the last one
}

// The key of the closing messages is waited for with the lock already released.
TEST_F(Access, LeaverWaitsForItsKeyWithTheLockReleased) {
  writeFile(table.tablePath, tableText(0, 0, {0, 0}, kEnding));
  Child child = startChild([&] {
    SemaRecord leaver{};
    leaver.semaFile = fopen(kTablePath, "r+b");
    giveTable(leaver, 0, {0, 0}, kEnding);
    accessSema(leaver, kWrite);
  });
  ASSERT_TRUE(waitForOutput(child, dinnerOver(0), kPatience));
  EXPECT_TRUE(isRunning(child));
  EXPECT_EQ(readFile(table.tablePath), tableText(0, 0, {-1}, kEnding));
  sendKeys(child, "x");
  EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 1");
}

// When the table file cannot be reopened, there is no stream left: nothing more is written,
// and the philosopher still says goodbye and ends with status 1.
TEST_F(Access, LeavingWithoutATableFileStillSaysGoodbye) {
  const std::string before = tableText(0, 0, {0, 1}, kEnding);
  writeFile(table.tablePath, before);
  const std::string kept = table.root + "/kept.txt";  // the file's bytes, beyond the folder
  Child child = startChild([&] {
    SemaRecord leaver{};
    leaver.semaFile = fopen(kTablePath, "r+b");
    giveTable(leaver, 1, {0, 1}, kEnding);
    if (link(table.tablePath.c_str(), kept.c_str()) != 0 || unlink(table.tablePath.c_str()) != 0 ||
        rmdir(table.datDir.c_str()) != 0) {
      _exit(2);
    }
    accessSema(leaver, kWrite);
  });
  closeKeys(child);
  EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 1");
  EXPECT_EQ(child.output, attemptLine(1) + dinnerOver(1));
  EXPECT_FALSE(fileExists(table.datDir));
  // Only the entry's lock lines reached the file before the reopening failed.
  EXPECT_EQ(readFile(kept), lockLine(1) + holderLine(1) + before.substr(2 * kLineLength));
}

// The reopening of the leaving path refuses a symbolic link as the table, as every opening of
// it does: the file it points at stays as it was, and the leaver says why and goodbye.
TEST_F(Access, LeavingRefusesATableThatBecameASymbolicLink) {
  const std::string before = tableText(0, 0, {0, 1}, kEnding), bytes = "not a table\n";
  const std::string target = table.root + "/someone-elses.txt", moved = table.root + "/old.txt";
  writeFile(table.tablePath, before);
  writeFile(target, bytes);
  Child child = startChild([&] {
    SemaRecord leaver{};
    leaver.semaFile = fopen(kTablePath, "r+b");
    giveTable(leaver, 1, {0, 1}, kEnding);
    if (rename(table.tablePath.c_str(), moved.c_str()) != 0 ||
        symlink(target.c_str(), table.tablePath.c_str()) != 0) {
      _exit(2);
    }
    accessSema(leaver, kWrite);
  });
  closeKeys(child);
  EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 1");
  EXPECT_EQ(child.output, attemptLine(1) + dinnerOver(1));
  EXPECT_EQ(child.errors, std::string(SYMPOSIUM_PROGRAM) +
                              ": cannot reopen ../dat/Sema.txt: " + strerror(ELOOP) + "\n");
  EXPECT_EQ(readFile(target), bytes);
  EXPECT_EQ(readFile(moved), lockLine(1) + holderLine(1) + before.substr(2 * kLineLength));
}

#if WITH_ATOMIC

// The access works out the neighbours from the count it begins with and returns whether the
// write stood; a read returns what the last write left.
TEST_F(Access, ReturnsWhetherTheOwnStatusStood) {
  openTable(tableText(0, 1, {0, 1}, kClosedToNewcomers));
  giveTable(sema, 0, {1, 0}, kClosedToNewcomers);  // hungry, not knowing seat 1 is hungry too
  int withdrawn = -1, stood = -1, read = -1;
  std::string shown = capturedOutput([&] {
    withdrawn = accessSema(sema, kWrite);
    sema.phHung[0] = kHungry;
    sema.phHung[1] = kNoPhilosopher;  // seat 1 gone: written as empty, no clash
    stood = accessSema(sema, kWrite);
    read = accessSema(sema, kRead);
  });
  EXPECT_EQ(withdrawn, 0);
  EXPECT_EQ(stood, 1);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(sema.leftIdx, 1);
  EXPECT_EQ(sema.rightIdx, 1);
  EXPECT_EQ(shown,
            attemptLine(0) + "\n\r[0] (nicht-atomare Zone...)\n" + attemptLine(0) + attemptLine(0));
  EXPECT_EQ(onDisk(), tableText(0, 0, {1, -1}, kClosedToNewcomers));
}

// The neighbours an access works out for a seat at a table of a given size: the seats on
// either side, round the table.
TEST_F(Access, WorksOutTheNeighboursOfItsSeatRoundTheTable) {
  struct Case {
    int32_t myIdx;
    int seats;
    int32_t leftIdx, rightIdx;
  };
  const Case cases[] = {
      {0, 1, 0, 0}, {0, 2, 1, 1}, {1, 2, 0, 0}, {0, 3, 2, 1},
      {1, 3, 0, 2}, {2, 3, 1, 0}, {0, 5, 4, 1}, {4, 5, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seat " + std::to_string(c.myIdx) + " of " + std::to_string(c.seats));
    const std::vector<int32_t> thinking(static_cast<size_t>(c.seats), 0);
    openTable(tableText(0, c.myIdx, thinking, kOpen));
    giveTable(sema, c.myIdx, thinking, kOpen);
    capturedOutput([&] { accessSema(sema, kWrite); });
    EXPECT_EQ(sema.leftIdx, c.leftIdx);
    EXPECT_EQ(sema.rightIdx, c.rightIdx);
  }
}

// After a read that found a count of 0 there is no seat to count the neighbours by; the
// access is still made, and its indices compare with nothing.
TEST_F(Access, CountOfZeroGivesNeighboursThatCompareWithNothing) {
  openTable(tableText(0, 1, 0, {}, kOpen) + seatLine(1, 0));
  giveTable(sema, 0, {}, kOpen);
  sema.phHung[0] = kHungry;
  capturedOutput([&] { EXPECT_EQ(accessSema(sema, kWrite), 1); });
  EXPECT_EQ(sema.leftIdx, -1);
  EXPECT_EQ(sema.rightIdx, -1);
  EXPECT_EQ(onDisk(), tableText(0, 0, 0, {}, kOpen) + seatLine(1, 0));
}

#endif

}  // namespace
