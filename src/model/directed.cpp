// Directed runs in search of a starving philosopher, or of a moment the cut graph did not show
// (directed.h).
//
// Along one run every state in which the watched seat is hungry is remembered with where the run
// met it first since the seat last stopped being hungry; meeting one again closes a cycle that
// lies wholly in its hunger. The run also remembers where each philosopher last moved and each
// seat last began a meal, so that whether the cycle is fair and feeds both neighbours is known
// at once. A random run wanders: the lasso it closes is then cut down to its loops that matter.
#include "model/directed.h"

#include <array>
#include <deque>
#include <random>
#include <string>
#include <unordered_map>

#include "lab/lab_table.h"
#include "table/table_values.h"

namespace {

struct FingerprintHash {
  size_t operator()(const Fingerprint& print) const { return static_cast<size_t>(print.low); }
};

// One step of a run: the move, and what it did.
struct Step {
  Move move;
  int8_t mealSeat;  // the seat whose meal it began, -1 none
};

// A run's path: states[i] lies before steps[i]; polls that left the state as it was are kept
// per state as a bit per philosopher, since they count as its moving.
struct Path {
  std::vector<Fingerprint> states;
  std::vector<Step> steps;
  std::vector<uint8_t> polls;
};

// A table call as the gate remembers it to tell a busy wait: which call, where, how many bytes,
// and the table before and after it as loops are compared (the lab's own view of a table).
struct CallSeen {
  PointKind point;
  int64_t position;
  int64_t count;
  std::string before;
  std::string after;
  bool operator==(const CallSeen& other) const {
    return point == other.point && position == other.position && count == other.count &&
           before == other.before && after == other.after;
  }
};

constexpr size_t kLongestRound = 16;  // calls in one round of a busy wait, as the gate looks

// A philosopher's latest calls, and the table it was parked over. The gate parks a philosopher
// whose last round of calls repeats the one before over a table that came back as it was: it
// grants it nothing until the table changes, and the run must not either. This remembers a
// little more than the gate (no call's bytes of its own), so it parks at least where the gate
// does: a schedule of the run never grants a philosopher the gate holds parked.
struct Poller {
  std::deque<CallSeen> calls;
  bool parked = false;
  std::string parkedOver;
};

struct Run {
  int seat = 0;  // the seat the scheduler works against
  Path path;
  Poller pollers[kMachineSeats];
  std::unordered_map<Fingerprint, uint32_t, FingerprintHash> firstMet;  // within the hunger
  int64_t lastMove[kMachineSeats];  // per philosopher: the state it last moved from
  int64_t lastMeal[kMachineSeats];  // per seat: the state a meal of it last began from
};

Run run;

int64_t stateNow() {
  return static_cast<int64_t>(run.path.steps.size());
}

void beginRun(int seat, const Fingerprint& state) {
  run.seat = seat;
  run.path = Path();
  run.path.states.push_back(state);
  run.path.polls.push_back(0);
  run.firstMet.clear();
  for (int i = 0; i < kMachineSeats; ++i) {
    run.lastMove[i] = run.lastMeal[i] = -1;
    run.pollers[i] = Poller();
  }
}

std::string tableAsLoopsSeeIt() {
  std::string bytes;
  const bool present = tableNow(&bytes);
  return (present ? "+" : "-") + loopView(bytes);
}

bool isParked(int philosopher, const std::string& table) {
  const Poller& poller = run.pollers[philosopher];
  return poller.parked && poller.parkedOver == table;
}

// After a grant: the call joins the philosopher's latest, and parks it when a round of them
// repeats the round before over the table it now finds again.
void noteCall(int philosopher, PointKind point, std::string before, const std::string& after) {
  Poller& poller = run.pollers[philosopher];
  CallSeen call{point, 0, 0, std::move(before), after};
  lastTableCall(philosopher, &call.position, &call.count);
  poller.calls.push_back(std::move(call));
  if (poller.calls.size() > 2 * kLongestRound) poller.calls.pop_front();
  const auto& calls = poller.calls;
  const size_t n = calls.size();
  for (size_t round = 1; round <= kLongestRound && 2 * round <= n; ++round) {
    if (calls[n - round].before != after) continue;
    bool repeated = true;
    for (size_t i = 0; i < round && repeated; ++i)
      repeated = calls[n - 2 * round + i] == calls[n - round + i];
    if (!repeated) continue;
    // A holder of the lock is parked only in a loop of one read (the gate's own rule).
    const bool onlyReads = round == 1 && calls[n - 1].point == kAtRead;
    if (holdsLockNow(philosopher) && !onlyReads) return;
    poller.parked = true;
    poller.parkedOver = after;
    return;
  }
}

int philosopherAt(int seat) {
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher)
    if (seatOf(philosopher) == seat && pointOf(philosopher) != kAtEnd) return philosopher;
  return -1;
}

bool seatIsHungry(int seat) {
  return philosopherAt(seat) >= 0 && seatLineNow(seat) == kHungry;
}

bool aNeighbourEats(int seat) {
  const Neighbours neighbours = neighboursOf(seat, machinePhilosophers());
  return seatLineNow(neighbours.left) == kEating || seatLineNow(neighbours.right) == kEating;
}

// The moves the scheduler may take: none of a parked philosopher; Esc only where a moment is
// sought (a starving seat needs the dinner to go on); the hungry seat's philosopher only while
// a neighbour eats, unless nobody else can move.
void allowedMoves(const std::string& table, bool escToo, std::vector<Move>* moves) {
  movesNow(false, true, moves);
  const int starving = run.seat >= 0 && seatIsHungry(run.seat) ? philosopherAt(run.seat) : -1;
  const bool holdBack = starving >= 0 && !aNeighbourEats(run.seat);
  std::vector<Move> others;
  std::vector<Move> all;
  for (const Move& move : *moves) {
    if ((move.kind == kEscMove && !escToo) || isParked(move.philosopher, table)) continue;
    all.push_back(move);
    if (move.philosopher != starving) others.push_back(move);
  }
  *moves = holdBack && !others.empty() ? others : all;
}

// The cycle from the state first met at `from` back to now is fair and starves the seat: every
// philosopher still at the table moved in it, and each neighbour began a meal.
bool starvesAlong(int64_t from) {
  if (from >= stateNow()) return false;
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher)
    if (pointOf(philosopher) != kAtEnd && run.lastMove[philosopher] < from) return false;
  const Neighbours neighbours = neighboursOf(run.seat, machinePhilosophers());
  return run.lastMeal[neighbours.left] >= from && run.lastMeal[neighbours.right] >= from;
}

// Notes the state the run stands in; true when it closes a starvation cycle (from: where).
bool closesCycle(int64_t* from) {
  if (run.seat < 0) return false;
  if (!seatIsHungry(run.seat)) {
    run.firstMet.clear();
    return false;
  }
  const auto met = run.firstMet.emplace(run.path.states.back(), static_cast<uint32_t>(stateNow()));
  if (met.second) return false;
  *from = met.first->second;
  return starvesAlong(*from);
}

// ---- Cutting a lasso down ----

// The part of a path from state `from` on, its last state being where it began.
Path tailOf(const Path& path, size_t from) {
  Path tail;
  tail.states.assign(path.states.begin() + static_cast<long>(from), path.states.end());
  tail.steps.assign(path.steps.begin() + static_cast<long>(from), path.steps.end());
  tail.polls.assign(path.polls.begin() + static_cast<long>(from), path.polls.end());
  return tail;
}

// The path without the loop from state i to state j (the same state): j's polls join i's.
Path withoutLoop(const Path& path, size_t i, size_t j) {
  Path cut;
  cut.states.assign(path.states.begin(), path.states.begin() + static_cast<long>(i));
  cut.states.insert(cut.states.end(), path.states.begin() + static_cast<long>(j), path.states.end());
  cut.steps.assign(path.steps.begin(), path.steps.begin() + static_cast<long>(i));
  cut.steps.insert(cut.steps.end(), path.steps.begin() + static_cast<long>(j), path.steps.end());
  cut.polls.assign(path.polls.begin(), path.polls.begin() + static_cast<long>(i));
  cut.polls.insert(cut.polls.end(), path.polls.begin() + static_cast<long>(j), path.polls.end());
  cut.polls[i] = static_cast<uint8_t>(path.polls[i] | path.polls[j]);
  return cut;
}

// What a stretch of a cycle holds: moves per philosopher (polls included) and meals per seat,
// as sums from the cycle's start, so that what a cut leaves is known at once.
struct Sums {
  std::vector<std::array<int, kMachineSeats>> moves;  // moves[k]: in steps and polls before k
  std::vector<std::array<int, kMachineSeats>> meals;
};

Sums sumsOf(const Path& cycle) {
  Sums sums;
  std::array<int, kMachineSeats> moves{};
  std::array<int, kMachineSeats> meals{};
  for (size_t k = 0; k <= cycle.steps.size(); ++k) {
    sums.moves.push_back(moves);
    sums.meals.push_back(meals);
    if (k == cycle.steps.size()) break;
    for (int philosopher = 0; philosopher < kMachineSeats; ++philosopher)
      if ((cycle.polls[k] >> philosopher) & 1u) moves[static_cast<size_t>(philosopher)] += 1;
    moves[static_cast<size_t>(cycle.steps[k].move.philosopher)] += 1;
    if (cycle.steps[k].mealSeat >= 0) meals[static_cast<size_t>(cycle.steps[k].mealSeat)] += 1;
  }
  return sums;
}

// The cycle without its stretch from state i to state j (the same state) still has every live
// philosopher move and both neighbours of the seat begin a meal. The polls at j are i's too.
bool staysFairWithout(const Path& cycle, const Sums& sums, size_t i, size_t j, int seat,
                      uint8_t live) {
  const size_t end = cycle.steps.size();
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher) {
    if (((live >> philosopher) & 1u) == 0) continue;
    const size_t at = static_cast<size_t>(philosopher);
    const unsigned polledThere = (cycle.polls[i] | cycle.polls[j] | cycle.polls[end]) >> philosopher;
    const int outside = sums.moves[end][at] - (sums.moves[j][at] - sums.moves[i][at]) +
                        static_cast<int>(polledThere & 1u);
    if (outside == 0) return false;
  }
  const Neighbours neighbours = neighboursOf(seat, machinePhilosophers());
  for (const int32_t neighbour : {neighbours.left, neighbours.right}) {
    const size_t at = static_cast<size_t>(neighbour);
    if (sums.meals[end][at] - (sums.meals[j][at] - sums.meals[i][at]) == 0) return false;
  }
  return true;
}

// The first loop inside the cycle that can go while the cycle stays fair and starving: its
// bounds, or false. The last state is the first one again and is not looked at.
bool removableLoop(const Path& cycle, int seat, uint8_t live, size_t* i, size_t* j) {
  std::unordered_map<Fingerprint, size_t, FingerprintHash> lastAt;
  for (size_t k = 0; k + 1 < cycle.states.size(); ++k) lastAt[cycle.states[k]] = k;
  const Sums sums = sumsOf(cycle);
  for (size_t k = 0; k + 1 < cycle.states.size(); ++k) {
    const size_t last = lastAt[cycle.states[k]];
    if (last == k || !staysFairWithout(cycle, sums, k, last, seat, live)) continue;
    *i = k;
    *j = last;
    return true;
  }
  return false;
}

// The path without its loops: from each state on from where the path meets it last.
Path withoutLoops(const Path& path) {
  std::unordered_map<Fingerprint, size_t, FingerprintHash> lastAt;
  for (size_t k = 0; k < path.states.size(); ++k) lastAt[path.states[k]] = k;
  Path cut;
  for (size_t k = 0;;) {
    const size_t last = lastAt[path.states[k]];
    cut.states.push_back(path.states[k]);
    cut.polls.push_back(0);
    if (last + 1 == path.states.size()) return cut;
    cut.steps.push_back(path.steps[last]);
    k = last + 1;
  }
}

void appendMoves(const Path& path, std::vector<Move>* moves) {
  for (const Step& step : path.steps) moves->push_back(step.move);
}

// The lasso of the run, its cycle beginning at state `from` and ending now, cut down.
void cutLasso(int64_t from, uint8_t live, Lasso* lasso) {
  Path cycle = tailOf(run.path, static_cast<size_t>(from));
  size_t i = 0;
  size_t j = 0;
  while (removableLoop(cycle, run.seat, live, &i, &j)) cycle = withoutLoop(cycle, i, j);
  Path prefix = run.path;
  prefix.states.resize(static_cast<size_t>(from) + 1);
  prefix.steps.resize(static_cast<size_t>(from));
  prefix.polls.resize(static_cast<size_t>(from) + 1);
  prefix = withoutLoops(prefix);
  lasso->seat = run.seat;
  appendMoves(prefix, &lasso->prefix);
  lasso->cycle.clear();
  appendMoves(cycle, &lasso->cycle);
}

uint8_t livePhilosophers() {
  uint8_t live = 0;
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher)
    if (pointOf(philosopher) != kAtEnd) live = static_cast<uint8_t>(live | (1u << philosopher));
  return live;
}

// A run's scheduler takes turns among the philosophers it may move, each after the one that
// moved last, and at random with the run's chance of wandering. Runs differ in that chance: a
// scheduler that takes turns comes back to a state sooner, one that wanders meets more of them.
const double kWandering[] = {1.0, 0.5, 0.2, 0.05};

// Esc ends a philosopher: taken at one choice in fifty, a run's dinner lasts long enough to
// show more than its first ending.
constexpr double kEscChance = 0.02;

Move chooseMove(std::vector<Move> moves, double wander, std::mt19937* random) {
  std::vector<Move> keepOn;
  for (const Move& move : moves)
    if (move.kind != kEscMove) keepOn.push_back(move);
  if (!keepOn.empty() && keepOn.size() < moves.size() &&
      std::uniform_real_distribution<double>(0, 1)(*random) >= kEscChance)
    moves = keepOn;
  const Move atRandom = moves[(*random)() % moves.size()];
  if (std::uniform_real_distribution<double>(0, 1)(*random) < wander) return atRandom;
  const int count = machinePhilosophers();
  const int last = run.path.steps.empty() ? count - 1 : run.path.steps.back().move.philosopher;
  Move next = moves[0];
  int nearest = count;
  for (const Move& move : moves) {
    const int turnsAway = (move.philosopher - last - 1 + count) % count;
    if (turnsAway >= nearest) continue;
    nearest = turnsAway;
    next = move;
  }
  return next;
}

// A parked philosopher polls all the same: it counts as moving where it waits.
void notePolling(const std::string& table) {
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher) {
    if (!isParked(philosopher, table)) continue;
    run.lastMove[philosopher] = stateNow();
    run.path.polls.back() = static_cast<uint8_t>(run.path.polls.back() | (1u << philosopher));
  }
}

// What a run looks for: a starvation cycle of a seat (moments 0), or a move that brings one of
// the moments (seat -1).
struct Target {
  int seat;
  uint32_t moments;
};

// The run's path to the move that brought the moment, without its loops.
void cutPath(Lasso* found) {
  appendMoves(withoutLoops(run.path), &found->prefix);
}

void appendStep(const Move& move, const MoveEffect& effect, const Fingerprint& next) {
  run.path.steps.push_back({move, static_cast<int8_t>(effect.mealSeat)});
  run.path.states.push_back(next);
  run.path.polls.push_back(0);
}

// One run from the saved state; true with the lasso's moves (or the path's) past that state.
bool runOnce(const MachineSnapshot& saved, const Target& target, unsigned seed,
             const DirectedBounds& bounds, Lasso* lasso, DirectedFigures* figures) {
  restoreMachine(saved.data());
  beginRun(target.seat, fingerprintMachine());
  std::mt19937 random(seed);
  const double wander = kWandering[seed % (sizeof kWandering / sizeof kWandering[0])];
  std::vector<Move> moves;
  std::string table = tableAsLoopsSeeIt();  // as the table stands before each move
  for (int step = 0; step < bounds.movesPerRun; ++step) {
    int64_t from = 0;
    if (closesCycle(&from)) {
      cutLasso(from, livePhilosophers(), lasso);
      return true;
    }
    notePolling(table);
    allowedMoves(table, target.moments != 0, &moves);
    if (moves.empty()) return false;
    const Move move = chooseMove(moves, wander, &random);
    const PointKind point = pointOf(move.philosopher);
    const MoveEffect effect = performMove(move);
    std::string after = tableAsLoopsSeeIt();
    if (move.kind == kGrantMove) noteCall(move.philosopher, point, std::move(table), after);
    table = std::move(after);
    figures->moves += 1;
    const Fingerprint next = fingerprintMachine();
    if ((effect.moments & target.moments) != 0) {
      appendStep(move, effect, next);
      cutPath(lasso);
      return true;
    }
    run.lastMove[move.philosopher] = stateNow();
    if (effect.mealSeat >= 0) run.lastMeal[effect.mealSeat] = stateNow();
    // A move that leaves the state as it was (a poll that reads what it read before) counts as
    // the philosopher moving, but is no step of the schedule: the gate parks such a poller.
    if (next == run.path.states.back()) {
      run.path.polls.back() = static_cast<uint8_t>(run.path.polls.back() | (1u << move.philosopher));
      continue;
    }
    appendStep(move, effect, next);
  }
  return false;
}

size_t lengthOf(const Lasso& lasso) {
  return lasso.prefix.size() + 3 * lasso.cycle.size();
}

// Runs from the saved state, each seeded by its number and begun after the moves of start (for
// starvation each against the next seat). Past the first find they go on for a while longer and
// the shortest is kept; a cycle counts thrice, as a replay shows it three times.
bool shortestOfRuns(const MachineSnapshot& saved, const std::vector<Move>& start, int count,
                    uint32_t moments, const DirectedBounds& bounds, Lasso* best,
                    DirectedFigures* figures) {
  bool found = false;
  uint64_t stopAt = UINT64_MAX;
  for (int attempt = 0; attempt < bounds.runs && figures->moves < stopAt; ++attempt) {
    figures->runs += 1;
    Lasso candidate;
    candidate.prefix = start;
    const Target target{moments == 0 ? attempt % count : -1, moments};
    if (!runOnce(saved, target, static_cast<unsigned>(attempt), bounds, &candidate, figures))
      continue;
    if (!found) stopAt = figures->moves + bounds.movesAfterFind;
    if (found && lengthOf(candidate) >= lengthOf(*best)) continue;
    *best = candidate;
    found = true;
  }
  return found;
}

}  // namespace

bool runToStarvation(int count, const DirectedBounds& bounds, Lasso* lasso,
                     DirectedFigures* figures) {
  startMachine(count);
  std::vector<Move> start;
  seatEveryone(&start);
  MachineSnapshot seated;
  saveMachine(&seated);
  return shortestOfRuns(seated, start, count, 0, bounds, lasso, figures);
}

bool runToMoment(int count, uint32_t moments, const DirectedBounds& bounds,
                 std::vector<Move>* schedule, DirectedFigures* figures) {
  startMachine(count);
  MachineSnapshot start;
  saveMachine(&start);
  Lasso best;
  if (!shortestOfRuns(start, {}, count, moments, bounds, &best, figures)) return false;
  *schedule = best.prefix;
  return true;
}
