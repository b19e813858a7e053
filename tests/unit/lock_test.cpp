// The table lock: who enters, who waits, and that a waiter sees the holder's release.
// enterCS either returns or ends the process, and a waiting one never returns, so every entry
// here runs in a forked child.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/child_process.h"
#include "support/console_fixture.h"
#include "support/table_fixture.h"
#include "support/table_text.h"
#include "table/sema.h"

namespace {

using Lock = TableFileTest;

const char* const kEntered = "exit 0";  // how a child ends once enterCS has returned 1
constexpr int kStillWaitingMs = 300;    // for what must not happen: how long a waiter is watched

std::string attemptLine(int32_t myIdx) {
  return (myIdx >= 0 ? "[" + std::to_string(myIdx) + "] " : std::string()) + "Zugriffsversuch\r";
}

// Takes the lock in a child with its own stream, as a philosopher with this seat and dinner
// state; the child ends as kEntered says once enterCS has returned 1.
Child enterInChild(int32_t myIdx, int32_t closed) {
  return startChild([=] {
    SemaRecord sema{};
    sema.semaFile = fopen(kTablePath, "r+b");
    if (sema.semaFile == nullptr) _exit(2);
    sema.myIdx = myIdx;
    sema.closed = closed;
    sema.blockCS = sema.actId = 77;
    _exit(enterCS(sema) == 1 ? 0 : 3);
  });
}

// The lock lines as the entry writes them, the rest of the file as it was.
std::string lockedBy(int32_t myIdx, const std::string& before) {
  const size_t lockLines = 2 * kLineLength;
  return lockLine(1) + holderLine(myIdx) +
         (before.size() > lockLines ? before.substr(lockLines) : "");
}

TEST_F(Lock, EntersOrWaitsAsTheLockLinesAndTheRecordSay) {
  const std::string rest = countLine(2) + seatLine(0, 0) + seatLine(1, 1) + closedLine(0);
  std::string noNumber = lockLine(1);
  noNumber.replace(0, 10, "     xxxxx");
  struct Case {
    const char* name;
    std::string file;
    int32_t myIdx;
    int32_t closed;  // the record's
    bool enters;
  };
  // clang-format off
  const Case cases[] = {
      {"empty file", "", 1, 0, true},
      {"line 2 missing", lockLine(1), 1, 0, true},
      {"line 1 without a number", noNumber + holderLine(3) + rest, 1, 0, true},
      {"free", lockLine(0) + holderLine(3) + rest, 1, 0, true},
      {"line 1 neither 0 nor 1", lockLine(2) + holderLine(3) + rest, 1, 0, true},
      {"held by another seat, this one leaving", lockLine(1) + holderLine(3) + rest, 1, 2, true},
      {"held by another seat, closed above 2", lockLine(1) + holderLine(3) + rest, 1, 3, true},
      {"held by this seat", lockLine(1) + holderLine(1) + rest, 1, 0, true},
      {"held by a newcomer", lockLine(1) + holderLine(-1) + rest, 1, 1, true},
      {"held by a newcomer, a newcomer enters", lockLine(1) + holderLine(-1) + rest, -1, 0, true},
      {"held by another seat", lockLine(1) + holderLine(0) + rest, 1, 1, false},
      {"held by a seat, a newcomer waits", lockLine(1) + holderLine(0) + rest, -1, 0, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(table.tablePath, c.file);
    Child child = enterInChild(c.myIdx, c.closed);
    if (c.enters) {
      EXPECT_EQ(exitText(waitForExit(child, kPatience)), kEntered);
      EXPECT_EQ(readFile(table.tablePath), lockedBy(c.myIdx, c.file));
    } else {
      ASSERT_TRUE(waitForOutput(child, attemptLine(c.myIdx), kPatience));
      usleep(kStillWaitingMs * 1000);
      EXPECT_TRUE(isRunning(child));
      EXPECT_EQ(readFile(table.tablePath), c.file);
    }
    stopChild(child);
    EXPECT_EQ(child.output, attemptLine(c.myIdx));  // once for the entry, not once per pass
  }
}

// A waiter has read the file through its stream's buffer again and again; it must still see
// the holder's release, which a rewind inside that buffer would never show.
TEST_F(Lock, WaiterEntersOnceTheHolderReleases) {
  const std::string heldBySeat1 = tableText(1, 1, {1, 0}, 1);  // seat 1 kept the lock (mode 2)
  writeFile(table.tablePath, heldBySeat1);
  Child waiter = enterInChild(0, 1);
  ASSERT_TRUE(waitForOutput(waiter, attemptLine(0), kPatience));
  usleep(kStillWaitingMs * 1000);
  ASSERT_TRUE(isRunning(waiter));
  EXPECT_EQ(readFile(table.tablePath), heldBySeat1);

  sema.semaFile = fopen(kTablePath, "r+b");  // seat 1, which holds the lock: read and release
  ASSERT_NE(sema.semaFile, nullptr);
  sema.myIdx = 1;
  sema.philNr = 2;
  sema.closed = 1;
  capturedOutput([&] { accessSema(sema, kRead); });

  EXPECT_EQ(exitText(waitForExit(waiter, kPatience)), kEntered);
  EXPECT_EQ(waiter.output, attemptLine(0));
  EXPECT_EQ(lineOf(onDisk(), 1), lockLine(1));
  EXPECT_EQ(lineOf(onDisk(), 2), holderLine(0));
}

// A stream that cannot be positioned, or whose last reads or writes failed (a mount whose server
// went away), ends the process with status 0 and one line on stderr that names the table file;
// the window shows nothing.
TEST_F(Lock, StreamThatCannotBePositionedOrHasFailedEndsTheProcess) {
  enum Stream { kOnSocket, kNone, kFailedWrite };
  struct Case {
    const char* name;
    Stream stream;
    std::string says;
  };
  const std::string path = kTablePath;
  const Case cases[] = {
      {"a stream on a socket", kOnSocket, "cannot position " + path + ": " + strerror(ESPIPE)},
      {"no stream", kNone, "cannot position " + path + ": " + strerror(EBADF)},
      {"a stream whose last write failed", kFailedWrite, "cannot read or write " + path},
  };
  writeFile(table.tablePath, tableText(0, 0, {0}, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child = startChild([&] {
      SemaRecord sema{};
      int ends[2];
      if (c.stream == kOnSocket && socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
        sema.semaFile = fdopen(ends[0], "r+b");
      } else if (c.stream == kFailedWrite) {
        sema.semaFile = fopen(kTablePath, "rb");
        fputs("1", sema.semaFile);
        fflush(sema.semaFile);
      }
      sema.myIdx = 0;
      enterCS(sema);
    });
    EXPECT_EQ(exitText(waitForExit(child, kPatience)), "exit 0");
    EXPECT_EQ(child.output, "");
    EXPECT_EQ(child.errors.find('\n'), child.errors.size() - 1) << child.errors;
    EXPECT_NE(child.errors.find(c.says), std::string::npos) << child.errors;
  }
}

}  // namespace
