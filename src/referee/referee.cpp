// The referee's rules, each written once. See referee.h for the moments and what they mean.
#include "referee/referee.h"

#include <cstring>

namespace {

// Indexed by MomentKind, so the order must follow the enumeration; momentOfSlug turns an index
// back into a kind.
const char* const kMomentSlugs[kMomentKinds] = {
    "double-entry",  "neighbours-eating",  "ending-overwritten", "double-seat",
    "withdrawn",     "hidden-hunger",      "lock-left-held",     "newcomer-lock",
    "emptied-table", "entered-while-held", "starvation"};

// The count of seats the philosophers go round by, when the observer believes it.
bool believedCount(const TableFile& table, LineTrust trust, int32_t* count) {
  return believe(table.philNr, trust, count);
}

// False both when the line holds another value and when it is not believed, so a doubtful line
// never counts as eating.
bool says(const TableLine& line, LineTrust trust, int32_t value) {
  int32_t found = 0;
  return believe(line, trust, &found) && found == value;
}

}  // namespace

// ---- Trusting lines ----

bool believe(const TableLine& line, LineTrust trust, int32_t* value) {
  // Only kTrustWellFormed asks for more than a readable line. The value is left untouched when the
  // line is not believed.
  const bool believed = trust == kTrustWellFormed ? line.wellFormed : line.readable;
  if (believed) *value = line.value;
  return believed;
}

bool tableSpeaks(const TableFile& table, LineTrust trust) {
  if (trust != kTrustWholeTable) return true;
  const TableLine& count = table.philNr;
  // The range check bounds the loop below. With a count of 5 and 4 seat lines, the loop fails at
  // seat 4; a count of 0 needs only the closed line.
  if (!count.readable || count.value < 0 || count.value > kMaxSeats + 1) return false;
  for (int seat = 0; seat < count.value; ++seat)
    if (seat >= table.seatLines || !table.phHung[seat].readable) return false;
  return table.closed.readable;
}

// ---- Moments ----

const char* momentSlug(MomentKind kind) {
  // An unknown kind gets a word that is not in the table, so momentOfSlug does not read it back.
  return kind >= 0 && kind < kMomentKinds ? kMomentSlugs[kind] : "moment";
}

bool momentOfSlug(const char* slug, MomentKind* kind) {
  for (int k = 0; k < kMomentKinds; ++k) {
    if (strcmp(slug, kMomentSlugs[k]) == 0) {
      *kind = static_cast<MomentKind>(k);
      return true;
    }
  }
  return false;
}

// These are the kinds entryKind can return; a new one there belongs here too.
bool isLockEntryKind(MomentKind kind) {
  return kind == kDoubleEntry || kind == kNewcomerLock || kind == kEmptiedTable ||
         kind == kEnteredWhileHeld;
}

// ---- Neighbours eating together ----

std::vector<SeatPair> neighboursEating(const TableFile& table, LineTrust trust) {
  std::vector<SeatPair> pairs;
  int32_t count = 0;
  if (!tableSpeaks(table, trust) || !believedCount(table, trust, &count)) return pairs;
  for (int seat = 0; seat < neighbourPairs(count) && seat < table.seatLines; ++seat) {
    const int right = neighboursOf(seat, count).right;
    if (right >= table.seatLines) continue;
    if (!says(table.phHung[seat], trust, kEating) || !says(table.phHung[right], trust, kEating))
      continue;
    // The smaller seat goes first, so seat 4 with seat 0 on its right becomes 0, 4.
    // neighboursBeginningToEat compares the fields one to one and relies on this order.
    pairs.push_back(SeatPair{seat < right ? seat : right, seat < right ? right : seat});
  }
  return pairs;
}

bool aNeighbourEats(const TableFile& table, int seat, LineTrust trust) {
  int32_t count = 0;
  if (seat < 0 || !tableSpeaks(table, trust) || !believedCount(table, trust, &count) || count < 2)
    return false;
  const Neighbours neighbours = neighboursOf(seat, count);
  for (int neighbour : {neighbours.left, neighbours.right})
    if (neighbour < table.seatLines && says(table.phHung[neighbour], trust, kEating)) return true;
  return false;
}

// Pairs in after that before lacks, in after's order. A pair that stops and starts again is
// reported again if a table between the two showed the stop.
std::vector<SeatPair> neighboursBeginningToEat(const std::vector<SeatPair>& before,
                                               const std::vector<SeatPair>& after) {
  std::vector<SeatPair> begun;
  for (const SeatPair& pair : after) {
    bool seen = false;
    for (const SeatPair& old : before)
      seen = seen || (old.left == pair.left && old.right == pair.right);
    if (!seen) begun.push_back(pair);
  }
  return begun;
}

// ---- An ending overwritten ----

bool followEnding(EndingReferee& referee, const TableFile& table, LineTrust trust) {
  int32_t closed = 0;
  int32_t count = 0;
  if (!tableSpeaks(table, trust) || !believe(table.closed, trust, &closed)) return false;
  // Seeing the ending arms the referee; a later lower value disarms it and is reported once.
  // Ending, open, open with 5 seats gives false, true, false.
  if (closed == kEnding) {
    referee.ending = true;
    return false;
  }
  const bool belowEnding = closed == kNoDinner || closed == kOpen || closed == kClosedToNewcomers;
  // A count that is not believed returns before the flag is cleared, so a later table can still
  // report the overwriting.
  if (!belowEnding || !referee.ending || !believedCount(table, trust, &count)) return false;
  referee.ending = false;
  return count >= 1;
}

// Arms the referee without a table, so followEnding reports a lower value even if no table it was
// given showed the ending.
void noteEndingWritten(EndingReferee& referee) {
  referee.ending = true;
}

// ---- The lock ----

LockTest lockTestOf(const TableFile& table, int testerSeat) {
  // The order matters: actId counts only once the lock reads as held, and the newcomer's mark is
  // tested before the seats are compared.
  if (!table.blockCS.readable) return kTestedEmpty;
  if (table.blockCS.value != kLocked) return kTestedFree;
  if (!table.actId.readable) return kTestedEmpty;
  if (table.actId.value == kNewcomer) return kTestedNewcomer;
  return table.actId.value == testerSeat ? kTestedOwnSeat : kTestedHeld;
}

// Looks without growing the list: a negative or unseen process gives a default party.
LockParty lockParty(const LockReferee& referee, int process) {
  const size_t at = static_cast<size_t>(process);
  return process >= 0 && at < referee.parties.size() ? referee.parties[at] : LockParty();
}

namespace {

LockParty& partyOf(LockReferee& referee, int process) {
  const size_t at = static_cast<size_t>(process);
  // Growing may move the parties, so a reference taken earlier survives only a call for a process
  // already listed. process must not be negative.
  if (at >= referee.parties.size()) referee.parties.resize(at + 1);
  return referee.parties[at];
}

// Why the lock let the taker in past a holder: what the taker's test read, and for a free lock
// whether the holder set it only after that test.
MomentKind entryKind(const LockParty& taker, const LockParty& holder) {
  switch (taker.lastTest) {
    case kTestedFree:
      // Tested at event 4 and holder in at 6: both saw a free lock, a double entry. Holder in at
      // 3: the lock read free although it was held.
      return holder.tookAt > taker.testedAt ? kDoubleEntry : kEnteredWhileHeld;
    case kTestedNewcomer:
      return kNewcomerLock;
    case kTestedEmpty:
      return kEmptiedTable;
    case kTestedNothing:
      return kDoubleEntry;  // an observer of writes alone cannot tell the kinds apart
    case kTestedOwnSeat:
    case kTestedHeld:
      break;
  }
  // The taker's own test said the lock was held, by its seat or another, and it went in all the
  // same.
  return kEnteredWhileHeld;
}

void takeLock(LockReferee& referee, int process, int32_t actId, LockWrite* write) {
  LockParty& taker = partyOf(referee, process);
  // A party that kept the lock from its last access is not entering anew, so no holders are listed
  // and tookAt keeps the time of the first entry.
  if (!taker.holds) {
    write->entered = true;
    for (size_t other = 0; other < referee.parties.size(); ++other) {
      const LockParty& holder = referee.parties[other];
      if (static_cast<int>(other) != process && holder.holds && !holder.ended)
        write->whileHeld.push_back(
            EntryWhileHeld{static_cast<int>(other), entryKind(taker, holder)});
    }
    taker.tookAt = referee.events;
  }
  taker.inside = true;
  taker.holds = true;
  // A negative actId claims no seat, and claiming the same seat again reports nothing.
  if (actId < 0 || actId == taker.seat) return;
  taker.seat = actId;
  write->seatTaken = true;
  for (size_t other = 0; other < referee.parties.size(); ++other) {
    const LockParty& sitter = referee.parties[other];
    if (static_cast<int>(other) != process && !sitter.ended && sitter.seat == actId)
      write->sameSeat.push_back(static_cast<int>(other));
  }
}

}  // namespace

void noteLockTest(LockReferee& referee, int process, LockTest test) {
  // Tests and writes advance one shared counter, which lets entryKind compare testedAt with
  // tookAt.
  referee.events += 1;
  LockParty& tester = partyOf(referee, process);
  tester.lastTest = test;
  tester.testedAt = referee.events;
}

// blockCS 1 from outside takes the lock (a new entry unless it was kept from the access
// before); any other write of the lock lines ends the time inside: 1 keeps the lock, 0 releases.
LockWrite noteLockWrite(LockReferee& referee, int process, int32_t blockCS, int32_t actId) {
  referee.events += 1;
  LockWrite write;
  LockParty& writer = partyOf(referee, process);
  // Writing 1, 1, 1, 0 goes: taken and entered; kept, now outside; taken but not entered, since it
  // still holds; released.
  if (blockCS == kLocked && !writer.inside) {
    write.taken = true;
    takeLock(referee, process, actId, &write);
    return write;
  }
  writer.inside = false;
  writer.holds = blockCS == kLocked;
  return write;
}

// Returns whether the party ended holding the lock. Its seat stays recorded, but ended makes
// takeLock pass it over both as a holder and as a sitter.
bool noteLockPartyEnded(LockReferee& referee, int process) {
  LockParty& party = partyOf(referee, process);
  const bool held = party.holds;
  party.holds = false;
  party.inside = false;
  party.ended = true;
  return held;
}

// ---- A stale lock ----

bool lockLooksStale(const TableFile& table, int64_t fileQuietMillis, int64_t lockStoodMillis) {
  const bool held = table.blockCS.readable && table.blockCS.value == kLocked;
  // Both times must be over the limit: a long-held lock in a file still being written is not
  // stale, nor is one exactly at the limit.
  return held && fileQuietMillis > kStaleLockMillis && lockStoodMillis > kStaleLockMillis;
}

// A negative actId names no seat, so the lock then counts as not held by one and holder is left
// untouched.
bool lockHeldBySeat(const TableFile& table, int32_t* holder) {
  const bool held = table.blockCS.readable && table.blockCS.value == kLocked &&
                    table.actId.readable && table.actId.value >= 0;
  if (held) *holder = table.actId.value;
  return held;
}

bool lockLinesDiffer(const TableFile& before, const TableFile& after) {
  const auto differ = [](const TableLine& a, const TableLine& b) {
    // A line that becomes unreadable counts as a change even if its stored value stays the same.
    return a.readable != b.readable || a.value != b.value;
  };
  return differ(before.blockCS, after.blockCS) || differ(before.actId, after.actId);
}

// ---- Meals, hunger and starvation ----

int seatStatusOf(const TableFile& table, bool present, int seat, LineTrust trust) {
  // Nobody and unknown must stay apart: followSeats lets kNoPhilosopher end a hunger but skips
  // kUnknownStatus.
  if (!present) return kNoPhilosopher;
  int32_t count = 0;
  if (!tableSpeaks(table, trust) || !believedCount(table, trust, &count)) return kUnknownStatus;
  if (seat >= table.seatLines) return kNoPhilosopher;
  int32_t status = 0;
  return believe(table.phHung[seat], trust, &status) ? status : kUnknownStatus;
}

namespace {

// Each neighbour has begun two meals since the seat grew hungry.
bool neighboursAteTwice(const SeatReferee& referee, int seat, int32_t count) {
  const Neighbours neighbours = neighboursOf(seat, count);
  for (int neighbour : {neighbours.left, neighbours.right}) {
    // A seat that is its own neighbour, or whose neighbour has no record, cannot be found
    // starving.
    if (neighbour < 0 || neighbour >= kMostSeatLines || neighbour == seat) return false;
    const SeatRecord& beside = referee.seat[neighbour];
    // With 3 meals noted when the hunger began, the neighbour must have reached 5; at 4 it has
    // begun only one since.
    if (beside.meals - referee.seat[seat].mealsBeside[neighbour] < 2) return false;
  }
  return true;
}

void beginHunger(SeatReferee& referee, int seat, int64_t now) {
  SeatRecord& record = referee.seat[seat];
  record.hungrySince = now;
  record.starving = false;
  // All seats are noted, not just the neighbours, because the count read later decides who the
  // neighbours are.
  for (int other = 0; other < kMostSeatLines; ++other)
    record.mealsBeside[other] = referee.seat[other].meals;
}

void endHunger(SeatRecord& record, int64_t now) {
  const int64_t hunger = now - record.hungrySince;
  if (hunger > record.longestHunger) record.longestHunger = hunger;
  // -1 marks a seat that is not hungry, so times given as now must not be negative.
  record.hungrySince = -1;
  record.starving = false;
}

}  // namespace

SeatChanges followSeats(SeatReferee& referee, const TableFile& table, bool present, int64_t now,
                        LineTrust trust) {
  SeatChanges changes;
  for (int seat = 0; seat < kMostSeatLines; ++seat) {
    SeatRecord& record = referee.seat[seat];
    const int status = seatStatusOf(table, present, seat, trust);
    // An unknown status leaves the record as it was: eating, unknown, eating is one meal, and a
    // hunger runs on through the gap.
    if (status == kUnknownStatus) continue;
    if (status == kEating && record.lastStatus != kEating) {
      record.meals += 1;
      changes.mealsBegun.push_back(seat);
    }
    if (status == kHungry && record.lastStatus != kHungry) beginHunger(referee, seat, now);
    if (status != kHungry && record.hungrySince >= 0) endHunger(record, now);
    record.lastStatus = status;
  }
  int32_t count = 0;
  if (!present || !believedCount(table, trust, &count)) return changes;
  // A second pass, so that the meals this table shows are counted for all seats before starvation
  // is judged. The starving flag keeps one hunger from being reported twice.
  for (int seat = 0; seat < kMostSeatLines; ++seat) {
    SeatRecord& record = referee.seat[seat];
    if (record.hungrySince < 0 || record.starving || !neighboursAteTwice(referee, seat, count))
      continue;
    record.starving = true;
    changes.starving.push_back(seat);
  }
  return changes;
}

int64_t currentHunger(const SeatRecord& seat, int64_t now) {
  return seat.hungrySince >= 0 ? now - seat.hungrySince : 0;
}

// Includes a hunger still going on: 700 so far against a record of 500 gives 700, and the record
// itself is not changed.
int64_t longestHunger(const SeatRecord& seat, int64_t now) {
  const int64_t current = currentHunger(seat, now);
  return current > seat.longestHunger ? current : seat.longestHunger;
}
