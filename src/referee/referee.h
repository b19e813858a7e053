// The referee: what a sequence of tables shows. Every tool that follows a dinner (the watch, the
// stress run's summary, the lab) feeds it the tables it saw, one after the other, and asks it
// what they show; none of them restates a rule of the table.
//
//   neighbours eating together   two neighbouring seats both say eating
//   an ending overwritten        the table said ending, then not, with philosophers counted
//   a lock entered while held    a philosopher takes the lock while another holds it, by kind:
//     double-entry                 the test-then-set race: it read the lock free, and the other
//                                  set it after that read
//     newcomer-lock                it read the lock held by a newcomer, which keeps nobody out
//     emptied-table                it read a table without its lock lines (emptied or just
//                                  begun anew), which holds nobody out either
//     entered-while-held           any other way in: a leaver, which waits for nobody; its own
//                                  seat's lock held by another at that seat; a lock released
//                                  under its holder by someone else
//   a double seat                two live philosophers take the lock under one seat
//   withdrawn, hidden hunger     a philosopher writes its own seat line back to a lower status
//                                within one access; back to thinking, it hides its hunger
//   a lock left held             a philosopher ends while it holds the lock
//   a stale lock                 held, and neither it nor the file changed for kStaleLockMillis
//   meals, hunger, starvation    a seat line turning to eating begins a meal; hungry, a hunger;
//                                a seat hungry while each neighbour has begun two meals since,
//                                once per hunger, starves
//
// The observers trust a line differently (LineTrust), and that is all they differ in.
#pragma once

#include <cstdint>
#include <vector>

#include "table/table_file.h"
#include "table/table_values.h"

// The seat, and the lock holder, of a philosopher that has no seat yet.
constexpr int kNewcomer = -1;

// A lock held and untouched this long, the file unwritten as long, has lost its holder.
constexpr int kStaleLockMillis = 5000;

// ---- What the philosophers' windows say ----
// The texts a tool recognises in a philosopher's window, as the programs write them.
constexpr const char* kSeatText = "Ich habe den Index ";    // "Ich habe den Index %d!"
constexpr const char* kThinkingText = "ICH DENKE NACH!";    // the thinking box
constexpr const char* kEatingText = "ICH ESSE!";            // the eating box
constexpr const char* kGivesWayText = "nachdenken";         // "Ich will nicht mehr nachdenken!"
constexpr const char* kCouldEatText = "koennte";            // "Ich koennte doch essen!..."
constexpr const char* kDinnerEndedText = "Diner beendet!";  // the leaver's goodbye
constexpr const char* kRefusedText = "Diner-Runde geschlossen!";        // a newcomer turned away
constexpr const char* kAloneText = "Philosophen dinieren nie allein!";  // the last leaver
constexpr const char* kNonAtomicText = "(nicht-atomare Zone...)";  // the atomised write withdraws
constexpr const char* kBoxEndText = "\u255D";  // the last corner of a phase's box (UTF-8 frame)

// ---- Trusting lines ----

// How far an observer believes a line it read.
enum LineTrust {
  // A line that begins with a number says that number: the lab, which sees every line written
  // whole, and the watch's window, which shows whatever it read.
  kTrustReadable,
  // Only a line exactly as a philosopher writes it: the watch's events and counters, for which a
  // file read while it is rewritten (a torn line) shows nothing.
  kTrustWellFormed,
  // The table only as a philosopher reads it: a count of 0 to 6 and every seat line and the
  // dinner state readable, or the table says nothing at all (the stress run's states).
  kTrustWholeTable,
};

// The line's value when the observer believes it; false when not.
bool believe(const TableLine& line, LineTrust trust, int32_t* value);

// False when the table says nothing to an observer of this trust.
bool tableSpeaks(const TableFile& table, LineTrust trust);

// ---- Moments ----

enum MomentKind {
  kDoubleEntry,
  kNeighboursEating,
  kEndingOverwritten,
  kDoubleSeat,
  kWithdrawn,
  kHiddenHunger,
  kLockLeftHeld,
  kNewcomerLock,
  kEmptiedTable,
  kEnteredWhileHeld,
  kStarvation,
  kMomentKinds
};

// A moment's word: "double-entry", "neighbours-eating", ...
const char* momentSlug(MomentKind kind);

// The moment a word names; false for any other word.
bool momentOfSlug(const char* slug, MomentKind* kind);

// True for the kinds of a lock entered while held.
bool isLockEntryKind(MomentKind kind);

// ---- Neighbours eating together ----

struct SeatPair {
  int left;   // the lower seat
  int right;  // the higher
};

// Neighbouring seats that both say eating, by the table's count, among the seat lines decoded;
// each pair once, in the order of its first seat round the table.
std::vector<SeatPair> neighboursEating(const TableFile& table, LineTrust trust);

// True when a neighbour of the seat, by the table's count, says eating: its forks are not free.
bool aNeighbourEats(const TableFile& table, int seat, LineTrust trust);

// The pairs of after that before did not show: neighbours that began to eat together.
std::vector<SeatPair> neighboursBeginningToEat(const std::vector<SeatPair>& before,
                                               const std::vector<SeatPair>& after);

// ---- An ending overwritten ----

struct EndingReferee {
  bool ending = false;  // the table said ending, and nothing has undone it since
};

// Follows the dinner state through one table: true when the table says the dinner is not ending
// (no dinner, open or closed to newcomers) with philosophers still counted where it said
// ending: a writer put its old value back. The last leaver's count of 0 ends an ending as it
// should; a table that says nothing (its count or dinner state not believed) changes nothing.
bool followEnding(EndingReferee& referee, const TableFile& table, LineTrust trust);

// The ending was written although no table seen showed it (a leaver's window said so).
void noteEndingWritten(EndingReferee& referee);

// ---- The lock ----

// What a philosopher's test of the lock read.
enum LockTest {
  kTestedNothing,   // no test seen (an observer of writes only)
  kTestedFree,      // blockCS 0
  kTestedEmpty,     // a table without its lock lines: empty, or only the first line
  kTestedNewcomer,  // held by a newcomer
  kTestedOwnSeat,   // held under the tester's own seat
  kTestedHeld,      // held by another seat
};

// What a test of the lock lines read, from the bytes at the start of the file.
LockTest lockTestOf(const TableFile& table, int testerSeat);

struct LockParty {
  bool inside = false;   // between taking the lock and its next write of the lock lines
  bool holds = false;    // took the lock and has not released it
  bool ended = false;    // the process has ended
  int seat = kNewcomer;  // the seat its lock writes name
  LockTest lastTest = kTestedNothing;  // what its latest test read
  long testedAt = -1;                  // the event number of that test
  long tookAt = -1;                    // of its latest take
};

struct LockReferee {
  std::vector<LockParty> parties;  // by process number, grown as they appear
  long events = 0;                 // tests and writes so far
};

// One holder that a take of the lock went past, and the kind of that entry.
struct EntryWhileHeld {
  int holder;
  MomentKind kind;
};

struct LockWrite {
  bool taken = false;      // blockCS 1 from outside: the lock taken, newly or after keeping it
  bool entered = false;    // a new entry into the lock (not a take after keeping it)
  bool seatTaken = false;  // the write named a seat this philosopher did not have before
  std::vector<EntryWhileHeld> whileHeld;  // every live holder it went past, in process order
  std::vector<int> sameSeat;              // live philosophers already at that new seat
};

// A process tested the lock.
void noteLockTest(LockReferee& referee, int process, LockTest test);

// A process wrote both lock lines (blockCS, actId): taking, keeping or releasing the lock.
LockWrite noteLockWrite(LockReferee& referee, int process, int32_t blockCS, int32_t actId);

// A process ended: true when it held the lock then.
bool noteLockPartyEnded(LockReferee& referee, int process);

// What the referee knows of a process's part in the lock (all false before its first call).
LockParty lockParty(const LockReferee& referee, int process);

// ---- A seat line withdrawn ----

// A process's own seat line within one access: the value it wrote last since it took the lock.
constexpr int32_t kNothingWritten = INT32_MIN;

// The status written earlier in the access and now: a lower one withdraws the earlier.
inline bool withdraws(int32_t earlier, int32_t now) {
  return earlier != kNothingWritten && now < earlier;
}
// Withdrawn to thinking, a hungry philosopher's seat line no longer says it waits.
inline bool hidesHunger(int32_t earlier, int32_t now) {
  return withdraws(earlier, now) && now == kThinking;
}

// ---- A stale lock ----

// Held, the file unwritten for fileQuietMillis and the lock lines unchanged for lockStoodMillis.
bool lockLooksStale(const TableFile& table, int64_t fileQuietMillis, int64_t lockStoodMillis);

// True when the lock is held in the name of a seat, which keeps everyone else out (a newcomer's
// lock keeps nobody out); *holder is that seat.
bool lockHeldBySeat(const TableFile& table, int32_t* holder);

// True when the lock lines of after say something other than those of before.
bool lockLinesDiffer(const TableFile& before, const TableFile& after);

// ---- Meals, hunger and starvation ----

constexpr int kUnknownStatus = -99;  // a seat status not yet seen, or not believed now

struct SeatRecord {
  int lastStatus = kUnknownStatus;       // the status last believed
  int meals = 0;                         // times it was seen to begin eating
  int64_t hungrySince = -1;              // when it was seen to grow hungry, -1 when not hungry
  int64_t longestHunger = 0;             // the longest hunger that has ended
  int mealsBeside[kMostSeatLines] = {};  // every seat's meals when this hunger began
  bool starving = false;                 // this hunger has been called starvation
};

struct SeatReferee {
  SeatRecord seat[kMostSeatLines];  // by seat index
};

// The status the table shows for a seat, kUnknownStatus when the line is not believed.
int seatStatusOf(const TableFile& table, bool present, int seat, LineTrust trust);

// What one table, seen at time now, brought to the seats.
struct SeatChanges {
  std::vector<int> mealsBegun;  // seats that began a meal
  std::vector<int> starving;    // seats whose hunger became starvation
};

SeatChanges followSeats(SeatReferee& referee, const TableFile& table, bool present, int64_t now,
                        LineTrust trust);

// The hunger going on at now, and the longest seen with it.
int64_t currentHunger(const SeatRecord& seat, int64_t now);
int64_t longestHunger(const SeatRecord& seat, int64_t now);
