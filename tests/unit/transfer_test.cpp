// Moving the table between the file and the record: reading fills the record, writing puts
// only this philosopher's lines back and passes over the others'. Built for the plain and the
// atomised write; the atomised write's withdrawals are checked in the atomic build.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/console_fixture.h"
#include "support/table_fixture.h"
#include "support/table_text.h"
#include "table/sema.h"
#include "table/table_lines.h"

namespace {

using Seats = std::array<int32_t, kMaxSeats>;

constexpr int32_t kUntouched = 77;  // a value no file below holds

struct Mirror {
  int32_t blockCS, actId, philNr;
  Seats phHung;
  int32_t closed;
};

Mirror mirrorOf(const SemaRecord& sema) {
  Mirror m{sema.blockCS, sema.actId, sema.philNr, {}, sema.closed};
  for (int seat = 0; seat < kMaxSeats; ++seat) m.phHung[seat] = sema.phHung[seat];
  return m;
}

void give(SemaRecord& sema, const Mirror& m, int32_t myIdx) {
  sema.blockCS = m.blockCS;
  sema.actId = m.actId;
  sema.philNr = m.philNr;
  for (int seat = 0; seat < kMaxSeats; ++seat) sema.phHung[seat] = m.phHung[seat];
  sema.closed = m.closed;
  sema.myIdx = myIdx;
}

bool operator==(const Mirror& a, const Mirror& b) {
  return a.blockCS == b.blockCS && a.actId == b.actId && a.philNr == b.philNr &&
         a.phHung == b.phHung && a.closed == b.closed;
}

std::ostream& operator<<(std::ostream& out, const Mirror& m) {
  out << "{blockCS " << m.blockCS << ", actId " << m.actId << ", philNr " << m.philNr << ", phHung";
  for (int32_t status : m.phHung) out << ' ' << status;
  return out << ", closed " << m.closed << '}';
}

class Transfer : public TableFileTest {
 protected:
  // The transfer as an access makes it: the stream at the start of the file.
  int transfer(int mode) {
    rewindTable(sema.semaFile);
    return transferSema(sema, mode);
  }
};

// ---- Reading ----

std::string withoutNumber(std::string line) {
  return line.replace(0, 10, "      none");
}

TEST_F(Transfer, ReadingFillsWhatTheFileHoldsAndNothingElse) {
  const Seats none = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
  const Mirror nothingRead = {kUntouched, kUntouched, kUntouched, none, kUntouched};
  struct Case {
    const char* name;
    std::string file;
    Mirror expected;
  };
  // clang-format off
  const Case cases[] = {
      {"well-formed table of two", tableText(0, 1, {2, 1}, 1),
       {0, 1, 2, {2, 1, kUntouched, kUntouched, kUntouched}, 1}},
      {"empty file", "", nothingRead},
      {"only the lock lines", lockLine(1) + holderLine(3),
       {1, 3, kUntouched, none, kUntouched}},
      {"cut off after the first seat line", tableText(0, 1, {2, 1}, 1).substr(0, 4 * kLineLength),
       {0, 1, 2, {2, kUntouched, kUntouched, kUntouched, kUntouched}, kUntouched}},
      {"a line without a number keeps its field", lockLine(0) + withoutNumber(holderLine(4)) +
           countLine(1) + seatLine(0, 0) + closedLine(0),
       {0, kUntouched, 1, {0, kUntouched, kUntouched, kUntouched, kUntouched}, 0}},
      {"count 0: the next line is the closed line, lines behind it unread",
       tableText(0, 1, {}, 2) + seatLine(1, 0) + closedLine(1), {0, 1, 0, none, 2}},
      {"negative count", tableText(0, 0, -1, {}, -1), {0, 0, -1, none, -1}},
      {"count 7: five seats stored, the closed line still read",
       tableText(1, 2, 7, {0, 1, 2, 0, 1, 9, 9}, 0), {1, 2, 7, {0, 1, 2, 0, 1}, 0}},
      {"huge count: reading stops at the end of the file",
       tableText(1, 2, 2000000000, {0, 1, 2, 0, 1}, 0),
       {1, 2, 2000000000, {0, 1, 2, 0, 1}, kUntouched}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openTable(c.file);
    give(sema, nothingRead, 66);
#if WITH_ATOMIC
    sema.atomOk = 55;
    EXPECT_EQ(transfer(kRead), 55);  // a read leaves atomOk as the last write left it
#else
    EXPECT_EQ(transfer(kRead), 1);
#endif
    EXPECT_EQ(mirrorOf(sema), c.expected);
    EXPECT_EQ(sema.myIdx, 66);  // nothing beyond the five seats was stored
    EXPECT_EQ(onDisk(), c.file);
  }
}

// ---- Writing ----

// Writes that meet no clash: the plain and the atomised write leave the same bytes.
TEST_F(Transfer, WritingPutsOnlyTheOwnLinesIntoTheFile) {
  struct Case {
    const char* name;
    std::string before;
    Mirror record;
    int32_t myIdx;
    int32_t leftIdx, rightIdx;  // the neighbours an access works out for this seat and count
    std::string after;
    int32_t closedAfter;
  };
  // clang-format off
  const Case cases[] = {
      {"others' seat lines, line 1 and what lies behind the closed line stay",
       tableText(1, 4, {2, 2, 2}, 1) + seatLine(1, 3), {0, 4, 3, {0, 1, 0, 0, 0}, 0}, 1, 0, 2,
       tableText(1, 1, {2, 1, 2}, 0) + seatLine(1, 3), 0},
      {"seats the record holds as empty are written", tableText(0, 2, {2, 1, 0}, 1),
       {0, 2, 3, {0, -1, -1, 0, 0}, 1}, 0, 2, 1, tableText(0, 0, {0, -1, -1}, 1), 1},
      {"a newcomer's write grows the file by one line", tableText(0, 1, {2, 1}, 1),
       {0, 1, 3, {1, 2, 0, 0, 0}, 0}, 2, 1, 0, tableText(0, 2, {2, 1, 0}, 0), 0},
      {"ending with a count of 0 marks the table as no dinner", tableText(0, 1, {-1}, 2),
       {0, 1, 0, {-1, -1, 0, 0, 0}, 2}, 1, -1, -1,
       lockLine(0) + holderLine(1) + countLine(0) + closedLine(-1) + closedLine(2), -1},
      {"ending with a count below 0 as well", tableText(0, 1, 0, {}, -1),
       {0, 1, -1, {-1, -1, -1, -1, -1}, 2}, 1, -1, -1, tableText(0, 1, -1, {}, -1), -1},
      {"count 7: no seat line beyond the fifth is written",
       tableText(0, 3, 7, {1, 1, 1, 1, 1, 1, 1}, 1), {0, 3, 7, {0, -1, -1, -1, -1}, 0}, 0, 6, 1,
       tableText(0, 0, 7, {0, -1, -1, -1, -1, 1, 1}, 0), 0},
      {"huge count: the write ends at the end of the file",
       tableText(0, 3, {1, 1, 1, 1, 1}, 1), {0, 3, 2000000000, {0, -1, -1, -1, -1}, 0}, 0,
       1999999999, 1, tableText(0, 0, 2000000000, {0, -1, -1, -1, -1}, 1) + closedLine(0), 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openTable(c.before);
    give(sema, c.record, c.myIdx);
#if WITH_ATOMIC
    sema.leftIdx = c.leftIdx;
    sema.rightIdx = c.rightIdx;
#endif
    std::string shown = capturedOutput([&] { EXPECT_EQ(transfer(kWrite), 1); });
    EXPECT_EQ(onDisk(), c.after);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(sema.actId, c.myIdx);
    EXPECT_EQ(sema.closed, c.closedAfter);
    EXPECT_EQ(sema.myIdx, c.myIdx);  // nothing beyond the five seats was written to
  }
}

#if WITH_ATOMIC

// The atomised write holds the own new status against the neighbours' as they stand in the
// file, and withdraws it by one step for every clash.
TEST_F(Transfer, AtomisedWriteWithdrawsAClashingStatus) {
  struct Case {
    const char* name;
    std::vector<int32_t> file;  // the seat lines before the write
    Mirror record;
    int32_t myIdx, leftIdx, rightIdx;
    std::vector<int32_t> after;  // the seat lines after it
    int withdrawals;
  };
  // clang-format off
  const Case cases[] = {
      {"hungry beside a hungry neighbour", {1, 0, 0}, {0, 0, 3, {0, 1, 0}, 1}, 1, 0, 2,
       {1, 0, 0}, 1},
      {"eating beside an eating and a hungry neighbour", {0, 2, 1}, {0, 0, 3, {2, 0, 0}, 1}, 0,
       2, 1, {0, 2, 1}, 2},
      {"thinking beside thinking neighbours", {0, 0, 0}, {0, 0, 3, {0, 0, 0}, 1}, 1, 0, 2,
       {0, 0, 0}, 0},
      {"an empty seat beside empty seats", {-1, -1, -1}, {0, 0, 3, {-1, -1, -1}, 2}, 1, 0, 2,
       {-1, -1, -1}, 0},
      {"table of two: hungry, the other one hungry", {0, 1}, {0, 0, 2, {1, 0}, 1}, 0, 1, 1,
       {0, 1}, 1},
      {"table of two: eating, the other one eating", {2, 0}, {0, 0, 2, {0, 2}, 1}, 1, 0, 0,
       {2, 1}, 1},
      {"neighbours -1 compare with nothing", {0}, {0, 0, 1, {1}, 1}, 0, -1, -1, {1}, 0},
      {"a neighbour beyond seat 4 compares with nothing", {0, 0}, {0, 0, 2, {1, 0}, 1}, 0, 5, 1,
       {1, 0}, 0},
      {"a process without a seat never clashes", {1}, {0, 0, 1, {1}, 1}, -1, 0, 0, {1}, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openTable(tableText(0, 3, c.file, 0));
    give(sema, c.record, c.myIdx);
    sema.leftIdx = c.leftIdx;
    sema.rightIdx = c.rightIdx;
    int result = -1;
    std::string shown = capturedOutput([&] { result = transfer(kWrite); });
    std::string message = "\n\r[" + std::to_string(c.myIdx) + "] (nicht-atomare Zone...)\n";
    std::string messages;
    for (int i = 0; i < c.withdrawals; ++i) messages += message;
    EXPECT_EQ(shown, messages);
    EXPECT_EQ(result, c.withdrawals == 0 ? 1 : 0);
    EXPECT_EQ(sema.atomOk, result);
    EXPECT_EQ(onDisk(), tableText(0, c.myIdx, c.record.philNr, c.after, c.record.closed));
    EXPECT_EQ(sema.philNr, c.record.philNr);
  }
}

#endif

}  // namespace
