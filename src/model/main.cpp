// symposium-model-<program>: the model dinner of one build, for the lab's search and its tests.
//
//   --seats N --goal GOAL|all [--most-states M] [--interrupts] [--without-esc] [--seated]
//        [--reversed]
//        follows every reachable state and answers in lines (below); without Esc nobody
//        ends the dinner; --seated starts where everyone has sat down in turn and thinks;
//        --reversed follows each state's moves last first (the same states, found in
//        another order)
//   --seats N --walk
//        performs the moves read from standard input, one a line, and writes the table after each
//   --seats N --random LENGTH --seed S
//        a schedule of random moves, written with the table after each
//   --seats N --goal GOAL --every-schedule MOVES [--seated] [--without-esc] [--interrupts]
//        the shortest schedule to the goal by following every order of the moves up to MOVES
//        moves, one by one with no state merged (for the tests of the search's answers)
//
// Lines it writes (one fact a line, words first):
//   runs R / run-moves M / run-seconds X   (the directed runs: for starvation first, for another
//                                         goal where the graph was cut before it showed it)
//   found-by directed-runs                 (what follows was found by them, not by the graph)
//   states S / transitions T / unexplored U / seconds X / peak-memory KB
//   performed P              (--every-schedule: the moves it performed)
//   answer found | none | cut  (--every-schedule: none means none within MOVES moves)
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

#include "model/directed.h"
#include "model/every_schedule.h"
#include "model/search.h"
#include "posix/options.h"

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
// "goal NAME found MOVES" (for starvation the moves to the cycle and the cycle's; "... by
// directed runs" where the graph was cut), "goal NAME none", or "goal NAME cut".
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
    DirectedFigures directed;
    if (goal.moments == 0 && findStarvation(graph, &lasso)) {
      printf("goal %s found %zu+%zu\n", goal.name, lasso.prefix.size(), lasso.cycle.size());
    } else if (goal.moments == 0 && !graph.complete &&
               runToStarvation(seats, DirectedBounds(), &lasso, &directed)) {
      printf("goal %s found %zu+%zu by directed runs\n", goal.name, lasso.prefix.size(),
             lasso.cycle.size());
    } else if (goal.moments != 0 && shortestTo(graph, goal.moments, &schedule)) {
      printf("goal %s found %zu\n", goal.name, schedule.size());
    } else if (goal.moments != 0 && !graph.complete &&
               runToMoment(seats, goal.moments, DirectedBounds(), &schedule, &directed)) {
      printf("goal %s found %zu by directed runs\n", goal.name, schedule.size());
    } else {
      printf("goal %s %s\n", goal.name, notFound);
    }
  }
  return 0;
}

void printLasso(const Lasso& lasso) {
  printf("seat %d\n", lasso.seat);
  for (const Move& move : lasso.prefix) printMove(move);
  printf("cycle\n");
  for (const Move& move : lasso.cycle) printMove(move);
}

// The directed runs' figures, written whether they found anything or not.
void printRunFigures(const DirectedFigures& figures,
                     std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("runs %d\nrun-moves %llu\nrun-seconds %.3f\n", figures.runs,
         static_cast<unsigned long long>(figures.moves), seconds);
}

// Directed runs first: they find a starving philosopher where one exists at a fraction of the
// cost of the whole graph, which three seats do not fit in.
bool directedStarvation(int seats) {
  const auto start = std::chrono::steady_clock::now();
  Lasso lasso;
  DirectedFigures figures;
  const bool found = runToStarvation(seats, DirectedBounds(), &lasso, &figures);
  printRunFigures(figures, start);
  if (!found) return false;
  printf("peak-memory %ld\nfound-by directed-runs\nanswer found\n", peakMemoryKb());
  printLasso(lasso);
  return true;
}

// Where the graph was cut before it showed the moment, runs of the model may still meet it: a
// real schedule, though not the shortest.
bool directedMoment(int seats, uint32_t moments, std::vector<Move>* schedule) {
  const auto start = std::chrono::steady_clock::now();
  DirectedFigures figures;
  const bool found = runToMoment(seats, moments, DirectedBounds(), schedule, &figures);
  printRunFigures(figures, start);
  if (found) printf("found-by directed-runs\n");
  return found;
}

int search(int seats, const GoalMoments& goal, const SearchBounds& bounds) {
  if (goal.moments == 0 && directedStarvation(seats)) return 0;
  const auto start = std::chrono::steady_clock::now();
  StateGraph graph;
  exploreStates(seats, bounds, &graph);
  std::vector<Move> schedule;
  Lasso lasso;
  const bool starvation = goal.moments == 0;
  bool found =
      starvation ? findStarvation(graph, &lasso) : shortestTo(graph, goal.moments, &schedule);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("states %zu\ntransitions %zu\nunexplored %llu\nseconds %.3f\npeak-memory %ld\n",
         graph.states.size(), graph.edges.size(),
         static_cast<unsigned long long>(graph.unexplored), seconds, peakMemoryKb());
  if (!machineFault().empty()) printf("fault %s\n", machineFault().c_str());
  if (!found && !graph.complete && !starvation && !bounds.interrupts)
    found = directedMoment(seats, goal.moments, &schedule);
  printf("answer %s\n", found ? "found" : graph.complete ? "none" : "cut");
  if (!found) return 0;
  if (!starvation) {
    for (const Move& move : schedule) printMove(move);
    return 0;
  }
  printLasso(lasso);
  return 0;
}

struct ModelOptions {
  int seats = 2;
  int length = -1;  // --random
  int everySchedule = -1;  // --every-schedule: the most moves
  int seed = 1;
  int mostStates = 20000000;
  bool walking = false;
  bool interrupts = false;
  bool withoutEsc = false;
  bool seated = false;
  bool reversed = false;
  std::string goal;
};

const char* const kGoalWords[] = {"double-entry", "newcomers-lock", "emptied-table",
                                  "neighbours-eating", "lost-ending", "double-seat",
                                  "hidden-hunger", "lock-left-held", "starvation", "all", nullptr};

bool readModelOptions(int argc, char** argv, ModelOptions* options) {
  const Option table[] = {
      numberOption("--seats", &options->seats, 1, kMachineSeats, "--seats takes 1 to 5"),
      numberOption("--random", &options->length, 0, 1000000, "--random takes a length"),
      numberOption("--seed", &options->seed, 0, 2000000000, "--seed takes a number"),
      numberOption("--every-schedule", &options->everySchedule, 0, 1000,
                   "--every-schedule takes 0 to 1000 moves"),
      numberOption("--most-states", &options->mostStates, 1, 2000000000,
                   "--most-states takes a number above 0"),
      wordOption("--goal", &options->goal, kGoalWords, "unknown goal '%s'"),
      flagOption("--walk", &options->walking),
      flagOption("--interrupts", &options->interrupts),
      flagOption("--without-esc", &options->withoutEsc),
      flagOption("--seated", &options->seated),
      flagOption("--reversed", &options->reversed),
  };
  OptionFault fault;
  if (readOptions(argc, argv, 1, table, &fault)) return true;
  fprintf(stderr, "%s: %s\n", argv[0], fault.message.c_str());
  return false;
}

const GoalMoments* goalNamed(const std::string& name) {
  for (const GoalMoments& known : kGoalMoments)
    if (name == known.name) return &known;
  return nullptr;
}

// The shortest schedule by every order of the moves, for one goal of moments.
int searchEverySchedule(const ModelOptions& options, SearchBounds bounds) {
  const GoalMoments* goal = goalNamed(options.goal);
  if (goal == nullptr || goal->moments == 0) {
    fprintf(stderr, "--every-schedule answers one moment: not all, not starvation\n");
    return 1;
  }
  bounds.interrupts = options.interrupts || goal->moments == kLockHeldAtEnd;
  EveryScheduleAnswer answer;
  shortestByEverySchedule(options.seats, bounds, goal->moments, options.everySchedule, &answer);
  printf("performed %llu\n", static_cast<unsigned long long>(answer.movesPerformed));
  printf("answer %s\n", answer.found ? "found" : "none");
  for (const Move& move : answer.shortest) printMove(move);
  return 0;
}

// Not exit: its flush of every stream would flush the philosophers' streams too.
[[noreturn]] void endWith(int status) {
  if (!machineFault().empty()) printf("fault %s\n", machineFault().c_str());
  fflush(stdout);
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  ModelOptions options;
  if (!readModelOptions(argc, argv, &options)) return 1;
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  leaveOutEsc(options.withoutEsc);
  if (options.walking || options.length >= 0) {
    startMachine(options.seats);
    endWith(options.walking ? walk() : randomWalk(options.length, static_cast<unsigned>(options.seed)));
  }
  if (options.goal.empty()) {
    fprintf(stderr, "%s: --goal, --walk or --random needed\n", argv[0]);
    return 1;
  }
  SearchBounds bounds;
  bounds.mostStates = static_cast<uint64_t>(options.mostStates);
  bounds.fromSeated = options.seated;
  bounds.reversed = options.reversed;
  if (options.everySchedule >= 0) endWith(searchEverySchedule(options, bounds));
  if (options.goal == "all") endWith(searchAll(options.seats, bounds));
  const GoalMoments& goal = *goalNamed(options.goal);
  bounds.interrupts = options.interrupts || goal.moments == kLockHeldAtEnd;
  endWith(search(options.seats, goal, bounds));
}
