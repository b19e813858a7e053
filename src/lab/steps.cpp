// The meaning of the gate's stops: a step in the table's words, the moments that matter, the
// loops a philosopher is parked in, and the trace.
//
// The lab follows the lock from outside, by what each philosopher writes over the lock lines:
//   writes blockCS 1 while outside its access   takes the lock (inside; holds it)
//   writes blockCS 1 while inside               keeps it for the next access (holds it)
//   writes blockCS 0                            releases it
// "Inside" is from the take to the next write of the lock lines; a read at the start of the
// file is the lock test outside, the table read inside.
//
// Trace lines, one per line, fields of a step separated by " | ":
//   12 p1 s1 write takes-lock 1:1,1 | 1 1 2 0,1 0 | writes blockCS 1, actId 1: takes the lock
//   ! 12 double-entry: p1 takes the lock while p0 holds it
//   - p0 waits for the lock held by seat 1
#include "lab/steps.h"

#include <sys/wait.h>

#include <cctype>
#include <csignal>
#include <cstring>

#include "lab/trace_words.h"
#include "screen/screen_model.h"
#include "table/table_lines.h"

namespace {

constexpr size_t kRememberedCalls = 32;  // two rounds of the longest loop looked for
constexpr int kLongestLoop = 16;         // calls in one round of a loop

std::string philosopherName(const Philosopher& philosopher) {
  return "p" + std::to_string(philosopher.number);
}

const char* statusWord(int32_t status) {
  switch (status) {
    case kNoPhilosopher:
      return "empty";
    case kThinking:
      return "thinking";
    case kHungry:
      return "hungry";
    case kEating:
      return "eating";
    default:
      return "unknown";
  }
}

const char* closedWord(int32_t closed) {
  switch (closed) {
    case kNoDinner:
      return "no dinner";
    case kOpen:
      return "open";
    case kClosedToNewcomers:
      return "closes the table to newcomers";
    case kEnding:
      return "ends the dinner";
    default:
      return "unknown";
  }
}

std::string lockHolderWords(int32_t actId) {
  return actId < 0 ? "a newcomer" : "seat " + std::to_string(actId);
}

void countMoment(Lab& lab, MomentKind kind, const std::string& words) {
  lab.moments.count[kind] += 1;
  if (lab.moments.firstStep[kind] == 0) lab.moments.firstStep[kind] = lab.steps;
  const std::string line = "! " + std::to_string(lab.steps) + " " + momentSlug(kind) + ": " + words;
  lab.recentMoments.push_back(line);  // traced behind the step that brought it
}

void traceRecentMoments(Lab& lab) {
  for (const std::string& line : lab.recentMoments) traceLine(lab, line);
}

// ---- The lock as the referee follows it ----

bool isInside(const Lab& lab, const Philosopher& philosopher) {
  return lockParty(lab.lock, philosopher.number).inside;
}

bool holdsLock(const Lab& lab, const Philosopher& philosopher) {
  return lockParty(lab.lock, philosopher.number).holds;
}

// A read at the start of the file from outside the lock is its test.
bool isLockTest(const Lab& lab, const Philosopher& philosopher, int64_t result) {
  return philosopher.call == kReadCall && result >= 0 && philosopher.position == 0 &&
         !isInside(lab, philosopher);
}

// ---- Lines of a call ----

struct LineSpan {
  int first = 0;  // 0-based
  int count = 0;  // whole lines
};

LineSpan spanOf(int64_t position, int64_t bytes) {
  LineSpan span;
  if (bytes <= 0 || position < 0) return span;
  span.first = static_cast<int>(position / kLineBytes);
  span.count = static_cast<int>((position + bytes) / kLineBytes) - span.first;
  return span;
}

bool covers(const LineSpan& span, int line) {
  return line >= span.first && line < span.first + span.count;
}

// ---- Words ----

std::string readWords(const Lab& lab, const Philosopher& philosopher, const TableFile& table,
                      int64_t result) {
  if (philosopher.position != 0)
    return "reads on from line " + std::to_string(philosopher.position / kLineBytes + 1);
  if (isInside(lab, philosopher)) return "reads the table";
  if (result == 0) return "reads the lock lines: the file is empty";
  if (lineValue(table, 0, kLockFree) != kLocked) return "reads the lock lines: free";
  if (wholeLines(table) < 2) return "reads the lock lines: no holder line yet";
  const int32_t holder = lineValue(table, 1, -1);
  if (holder >= 0 && holder == philosopher.seat)
    return "reads the lock lines: held by its own seat";
  return "reads the lock lines: held by " + lockHolderWords(holder);
}

std::string seatLineWords(const Philosopher& philosopher, int seat, int32_t value, bool alone) {
  const std::string name =
      seat == philosopher.seat ? std::string("its seat line") : "seat line " + std::to_string(seat);
  if (alone) return name + ": " + std::to_string(value) + ", " + statusWord(value);
  return name + " " + std::to_string(value) + " (" + statusWord(value) + ")";
}

// A lock kept under another seat's index (its record took the holder line of the table it read
// inside the lock): said at the index, for it holds the lock under a name that is not its own. A
// take from outside names the taker's own index, by which a newcomer's seat becomes known.
std::string foreignHolderWords(const Lab& lab, const Philosopher& philosopher,
                               const TableFile& after, int32_t actId) {
  if (!isInside(lab, philosopher) || lineValue(after, 0, kLockFree) != kLocked ||
      actId == philosopher.seat || actId < 0)
    return "";
  return " (seat " + std::to_string(actId) + "'s index, not its own)";
}

std::string lockWriteMeaning(const Lab& lab, const Philosopher& philosopher, int32_t blockCS) {
  if (blockCS == kLockFree) return "releases the lock";
  return isInside(lab, philosopher) ? "keeps the lock" : "takes the lock";
}

std::string writeWords(const Lab& lab, const Philosopher& philosopher, const TableFile& after,
                       const LineSpan& span) {
  if (span.count == 0) return "writes nothing";
  std::string parts;
  std::string meaning;
  const bool alone = span.count == 1;
  for (int line = span.first; line < span.first + span.count; ++line) {
    int seat = -1;
    const int32_t value = lineValue(after, line, 0);
    std::string part;
    switch (lineRole(after, line, &seat)) {
      case kBlockRole:
        part = "blockCS " + std::to_string(value);
        break;
      case kActIdRole:
        part =
            "actId " + std::to_string(value) + foreignHolderWords(lab, philosopher, after, value);
        break;
      case kCountRole:
        part = "philNr " + std::to_string(value);
        break;
      case kSeatRole:
        part = seatLineWords(philosopher, seat, value, alone);
        break;
      case kClosedRole:
        part = "closed " + std::to_string(value);
        if (alone) meaning = closedWord(value);
        break;
      case kBeyondRole:
        part = "line " + std::to_string(line + 1) + " " + std::to_string(value);
        break;
    }
    parts += (parts.empty() ? "" : ", ") + part;
  }
  if (span.first == 0 && span.count == 2)
    meaning = lockWriteMeaning(lab, philosopher, lineValue(after, 0, 0));
  if (span.first == 0 && span.count == 1) meaning = "the new table starts locked";
  return "writes " + parts + (meaning.empty() ? "" : ": " + meaning);
}

// ---- What a step did, as the trace's word says it ----

LockSeen seenOf(LockTest test) {
  switch (test) {
    case kTestedFree:
      return kSeenFree;
    case kTestedEmpty:
      return kSeenEmpty;
    case kTestedNewcomer:
      return kSeenNewcomer;
    case kTestedOwnSeat:
      return kSeenOwn;
    case kTestedNothing:
    case kTestedHeld:
      break;
  }
  return kSeenHeld;
}

// A write by the lines it covered: the lock lines (alone at the start of a new table, both to
// take, keep or release the lock, or more of the table with them), the count, a seat, the
// dinner state.
StepMeaning writeMeaning(const Lab& lab, const Philosopher& philosopher, const TableFile& after,
                         const LineSpan& span) {
  if (span.count == 0) return kWritesOther;
  if (span.first == 0 && span.count == 1) return kStartsLocked;
  if (span.first == 0) {
    const int32_t blockCS = lineValue(after, 0, kLockFree);
    if (blockCS == kLockFree) return kReleasesLock;
    return span.count == 2 && isInside(lab, philosopher) ? kKeepsLock : kTakesLock;
  }
  if (span.first == 1) return kWritesCount;
  int seat = -1;
  switch (lineRole(after, span.first, &seat)) {
    case kSeatRole:
      return kWritesSeat;
    case kClosedRole:
      return kWritesClosed;
    default:
      break;
  }
  return kWritesOther;
}

const char* stepSlugOf(const Lab& lab, const Philosopher& philosopher, const TableFile& after,
                       const LineSpan& span, int64_t result) {
  if (result < 0) return stepSlug(kFails, kSeenFree);
  switch (philosopher.call) {
    case kReadCall:
      if (philosopher.position != 0 || isInside(lab, philosopher))
        return stepSlug(kReadsTable, kSeenFree);
      return stepSlug(kTestsLock, seenOf(lockTestOf(after, philosopher.seat)));
    case kWriteCall:
      return stepSlug(writeMeaning(lab, philosopher, after, span), kSeenFree);
    case kCreateCall:
      return stepSlug(kCreatesTable, kSeenFree);
    case kUnlinkCall:
      return stepSlug(kRemovesTable, kSeenFree);
    case kNoCall:
      break;
  }
  return stepSlug(kWritesOther, kSeenFree);
}

std::string stepWords(const Lab& lab, const Philosopher& philosopher, const TableFile& before,
                      const TableFile& after, const LineSpan& span, int64_t result) {
  if (result < 0) return std::string("fails: ") + strerror(static_cast<int>(-result));
  switch (philosopher.call) {
    case kReadCall:
      return readWords(lab, philosopher, after, result);
    case kWriteCall:
      return writeWords(lab, philosopher, after, span);
    case kCreateCall:
      return before.present ? "empties the table file" : "creates the table file";
    case kUnlinkCall:
      return "removes the table file";
    case kNoCall:
      break;
  }
  return "";
}

// ---- Following the lock and the seats ----

// The words of an entry past a holder, by the way the lock let it in.
const char* entryWords(MomentKind kind) {
  switch (kind) {
    case kNewcomerLock:
      return " takes the lock a newcomer holds while ";
    case kEmptiedTable:
      return " takes the lock of the emptied table while ";
    default:
      break;
  }
  return " takes the lock while ";
}

// The lock lines written: the referee follows the lock, the lab names what it went past.
void followLockWrite(Lab& lab, Philosopher& philosopher, const TableFile& after,
                     const LineSpan& span) {
  if (span.first != 0 || span.count != 2) return;
  const LockWrite write = noteLockWrite(
      lab.lock, philosopher.number, lineValue(after, 0, kLockFree), lineValue(after, 1, kNewcomer));
  if (write.taken) philosopher.ownWriteInAccess = kNothingWritten;
  for (const EntryWhileHeld& entry : write.whileHeld) {
    const Philosopher& holder = lab.philosophers[static_cast<size_t>(entry.holder)];
    countMoment(lab, entry.kind,
                philosopherName(philosopher) + entryWords(entry.kind) + philosopherName(holder) +
                    " holds it");
  }
  if (!write.seatTaken) return;
  philosopher.seat = lockParty(lab.lock, philosopher.number).seat;
  for (int other : write.sameSeat)
    countMoment(lab, kDoubleSeat,
                philosopherName(lab.philosophers[static_cast<size_t>(other)]) + " and " +
                    philosopherName(philosopher) + " both sit at seat " +
                    std::to_string(philosopher.seat));
}

void followOwnSeatWrite(Lab& lab, Philosopher& philosopher, const TableFile& after,
                        const LineSpan& span) {
  if (philosopher.seat < 0 || !covers(span, seatLineOf(philosopher.seat))) return;
  int seat = -1;
  if (lineRole(after, seatLineOf(philosopher.seat), &seat) != kSeatRole) return;
  const int32_t value = seatValue(after, philosopher.seat);
  const int32_t earlier = philosopher.ownWriteInAccess;
  philosopher.ownWriteInAccess = value;
  if (!withdraws(earlier, value)) return;
  const std::string who = philosopherName(philosopher) + " (seat " + std::to_string(seat) + ")";
  countMoment(lab, kWithdrawn,
              who + " withdraws " + std::to_string(earlier) + " to " + std::to_string(value));
  if (hidesHunger(earlier, value))
    countMoment(lab, kHiddenHunger, who + " waits for the forks while its seat line says thinking");
}

// The file's dinner state going from ending back to a running dinner. A write that moves the
// dinner state's line (a new count) leaves the file without one for a moment: that changes
// nothing; the last leaver's "no dinner" ends an ending as it should.
void followDinnerState(Lab& lab, Philosopher& philosopher, const TableFile& after) {
  if (!followEnding(lab.ending, after, kTrustReadable)) return;
  countMoment(lab, kEndingOverwritten,
              philosopherName(philosopher) + " leaves closed " +
                  std::to_string(after.closed.value) + " where the dinner was ending");
}

void checkNeighboursEating(Lab& lab, const TableFile& before, const TableFile& after) {
  for (const SeatPair& pair : neighboursBeginningToEat(neighboursEating(before, kTrustReadable),
                                                       neighboursEating(after, kTrustReadable)))
    countMoment(lab, kNeighboursEating,
                "seats " + std::to_string(pair.left) + " and " + std::to_string(pair.right) +
                    " eat together");
}

// ---- The trace ----

std::string valuesField(const TableFile& table, const LineSpan& span, Step* step) {
  if (span.count == 0) return "-";
  std::string field = std::to_string(span.first + 1) + ":";
  for (int line = span.first; line < span.first + span.count; ++line) {
    const int32_t value = lineValue(table, line, 0);
    step->values.push_back(value);
    if (line > span.first) field += ",";
    field += lineHoldsNumber(table, line) ? std::to_string(value) : std::string("?");
  }
  return field;
}

// A table as loop detection compares it: whether it is there, and its bytes as a loop sees them.
std::string tableAsLoopsSee(const std::string& bytes, const TableFile& table) {
  return (table.present ? "+" : "-") + loopViewOf(bytes, table);
}

std::string callSignature(const Philosopher& philosopher) {
  return std::string(callName(philosopher.call)) + "@" + std::to_string(philosopher.position) +
         ":" + (philosopher.call == kWriteCall ? philosopher.writeBytes : std::string());
}

void rememberCall(Lab& lab, Philosopher& philosopher, const std::string& beforeForLoops) {
  CallMemory memory;
  memory.signature = callSignature(philosopher);
  if (philosopher.call == kReadCall)  // what it read
    memory.signature +=
        philosopher.position == 0 ? loopView(philosopher.writeBytes) : philosopher.writeBytes;
  memory.tableBefore = beforeForLoops;
  auto& calls = philosopher.recentCalls;
  calls.push_back(memory);
  if (calls.size() > kRememberedCalls) calls.erase(calls.begin());
  (void)lab;
}

bool sameCall(const CallMemory& a, const CallMemory& b) {
  return a.signature == b.signature && a.tableBefore == b.tableBefore;
}

// A round of giving way clears the window and says "Ich will nicht mehr nachdenken!", then,
// while no neighbour eats, "Ich koennte doch essen!...". The wait for the forks writes nothing,
// and goes on only while a neighbour eats: its window may still say it could eat, from the
// hunger before it.
bool windowGivesWay(const Lab& lab, const Philosopher& philosopher) {
  if (philosopher.window.find(kGivesWayText) != std::string::npos) return true;
  return philosopher.window.find(kCouldEatText) != std::string::npos &&
         !aNeighbourEats(lab.tableNow, philosopher.seat,
                         kTrustReadable);
}

std::string loopWords(const Lab& lab, const Philosopher& philosopher) {
  switch (philosopher.loop) {
    case kLockLoop: {
      const TableFile table =
          labTableOf(philosopher.loopTable.substr(1), philosopher.loopTable[0] == '+');
      const int32_t holder = lineValue(table, 1, -1);
      // Its own lock under another's index: it waits for itself, for ever.
      if (holdsLock(lab, philosopher))
        return "waits for the lock it holds itself, under the index of " + lockHolderWords(holder);
      return "waits for the lock held by " + lockHolderWords(holder);
    }
    case kForksLoop:
      return "waits for the forks";
    case kGiveWayLoop:
      return "gives way to a hungry neighbour";
    case kNoLoop:
      break;
  }
  (void)lab;
  return "";
}

// A seat begins a meal when a step turns its line to eating; the view counts them as the watch
// counts what it sees, but at every step, so a run too fast for any reader misses none. The
// step's number is the hunger's clock. Only a seat line as a philosopher writes it says a
// status: while a rewrite moves the lines (a new count), the old dinner state stands for a step
// or two where a seat line belongs, and its 2 is no meal.
void followMealsAndHunger(Lab& lab, const TableFile& after) {
  const SeatChanges changes =
      followSeats(lab.seats, after, lab.tablePresent, lab.steps, kTrustWellFormed);
  for (int seat : changes.starving)
    countMoment(lab, kStarvation,
                "seat " + std::to_string(seat) +
                    " is still hungry while each of its neighbours has begun two meals");
}

}  // namespace

// ---- What the gate calls ----

void traceLine(Lab& lab, const std::string& line) {
  if (lab.setup.trace == nullptr) return;
  fprintf(lab.setup.trace, "%s\n", line.c_str());
  fflush(lab.setup.trace);
}

void noteTableRead(Lab& lab) {
  lab.tableNow = labTableOf(lab.table, lab.tablePresent);
  lab.tableForLoops = tableAsLoopsSee(lab.table, lab.tableNow);
}

void recordStep(Lab& lab, Philosopher& philosopher, const TableFile& before,
                const std::string& beforeForLoops, int64_t result) {
  lab.steps += 1;
  lab.recentMoments.clear();
  const TableFile& after = lab.tableNow;
  const bool linesCall = philosopher.call == kReadCall || philosopher.call == kWriteCall;
  const LineSpan span = linesCall ? spanOf(philosopher.position, result) : LineSpan();

  Step step;
  step.number = lab.steps;
  step.philosopher = philosopher.number;
  step.call = philosopher.call;
  step.firstLine = span.count > 0 ? span.first + 1 : 0;
  step.words = stepWords(lab, philosopher, before, after, span, result);
  const std::string values = valuesField(after, span, &step);
  step.slug = stepSlugOf(lab, philosopher, after, span, result);
  if (isLockTest(lab, philosopher, result))
    noteLockTest(lab.lock, philosopher.number, lockTestOf(after, philosopher.seat));
  if (philosopher.call == kWriteCall && result > 0) {
    followLockWrite(lab, philosopher, after, span);
    followOwnSeatWrite(lab, philosopher, after, span);
  }
  if (philosopher.call != kReadCall) followDinnerState(lab, philosopher, after);
  if (philosopher.call != kReadCall) checkNeighboursEating(lab, before, after);
  followMealsAndHunger(lab, after);
  step.seat = philosopher.seat;
  step.tableAfter = tableField(after);
  step.code = philosopher.code;
  const std::string seat = philosopher.seat >= 0 ? "s" + std::to_string(philosopher.seat) : "s-";
  traceLine(lab, std::to_string(step.number) + " " + philosopherName(philosopher) + " " + seat +
                     " " + callName(philosopher.call) + " " + step.slug + " " + values + " | " +
                     step.tableAfter + " | " + step.words + codePlaceWords(step.code));
  traceRecentMoments(lab);
  rememberCall(lab, philosopher, beforeForLoops);
  step.moments = lab.recentMoments;
  lab.lastStep = step;
  lab.latestSteps.push_back(step);
  if (lab.latestSteps.size() > kLatestSteps) lab.latestSteps.pop_front();
}

// Parked when its latest calls are one round of a loop done twice over the same tables, the
// call it is held at begins that round again, the table is as it was when the round began, and
// it does not hold the lock (a holder must go on, or nobody else can), unless it only reads. Two
// reads with nothing between are not enough: the leaving path reads the file twice and then goes
// on.
void checkForLoop(Lab& lab, Philosopher& philosopher) {
  const auto& calls = philosopher.recentCalls;
  const std::string& now = lab.tableForLoops;
  const std::string heldSignature = callSignature(philosopher);
  const size_t n = calls.size();
  for (size_t round = 1; round <= static_cast<size_t>(kLongestLoop) && 2 * round <= n; ++round) {
    const CallMemory& start = calls[n - round];
    if (start.signature.compare(0, heldSignature.size(), heldSignature) != 0) continue;
    if (start.tableBefore != now) continue;
    bool repeated = true;
    for (size_t i = 0; i < round && repeated; ++i)
      repeated = sameCall(calls[n - 2 * round + i], calls[n - round + i]);
    if (!repeated) continue;
    const bool onlyReads = round == 1 && philosopher.call == kReadCall;
    if (holdsLock(lab, philosopher) && !onlyReads) return;
    philosopher.loop =
        onlyReads ? kLockLoop : (windowGivesWay(lab, philosopher) ? kGiveWayLoop : kForksLoop);
    philosopher.loopTable = now;
    traceLine(lab, "- " + philosopherName(philosopher) + " " + loopWords(lab, philosopher));
    return;
  }
}

bool isParked(const Lab& lab, const Philosopher& philosopher) {
  return philosopher.state == kHeld && philosopher.loop != kNoLoop &&
         philosopher.loopTable == lab.tableForLoops;
}

void noteEnded(Lab& lab, Philosopher& philosopher, bool byLab) {
  const int status = philosopher.endStatus;
  std::string how;
  if (byLab) {
    how = "is ended by the lab";
  } else if (WIFEXITED(status)) {
    how = "ends: exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    how = std::string("is killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
          strsignal(WTERMSIG(status)) + ")";
  }
  traceLine(lab, "- " + philosopherName(philosopher) + " " + how);
  const bool held = noteLockPartyEnded(lab.lock, philosopher.number);
  if (held && !byLab) {
    lab.recentMoments.clear();
    countMoment(lab, kLockLeftHeld, philosopherName(philosopher) + " ended holding the lock");
    traceRecentMoments(lab);
  }
}

std::string heldCallWords(const Lab& lab, const Philosopher& philosopher) {
  const TableFile& table = lab.tableNow;
  switch (philosopher.call) {
    case kReadCall:
      if (philosopher.position != 0)
        return "reads on from line " + std::to_string(philosopher.position / kLineBytes + 1);
      return isInside(lab, philosopher) ? "reads the table" : "reads the lock lines";
    case kWriteCall: {
      // The write as it would leave the table: its bytes put over the file's.
      std::string bytes = lab.table;
      const size_t at = static_cast<size_t>(philosopher.position);
      if (bytes.size() < at) bytes.resize(at, '\0');
      bytes.replace(at, philosopher.writeBytes.size(), philosopher.writeBytes);
      const TableFile after = labTableOf(bytes, true);
      return writeWords(
          lab, philosopher, after,
          spanOf(philosopher.position, static_cast<int64_t>(philosopher.writeBytes.size())));
    }
    case kCreateCall:
      return table.present ? "empties the table file" : "creates the table file";
    case kUnlinkCall:
      return "removes the table file";
    case kNoCall:
      break;
  }
  return "";
}

std::string stateWords(const Lab& lab, int number) {
  const Philosopher& philosopher = lab.philosophers[static_cast<size_t>(number)];
  switch (philosopher.state) {
    case kStarting:
      return "is starting";
    case kRunning:
      return "is running";
    case kPassing:
      return "is running";
    case kInFlight:
      return "is performing: " + heldCallWords(lab, philosopher);
    case kWaitingKey:
      return "waits for a key";
    case kEnded:
      return "has ended";
    case kHeld:
      break;
  }
  if (isParked(lab, philosopher)) return loopWords(lab, philosopher);
  return "next: " + heldCallWords(lab, philosopher);
}

// The last line with a word in it: a frame's bottom line says nothing.
std::string lastWindowLine(const Philosopher& philosopher) {
  const WindowView view = viewOf(philosopher.window, kLabWindowColumns, kLabWindowLines);
  for (size_t i = view.lines.size(); i > 0; --i) {
    const std::string& line = view.lines[i - 1];
    for (char c : line)
      if (isalnum(static_cast<unsigned char>(c))) return line.substr(line.find_first_not_of(' '));
  }
  return "";
}

namespace {

// The moments line's words, in its order: the older moments first, the further kinds of a lock
// entered while held and starvation behind them. A short line (the view's) leaves out those
// further kinds while none of them has happened, so that most runs keep the view's rows.
struct MomentCount {
  MomentKind kind;
  const char* words;
  bool always;  // in the short line too
};

const MomentCount kMomentsLine[] = {
    {kDoubleEntry, "double entries", true},
    {kNeighboursEating, "neighbours eating together", true},
    {kEndingOverwritten, "endings overwritten", true},
    {kDoubleSeat, "double seats", true},
    {kWithdrawn, "withdrawn", true},
    {kHiddenHunger, "hidden hunger", true},
    {kLockLeftHeld, "locks left held", true},
    {kNewcomerLock, "newcomer locks", false},
    {kEmptiedTable, "emptied tables", false},
    {kEnteredWhileHeld, "other entries while held", false},
    {kStarvation, "starvation", false},
};

}  // namespace

std::string momentsLine(const Moments& moments, bool shortLine) {
  std::string line = "moments: ";
  for (const MomentCount& count : kMomentsLine) {
    const int n = moments.count[count.kind];
    if (shortLine && !count.always && n == 0) continue;
    line += std::string(&count == kMomentsLine ? "" : ", ") + count.words + " " + std::to_string(n);
  }
  return line;
}
