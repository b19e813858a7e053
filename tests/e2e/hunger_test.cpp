// Every branch of growing hungry and waiting for the forks, made certain with fake philosophers:
// seat lines that no running process owns, changed by the test while one real philosopher
// (always at seat 2, so that its neighbours are seats 1 and 0) dines with them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/dinner_support.h"

namespace {

constexpr int kReal = 2;
constexpr int kLeft = 1;
constexpr int kRight = 0;

const Table kTwoFakesThinking = {0, 1, 2, {0, 0}, 0};

// The real philosopher joins two fakes and thinks.
class Hunger : public DinnerTest {
 protected:
  PtySession seatBesideTwoFakes(const std::string& program) {
    writeTable(table.tablePath, kTwoFakesThinking);
    return seat(program, kReal);
  }
};

// ---- Giving way ----

class GivingWay : public Hunger, public testing::WithParamInterface<const char*> {};

TEST_P(GivingWay, KeepsThinkingWhileANeighbourIsHungryThenGrowsHungryAndEats) {
  PtySession real = seatBesideTwoFakes(GetParam());
  setSeat(table.tablePath, kLeft, 1);
  size_t mark = outputMark(real);
  typeKeys(real, kEnter);  // ends the thinking of every build

  // Every attempt gives way and, since nobody eats, says that it could eat.
  EXPECT_TRUE(waitForCount(real, "[2] Ich will nicht mehr nachdenken!\r\n", mark, 3, kPatience));
  EXPECT_TRUE(waitForCount(real, "[2] Ich koennte doch essen!...\r\n", mark, 3, kPatience));
  EXPECT_TRUE(outputInOrder(real, mark,
                            {"[2] Ich will nicht mehr nachdenken!\r\n", "[2] Zugriffsversuch\r",
                             kClearSequence, "[2] Ich koennte doch essen!...\r\n"}));
  EXPECT_EQ(countInOutput(real, "Ich bin hungrig!", mark), 0u);
  EXPECT_TRUE(waitForTableBelowLock(table.tablePath, {0, 0, 3, {0, 1, 0}, 0}, kPatience))
      << "its own status stays thinking and the table stays open";

  mark = outputMark(real);
  setSeat(table.tablePath, kLeft, 0);
  EXPECT_TRUE(waitForWindow(real, eatingWindow(kReal), kPatience));
  EXPECT_TRUE(outputInOrder(real, mark,
                            {"[2] Ich bin hungrig!\r\n", kClearSequence,
                             "[2] Ich koennte doch essen!...\r\n", kClearSequence, "[2] "}));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 2, 3, {0, 0, 2}, 1}, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Builds, GivingWay, testing::Values("symposium-plain", "symposium-atomic"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(10);
                         });

// ---- Waiting for the forks ----

struct ForkCase {
  const char* program;
  int leftStatus;                    // the left fake while the right one eats
  std::vector<std::string> waiting;  // the window while the real philosopher waits
  int closedWhileWaiting;
};

void PrintTo(const ForkCase& forks, std::ostream* out) {
  *out << forks.program;
}

const ForkCase kForkCases[] = {
    {"symposium-plain", 0, {"[2] Ich bin hungrig!", "[2] Zugriffsversuch"}, 1},
    {"symposium-atomic", 0, {"[2] Ich bin hungrig!", "[2] Zugriffsversuch"}, 1},
    // No giving way to the hungry left neighbour, no message, and the table stays open until
    // the philosopher starts eating.
    {"symposium-starve", 1, {"[2] Zugriffsversuch"}, 0},
};

class WaitingForTheForks : public Hunger, public testing::WithParamInterface<ForkCase> {};

TEST_P(WaitingForTheForks, PollsWhileANeighbourEatsAndEatsOnceItStops) {
  const ForkCase& forks = GetParam();
  PtySession real = seatBesideTwoFakes(forks.program);
  setSeat(table.tablePath, kRight, 2);
  setSeat(table.tablePath, kLeft, forks.leftStatus);
  size_t mark = outputMark(real);
  typeKeys(real, kEnter);

  EXPECT_TRUE(waitForWindow(real, forks.waiting, kPatience));
  EXPECT_TRUE(waitForTableBelowLock(
      table.tablePath, {0, 0, 3, {2, forks.leftStatus, 1}, forks.closedWhileWaiting}, kPatience));
  EXPECT_TRUE(waitForCount(real, "[2] Zugriffsversuch\r", mark, 50, kPatience));
  EXPECT_EQ(countInOutput(real, "Ich koennte doch essen!", mark), 0u);
  EXPECT_EQ(countInOutput(real, "Ich will nicht mehr nachdenken!", mark), 0u);

  setSeat(table.tablePath, kRight, 0);
  EXPECT_TRUE(waitForWindow(real, eatingWindow(kReal), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 2, 3, {0, forks.leftStatus, 2}, 1}, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Builds, WaitingForTheForks, testing::ValuesIn(kForkCases),
                         [](const testing::TestParamInfo<ForkCase>& info) {
                           return std::string(info.param.program).substr(10);
                         });

// ---- Seat 0 beside the last seat ----

struct LastSeatCase {
  const char* program;
  int closedWhileWaiting;  // symposium-starve closes the table only when it eats
};

void PrintTo(const LastSeatCase& c, std::ostream* out) {
  *out << c.program;
}

const LastSeatCase kLastSeatCases[] = {
    {"symposium-plain", 1}, {"symposium-starve", 0}, {"symposium-atomic", 1}};

class BesideTheLastSeat : public Hunger, public testing::WithParamInterface<LastSeatCase> {};

// Around the round table seat 0's left neighbour is the last seat, the one below it in no
// count: the real philosopher sits at seat 0 of three, and while seat 2 eats it waits.
TEST_P(BesideTheLastSeat, SeatZeroWaitsWhileTheLastSeatEats) {
  const LastSeatCase& c = GetParam();
  PtySession real = seat(c.program, 0);
  addSeat(table.tablePath, 1, 0, 0);  // seat 1 thinks
  addSeat(table.tablePath, 2, 2, 0);  // seat 2, the last one, eats
  const size_t mark = outputMark(real);
  typeKeys(real, kEnter);

  EXPECT_TRUE(waitForCount(real, "[0] Zugriffsversuch\r", mark, 50, kPatience));
  EXPECT_TRUE(waitForTableBelowLock(table.tablePath, {0, 0, 3, {1, 0, 2}, c.closedWhileWaiting},
                                    kPatience));
  EXPECT_EQ(countInOutput(real, "ICH ESSE!", mark), 0u) << "it ate beside an eating neighbour";

  setSeat(table.tablePath, 2, 0);
  EXPECT_TRUE(waitForWindow(real, eatingWindow(0), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 0, 3, {2, 0, 0}, 1}, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Builds, BesideTheLastSeat, testing::ValuesIn(kLastSeatCases),
                         [](const testing::TestParamInfo<LastSeatCase>& info) {
                           return std::string(info.param.program).substr(10);
                         });

// ---- A key typed while waiting ----

struct EarlyKey {
  const char* name;
  const char* program;
  std::string key;
  std::string afterTheMeal;  // what the window shows once the meal has read the key
};

void PrintTo(const EarlyKey& early, std::ostream* out) {
  *out << early.name;
}

const EarlyKey kEarlyKeys[] = {
    {"PlainAnyKeyEndsTheMeal", "symposium-plain", "x", "ICH DENKE NACH!"},
    {"PlainEscEndsTheDinner", "symposium-plain", kEsc, "[2] Diner beendet!"},
    {"AtomicQEndsTheDinner", "symposium-atomic", "q", "[2] Diner beendet!"},
};

class KeyWhileWaiting : public Hunger, public testing::WithParamInterface<EarlyKey> {};

// Nothing empties the key queue: the meal that follows takes the key first.
TEST_P(KeyWhileWaiting, IsTakenByTheMealThatFollows) {
  const EarlyKey& early = GetParam();
  PtySession real = seatBesideTwoFakes(early.program);
  setSeat(table.tablePath, kRight, 2);
  typeKeys(real, kEnter);
  ASSERT_TRUE(waitForWindow(real, {"[2] Ich bin hungrig!", "[2] Zugriffsversuch"}, kPatience));
  typeKeys(real, early.key);
  EXPECT_FALSE(waitForOutput(real, "ICH ESSE!", 0, 300)) << "it waits for the forks";

  const size_t mark = outputMark(real);
  setSeat(table.tablePath, kRight, 0);
  ASSERT_TRUE(waitForOutput(real, early.afterTheMeal, mark, kPatience));
  EXPECT_TRUE(outputInOrder(real, mark, {"ICH ESSE!", early.afterTheMeal}));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyWhileWaiting, testing::ValuesIn(kEarlyKeys),
                         [](const testing::TestParamInfo<EarlyKey>& info) {
                           return info.param.name;
                         });

// ---- The atomised write withdraws a status 2 ----

// The neighbours of a hunger phase are fixed when it begins (seats 1 and 0 at a table of three),
// but the atomised write works them out from the count of each access. A fourth seat that comes
// while the philosopher waits is its right neighbour for the write alone: when that seat eats,
// every status 2 written clashes and is withdrawn, until the fourth seat stops eating.
TEST_F(Hunger, AtomicWriteWithdrawsAClashingStatusAndTriesAgain) {
  PtySession real = seatBesideTwoFakes("symposium-atomic");
  setSeat(table.tablePath, kRight, 2);
  typeKeys(real, kEnter);
  ASSERT_TRUE(waitForWindow(real, {"[2] Ich bin hungrig!", "[2] Zugriffsversuch"}, kPatience));

  addSeat(table.tablePath, 3, 2, 1);  // a fourth philosopher, eating
  ASSERT_TRUE(waitForTableBelowLock(table.tablePath, {0, 0, 4, {2, 0, 1, 2}, 1}, kPatience));
  size_t mark = outputMark(real);
  setSeat(table.tablePath, kRight, 0);

  const std::string withdrawn = "\r\n\r[2] (nicht-atomare Zone...)\r\n";
  EXPECT_TRUE(waitForCount(real, withdrawn, mark, 3, kPatience));
  EXPECT_TRUE(outputInOrder(real, mark,
                            {"[2] Zugriffsversuch\r", withdrawn, kClearSequence,
                             "[2] Zugriffsversuch\r", "[2] Zugriffsversuch\r", withdrawn}))
      << "after a withdrawal the window is cleared and the next attempt begins";
  EXPECT_EQ(countInOutput(real, "ICH ESSE!", mark), 0u);

  setSeat(table.tablePath, 3, 0);
  EXPECT_TRUE(waitForWindow(real, eatingWindow(kReal), kPatience));
  EXPECT_TRUE(waitForTable(table.tablePath, {0, 2, 4, {0, 0, 2, 0}, 1}, kPatience));
}

}  // namespace
