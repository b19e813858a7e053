// The referee on sequences of tables: each case is what a dinner showed, step by step (who
// tested or wrote the lock, who ended, the table after), and the moments the referee finds in
// it. The tables are written as the lab's trace shows them, "blockCS actId philNr seats closed",
// and built byte for byte as a philosopher writes them.
#include "referee/referee.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/table_text.h"

namespace {

// ---- Tables from their short form ----
// A value "~N" is the number N on a line that deviates from the format (a torn line: readable,
// not well formed), "?" a line that does not begin with a number, "-" a line the file does not
// reach; "-" for the seats is no seat line. "empty" is an empty file.

std::string lineFor(const std::string& token, const std::string& wellFormed) {
  if (token == "?") return std::string(kLineLength - 2, 'x') + "\r\n";
  if (token[0] != '~') return wellFormed;
  std::string torn = wellFormed;
  torn[kLineLength - 3] = '#';
  return torn;
}

int32_t numberOf(const std::string& token) {
  if (token == "?" || token == "-") return 0;
  return std::stoi(token[0] == '~' ? token.substr(1) : token);
}

std::string tableBytes(const std::string& shortForm) {
  if (shortForm == "empty") return "";
  std::istringstream in(shortForm);
  std::string block, holder, count, seats, closed;
  in >> block >> holder >> count >> seats >> closed;
  std::string bytes;
  const auto add = [&](const std::string& token, const std::string& line) {
    if (token != "-") bytes += lineFor(token, line);
  };
  add(block, lockLine(numberOf(block)));
  add(holder, holderLine(numberOf(holder)));
  add(count, countLine(numberOf(count)));
  std::istringstream seatTokens(seats == "-" ? "" : seats);
  std::string seat;
  for (int index = 0; std::getline(seatTokens, seat, ','); ++index)
    add(seat, seatLine(numberOf(seat), index));
  add(closed, closedLine(numberOf(closed)));
  return bytes;
}

TableFile tableOf(const std::string& shortForm) {
  const std::string bytes = tableBytes(shortForm);
  TableFile table{};
  decodeTableFile(bytes.data(), bytes.size(), &table);
  return table;
}

// ---- A dinner as the referee follows it ----

enum Action {
  kTest,   // the process reads the lock lines from outside: the table is what it read
  kLock,   // the process writes both lock lines: the table is the file after
  kWrite,  // the process writes any other line: the table is the file after
  kEnd,    // the process ends
};

struct Step {
  int process;
  Action action;
  const char* table;  // the file after the step
};

// The moments, "slug@step" each, in the order the referee found them.
struct Dinner {
  LockReferee lock;
  EndingReferee ending;
  SeatReferee seats;
  std::vector<SeatPair> eating;
  std::vector<int> seatOf = std::vector<int>(5, kNewcomer);
  std::string moments;

  void note(MomentKind kind, size_t step) {
    moments +=
        std::string(moments.empty() ? "" : " ") + momentSlug(kind) + "@" + std::to_string(step);
  }

  void follow(const Step& step, size_t number, LineTrust trust) {
    const TableFile table = tableOf(step.table);
    if (step.action == kTest)
      noteLockTest(lock, step.process, lockTestOf(table, seatOf[step.process]));
    if (step.action == kLock) {
      const LockWrite write =
          noteLockWrite(lock, step.process, table.blockCS.value, table.actId.value);
      for (const EntryWhileHeld& entry : write.whileHeld) note(entry.kind, number);
      if (!write.sameSeat.empty()) note(kDoubleSeat, number);
      seatOf[step.process] = lockParty(lock, step.process).seat;
    }
    if (step.action == kEnd && noteLockPartyEnded(lock, step.process)) note(kLockLeftHeld, number);
    if (followEnding(ending, table, trust)) note(kEndingOverwritten, number);
    const std::vector<SeatPair> now = neighboursEating(table, trust);
    for (size_t i = 0; i < neighboursBeginningToEat(eating, now).size(); ++i)
      note(kNeighboursEating, number);
    eating = now;
    for (size_t i = 0;
         i < followSeats(seats, table, true, static_cast<int64_t>(number), trust).starving.size();
         ++i)
      note(kStarvation, number);
  }
};

struct DinnerCase {
  const char* what;
  std::vector<Step> steps;
  const char* moments;  // "slug@step ...", steps counted from 1
  LineTrust trust;
};

std::string refereeOf(const DinnerCase& dinnerCase) {
  Dinner dinner;
  for (size_t i = 0; i < dinnerCase.steps.size(); ++i)
    dinner.follow(dinnerCase.steps[i], i + 1, dinnerCase.trust);
  return dinner.moments;
}

// Two seated philosophers, 0 at seat 0 and 1 at seat 1, the lock free.
const char* const kFree = "0 1 2 0,0 0";

TEST(Referee, FindsTheMomentsOfADinner) {
  const DinnerCase cases[] = {
      // ---- A lock entered while held, by kind ----
      {"the test-then-set race: both read the lock free before either sets it",
       {{0, kLock, "1 0 2 0,0 0"},  // seat 0 is 0's own: its first take names it
        {0, kLock, kFree},
        {1, kLock, "1 1 2 0,0 0"},
        {1, kLock, kFree},
        {0, kTest, kFree},
        {1, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 0"}},
       "double-entry@8",
       kTrustReadable},
      {"one after the other is no race: the second waits, then takes the lock released",
       {{0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {1, kTest, "1 0 2 0,0 0"},
        {0, kLock, "0 0 2 0,0 0"},
        {1, kTest, "0 0 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 0"}},
       "",
       kTrustReadable},
      {"only inside, not holding: a lock released after the access is nobody's any more",
       {{0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {0, kLock, "0 0 2 0,0 0"},
        {1, kTest, "0 0 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 0"}},
       "",
       kTrustReadable},
      {"holding after keeping the lock, no longer inside: still in the way of a racer",
       {{1, kTest, kFree},
        {0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {0, kLock, "1 0 2 0,0 0"},  // keeps it for its next access
        {1, kLock, "1 1 2 0,0 0"}},
       "double-entry@5",
       kTrustReadable},
      {"taking the lock again after keeping it is no new entry",
       {{0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {0, kLock, "1 0 2 0,0 0"},
        {0, kTest, "1 0 2 0,0 0"},
        {0, kLock, "1 0 2 0,0 0"}},
       "",
       kTrustReadable},
      {"a lock held by a newcomer keeps nobody out",
       {{1, kTest, "0 1 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 0"},
        {1, kLock, "0 1 2 0,0 0"},
        {0, kTest, "0 1 2 0,0 0"},
        {0, kLock, "1 -1 2 0,0 0"},
        {1, kTest, "1 -1 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 0"}},
       "newcomer-lock@7",
       kTrustReadable},
      {"the emptied table: the file empty, or only the leaver's first line",
       {{0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {1, kTest, "empty"},
        {1, kLock, "1 1 - - -"},
        {2, kTest, "1 - - - -"},
        {2, kLock, "1 -1 - - -"}},
       "emptied-table@4 emptied-table@6 emptied-table@6",
       kTrustReadable},
      {"a leaver waits for nobody: it enters a lock it read held by another seat",
       {{0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {1, kTest, "1 0 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 2"}},
       "entered-while-held@4",
       kTrustReadable},
      {"a lock released under its holder lets the next in, but that is no race of its test",
       {{1, kTest, kFree},
        {2, kTest, kFree},
        {1, kLock, "1 1 2 0,0 0"},
        {2, kLock, "1 0 2 0,0 0"},
        {2, kLock, "0 0 2 0,0 0"},  // 2 releases: 1 still holds, the file says free
        {3, kTest, "0 0 2 0,0 0"},
        {3, kLock, "1 2 2 0,0 0"}},
       "double-entry@4 entered-while-held@7",
       kTrustReadable},
      {"a writer alone (no tests seen) counts every entry past a holder as a double entry",
       {{0, kLock, "1 0 2 0,0 0"}, {1, kLock, "1 1 2 0,0 0"}},
       "double-entry@2",
       kTrustReadable},
      {"an ended holder holds nothing",
       {{0, kTest, kFree},
        {0, kLock, "1 0 2 0,0 0"},
        {0, kEnd, "1 0 2 0,0 0"},
        {1, kTest, "1 0 2 0,0 0"},
        {1, kLock, "1 1 2 0,0 2"}},
       "lock-left-held@3",
       kTrustReadable},
      {"two newcomers take the lock under one seat",
       {{0, kTest, "empty"}, {1, kTest, "empty"}, {0, kLock, "1 0 - - -"}, {1, kLock, "1 0 - - -"}},
       "emptied-table@4 double-seat@4",
       kTrustReadable},

      // ---- Neighbours eating together ----
      {"the last seat and seat 0 are neighbours; each pair once, however long it lasts",
       {{0, kWrite, "0 4 5 2,0,0,0,0 1"},
        {4, kWrite, "0 4 5 2,0,0,0,2 1"},
        {1, kWrite, "0 1 5 2,0,0,0,2 1"},
        {4, kWrite, "0 4 5 2,0,0,0,0 1"},
        {4, kWrite, "0 4 5 2,0,0,0,2 1"}},
       "neighbours-eating@2 neighbours-eating@5",
       kTrustReadable},
      {"seats 0 and 2 of five are no neighbours; of three they are",
       {{0, kWrite, "0 2 5 2,0,2,0,0 1"}, {0, kWrite, "0 2 3 2,0,2 1"}},
       "neighbours-eating@2",
       kTrustReadable},
      {"at a table of two the seats are one pair",
       {{0, kWrite, "0 1 2 2,2 1"}},
       "neighbours-eating@1",
       kTrustReadable},
      {"a torn seat line says eating to the window, not to the events",
       {{0, kWrite, "0 1 2 2,~2 1"}},
       "",
       kTrustWellFormed},
      {"a torn seat line still says eating to a reader of numbers",
       {{0, kWrite, "0 1 2 2,~2 1"}},
       "neighbours-eating@1",
       kTrustReadable},
      {"a count beyond six says nothing as philosophers read it",
       {{0, kWrite, "0 1 7 2,2,0,0,0,0,0 1"}},
       "",
       kTrustWholeTable},
      {"a table without its closed line says nothing as philosophers read it",
       {{0, kWrite, "0 1 2 2,2 -"}},
       "",
       kTrustWholeTable},

      // ---- An ending overwritten ----
      {"an ending overwritten while one philosopher is still counted",
       {{0, kWrite, "0 0 2 0,0 2"}, {1, kWrite, "0 1 1 0 1"}},
       "ending-overwritten@2",
       kTrustReadable},
      {"the last leaver's no dinner ends an ending: the next dinner's first table is no loss",
       {{0, kWrite, "0 0 1 0 2"}, {0, kWrite, "0 0 0 - -1"}, {2, kWrite, "1 0 1 0 0"}},
       "",
       kTrustReadable},
      {"a count of 0 with a running dinner is no dinner going on",
       {{0, kWrite, "0 0 1 0 2"}, {0, kWrite, "0 0 0 - 0"}},
       "",
       kTrustReadable},
      {"no dinner with philosophers still counted is an ending lost too",
       {{0, kWrite, "0 0 2 0,0 2"}, {1, kWrite, "1 1 3 -1,-1,1 -1"}},
       "ending-overwritten@2",
       kTrustWholeTable},
      {"a table between that says nothing keeps the ending",
       {{0, kWrite, "0 0 2 0,0 2"}, {1, kWrite, "0 1 2 0,0 -"}, {1, kWrite, "0 1 2 0,0 0"}},
       "ending-overwritten@3",
       kTrustReadable},

      // ---- Starvation ----
      {"hungry while each neighbour begins two meals: starvation, once for the hunger",
       {{1, kWrite, "0 1 3 0,1,0 1"},
        {0, kWrite, "0 0 3 2,1,0 1"},
        {0, kWrite, "0 0 3 0,1,2 1"},
        {0, kWrite, "0 0 3 2,1,0 1"},
        {2, kWrite, "0 2 3 0,1,2 1"},
        {0, kWrite, "0 0 3 2,1,0 1"},
        {2, kWrite, "0 2 3 0,1,2 1"}},
       "starvation@5",
       kTrustReadable},
      {"one neighbour eating four times starves nobody while the other never eats",
       {{1, kWrite, "0 1 4 0,1,0,0 1"},
        {0, kWrite, "0 0 4 2,1,0,0 1"},
        {0, kWrite, "0 0 4 0,1,0,0 1"},
        {0, kWrite, "0 0 4 2,1,0,0 1"},
        {0, kWrite, "0 0 4 0,1,0,0 1"},
        {0, kWrite, "0 0 4 2,1,0,0 1"}},
       "",
       kTrustReadable},
      {"at a table of two the one neighbour's two meals are enough; a new hunger counts again",
       {{1, kWrite, "0 1 2 0,1 1"},
        {0, kWrite, "0 0 2 2,1 1"},
        {0, kWrite, "0 0 2 0,1 1"},
        {0, kWrite, "0 0 2 2,1 1"},
        {1, kWrite, "0 1 2 0,2 1"},
        {1, kWrite, "0 1 2 0,1 1"},
        {0, kWrite, "0 0 2 2,1 1"},
        {0, kWrite, "0 0 2 0,1 1"},
        {0, kWrite, "0 0 2 2,1 1"}},
       "starvation@4 starvation@9",
       kTrustReadable},
  };
  for (const DinnerCase& dinnerCase : cases)
    EXPECT_EQ(refereeOf(dinnerCase), dinnerCase.moments) << dinnerCase.what;
}

// What a lock test read, as the tester's own code decides it.
TEST(Referee, TellsWhatALockTestRead) {
  struct TestCase {
    const char* table;
    int tester;
    LockTest test;
  } const cases[] = {
      {"0 1 2 0,0 0", 0, kTestedFree},
      {"1 1 2 0,0 0", 0, kTestedHeld},
      {"1 0 2 0,0 0", 0, kTestedOwnSeat},
      {"1 -1 2 0,0 0", 0, kTestedNewcomer},
      {"1 -1 2 0,0 0", kNewcomer, kTestedNewcomer},
      {"empty", 0, kTestedEmpty},
      {"1 - - - -", 0, kTestedEmpty},
      {"? 1 2 0,0 0", 0, kTestedEmpty},
  };
  for (const TestCase& c : cases)
    EXPECT_EQ(lockTestOf(tableOf(c.table), c.tester), c.test) << c.table << " by " << c.tester;
}

// A lock is stale only when both the file and the lock lines have stood for long enough.
TEST(Referee, CallsALockStaleOnlyWhenNothingMoved) {
  const TableFile held = tableOf("1 0 2 0,0 0");
  EXPECT_TRUE(lockLooksStale(held, kStaleLockMillis + 1, kStaleLockMillis + 1));
  EXPECT_FALSE(lockLooksStale(held, kStaleLockMillis + 1, kStaleLockMillis));
  EXPECT_FALSE(lockLooksStale(held, kStaleLockMillis, kStaleLockMillis + 1));
  EXPECT_FALSE(lockLooksStale(tableOf(kFree), kStaleLockMillis + 1, kStaleLockMillis + 1));
  EXPECT_TRUE(lockLinesDiffer(held, tableOf("1 1 2 0,0 0")));
  EXPECT_FALSE(lockLinesDiffer(held, tableOf("1 0 2 2,0 0")));
}

// Only a lock held in a seat's name keeps the others out.
TEST(Referee, TellsWhoseLockKeepsTheOthersOut) {
  int32_t holder = kNewcomer;
  EXPECT_TRUE(lockHeldBySeat(tableOf("1 0 2 0,0 0"), &holder));
  EXPECT_EQ(holder, 0);
  for (const char* nobody : {"1 -1 2 0,0 0", "0 1 2 0,0 0", "1 ? 2 0,0 0", "empty"})
    EXPECT_FALSE(lockHeldBySeat(tableOf(nobody), &holder)) << nobody;
}

// Every moment has its own word, and the word names it back.
TEST(Referee, NamesEveryMomentByAWordOfItsOwn) {
  for (int k = 0; k < kMomentKinds; ++k) {
    MomentKind named = kMomentKinds;
    ASSERT_TRUE(momentOfSlug(momentSlug(static_cast<MomentKind>(k)), &named)) << k;
    EXPECT_EQ(named, k);
  }
  MomentKind named = kDoubleEntry;
  EXPECT_FALSE(momentOfSlug("double entry", &named));
}

}  // namespace
