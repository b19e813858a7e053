// symposium-model-<program>: the model dinner of one build, for the lab's search and its tests.
//
//   --seats N --goal GOAL|all [--most-states M] [--interrupts] [--without-esc]
//        follows every reachable state and answers in lines (below); without Esc nobody
//        ends the dinner; --seated starts where everyone has sat down in turn and thinks
//   --seats N --walk
//        performs the moves read from standard input, one a line, and writes the table after each
//   --seats N --random LENGTH --seed S
//        a schedule of random moves, written with the table after each
//
// Lines it writes (one fact a line, words first):
//   states S / transitions T / unexplored U / seconds X / peak-memory KB
//   answer found | none | cut
//   seat S                   (starvation: the seat that starves)
//   move grant K | enter K | esc K | interrupt K      (the schedule, in order)
//   cycle                    (starvation: the moves behind it are the cycle)
//   table HEX | table none   (--walk, --random: the table file after a move)
//   points kr...             (--walk: where each philosopher stands, at the start and after
//                            each move: k key wait, r read, w write, c create, u remove, e end)
//   fault WHY                (the model could not hold the dinner)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "model/search.h"

namespace {

struct GoalMoments {
  const char* name;
  uint32_t moments;
};

const GoalMoments kGoalMoments[] = {
    {"double-entry", kTestThenSet},       {"newcomers-lock", kNewcomersLock},
    {"emptied-table", kEmptiedTable},     {"neighbours-eating", kNeighboursEat},
    {"lost-ending", kEndingLost},         {"double-seat", kSeatTwice},
    {"hidden-hunger", kHungerHidden},     {"lock-left-held", kLockHeldAtEnd},
    {"starvation", 0},
};

const char* const kMoveWords[] = {"grant", "enter", "esc", "interrupt"};

bool readMove(const char* line, Move* move) {
  char word[16] = {};
  int philosopher = -1;
  if (sscanf(line, "%15s %d", word, &philosopher) != 2) return false;
  for (int kind = 0; kind < 4; ++kind) {
    if (strcmp(word, kMoveWords[kind]) != 0) continue;
    *move = {static_cast<MoveKind>(kind), philosopher};
    return philosopher >= 0 && philosopher < machinePhilosophers();
  }
  return false;
}

void printMove(const Move& move) {
  printf("move %s %d\n", kMoveWords[move.kind], move.philosopher);
}

void printTable() {
  std::string bytes;
  if (!tableNow(&bytes)) {
    printf("table none\n");
    return;
  }
  printf("table ");
  for (const unsigned char c : bytes) printf("%02x", c);
  printf("\n");
}

// Where each philosopher stands: k a key wait, r w c u before a read, write, create or
// removal of the table file, e ended.
void printPoints() {
  static const char kLetters[] = "krwcue";
  printf("points ");
  for (int philosopher = 0; philosopher < machinePhilosophers(); ++philosopher)
    printf("%c", kLetters[pointOf(philosopher)]);
  printf("\n");
}

bool offered(const Move& move, bool interrupts) {
  std::vector<Move> moves;
  movesNow(interrupts, false, &moves);
  for (const Move& open : moves)
    if (open.kind == move.kind && open.philosopher == move.philosopher) return true;
  return false;
}

int walk() {
  char line[64];
  printPoints();
  fflush(stdout);
  while (fgets(line, sizeof line, stdin) != nullptr) {
    Move move{};
    if (!readMove(line, &move) || !offered(move, true)) {
      printf("refused %s", line);
      return 1;
    }
    performMove(move);
    printTable();
    printPoints();
    fflush(stdout);
  }
  return 0;
}

int randomWalk(int length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Move> moves;
  for (int i = 0; i < length; ++i) {
    movesNow(false, false, &moves);
    if (moves.empty()) break;
    const Move move = moves[random() % moves.size()];
    printMove(move);
    performMove(move);
    printTable();
  }
  return 0;
}

long peakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Every goal but a lock left held (whose Ctrl+C moves make a graph of their own) from one graph:
// "goal NAME found MOVES" (for starvation the moves to the cycle and the cycle's), "goal NAME
// none", or "goal NAME cut".
int searchAll(int seats, const SearchBounds& bounds) {
  const auto start = std::chrono::steady_clock::now();
  StateGraph graph;
  exploreStates(seats, bounds, &graph);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("states %zu\ntransitions %zu\nunexplored %llu\nseconds %.3f\npeak-memory %ld\n",
         graph.states.size(), graph.edges.size(),
         static_cast<unsigned long long>(graph.unexplored), seconds, peakMemoryKb());
  const char* notFound = graph.complete ? "none" : "cut";
  for (const GoalMoments& goal : kGoalMoments) {
    if (goal.moments == kLockHeldAtEnd) continue;
    std::vector<Move> schedule;
    Lasso lasso;
    if (goal.moments == 0 && findStarvation(graph, &lasso)) {
      printf("goal %s found %zu+%zu\n", goal.name, lasso.prefix.size(), lasso.cycle.size());
    } else if (goal.moments != 0 && shortestTo(graph, goal.moments, &schedule)) {
      printf("goal %s found %zu\n", goal.name, schedule.size());
    } else {
      printf("goal %s %s\n", goal.name, notFound);
    }
  }
  return 0;
}

int search(int seats, const GoalMoments& goal, const SearchBounds& bounds) {
  const auto start = std::chrono::steady_clock::now();
  StateGraph graph;
  exploreStates(seats, bounds, &graph);
  std::vector<Move> schedule;
  Lasso lasso;
  const bool starvation = goal.moments == 0;
  const bool found =
      starvation ? findStarvation(graph, &lasso) : shortestTo(graph, goal.moments, &schedule);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("states %zu\ntransitions %zu\nunexplored %llu\nseconds %.3f\npeak-memory %ld\n",
         graph.states.size(), graph.edges.size(),
         static_cast<unsigned long long>(graph.unexplored), seconds, peakMemoryKb());
  if (!machineFault().empty()) printf("fault %s\n", machineFault().c_str());
  printf("answer %s\n", found ? "found" : graph.complete ? "none" : "cut");
  if (!found) return 0;
  if (!starvation) {
    for (const Move& move : schedule) printMove(move);
    return 0;
  }
  printf("seat %d\n", lasso.seat);
  for (const Move& move : lasso.prefix) printMove(move);
  printf("cycle\n");
  for (const Move& move : lasso.cycle) printMove(move);
  return 0;
}

bool number(const char* text, long lowest, long highest, long* value) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || n < lowest || n > highest) return false;
  *value = n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long seats = 2;
  long length = -1;
  long seed = 1;
  long mostStates = 20000000;
  bool walking = false;
  bool interrupts = false;
  bool allGoals = false;
  bool seated = false;
  const GoalMoments* goal = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    bool good = true;
    if (option == "--walk") {
      walking = true;
      continue;
    }
    if (option == "--interrupts") {
      interrupts = true;
      continue;
    }
    if (option == "--without-esc") {
      leaveOutEsc(true);
      continue;
    }
    if (option == "--seated") {
      seated = true;
      continue;
    }
    ++i;
    if (option == "--seats") {
      good = number(value, 1, kMachineSeats, &seats);
    } else if (option == "--random") {
      good = number(value, 0, 1000000, &length);
    } else if (option == "--seed") {
      good = number(value, 0, 1L << 31, &seed);
    } else if (option == "--most-states") {
      good = number(value, 1, 1L << 31, &mostStates);
    } else if (option == "--goal" && strcmp(value, "all") == 0) {
      allGoals = true;
    } else if (option == "--goal") {
      for (const GoalMoments& known : kGoalMoments)
        if (strcmp(value, known.name) == 0) goal = &known;
      good = goal != nullptr;
    } else {
      good = false;
    }
    if (!good) {
      fprintf(stderr, "%s: bad option %s %s\n", argv[0], option.c_str(), value);
      return 1;
    }
  }
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (walking || length >= 0) {
    startMachine(static_cast<int>(seats));
    const int status = walking ? walk() : randomWalk(static_cast<int>(length), static_cast<unsigned>(seed));
    if (!machineFault().empty()) printf("fault %s\n", machineFault().c_str());
    // Not exit: its flush of every stream would flush the philosophers' streams too.
    fflush(stdout);
    _exit(status);
  }
  if (goal == nullptr && !allGoals) {
    fprintf(stderr, "%s: --goal, --walk or --random needed\n", argv[0]);
    return 1;
  }
  SearchBounds bounds;
  bounds.mostStates = static_cast<uint64_t>(mostStates);
  bounds.fromSeated = seated;
  if (allGoals) {
    const int status = searchAll(static_cast<int>(seats), bounds);
    fflush(stdout);
    _exit(status);
  }
  bounds.interrupts = interrupts || goal->moments == kLockHeldAtEnd;
  const int status = search(static_cast<int>(seats), *goal, bounds);
  fflush(stdout);
  _exit(status);
}
