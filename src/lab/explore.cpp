// The complete search: symposium-lab --explore GOAL asks the model dinner of the program
// (symposium-model-<program>, the programs' own code on a model platform) for every reachable
// state, and either proves that no schedule brings the goal or takes the shortest one it found
// (a fair cycle for starvation), replays it on the real programs under the gate, and prints it
// as a scenario once the replay has shown the moment.
//
// The model answers in lines over a pipe ("states S", "answer found", "move grant 0", "cycle",
// ...: src/model/main.cpp); nothing else passes between the two.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the search as they end the rest of the lab: the model
// and every philosopher of a replay are ended, the replay's run folder is removed, one line
// says so, and the lab exits with 128 + the signal.
#include "lab/explore.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "lab/scenario.h"
#include "posix/options.h"
#include "posix/signals.h"

namespace {

constexpr int kExitFound = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitNotFound = 2;
constexpr int kCycleRepeats = 3;  // a starving philosopher's neighbours each eat three times

// ---- Goals and options ----

struct Goal {
  const char* name;
  int moment;            // the lab's moment that shows it
  const char* sentence;  // what never happens, when no schedule exists
  bool atomicOnly;       // only the atomised write can bring it
};

const Goal kGoals[] = {
    {"double-entry", kDoubleEntry,
     "no two philosophers both read the lock free before either sets it", false},
    {"newcomers-lock", kNewcomerLock,
     "nobody enters past a newcomer's lock while another holds the lock", false},
    {"emptied-table", kEmptiedTable,
     "nobody enters through an emptied table while another holds the lock", false},
    {"neighbours-eating", kNeighboursEating, "two neighbours never eat together", false},
    {"lost-ending", kEndingOverwritten, "the ending of the dinner is never overwritten", false},
    {"double-seat", kDoubleSeat, "no two philosophers ever sit at one seat", false},
    {"hidden-hunger", kHiddenHunger,
     "no philosopher waits for the forks behind a seat line that says thinking", true},
    {"lock-left-held", kLockLeftHeld, "nobody ends while it holds the lock", false},
    {"starvation", kStarvation, "no fair schedule lets a hungry philosopher starve beside eating neighbours",
     false},
};

struct ExploreOptions {
  const Goal* goal = nullptr;
  std::string program = "plain";
  int seats = 2;
  int mostStates = 20000000;
  bool withoutEsc = false;  // nobody ends the dinner
};

const char* const kGoalNames[] = {"double-entry",  "newcomers-lock", "emptied-table",
                                  "neighbours-eating", "lost-ending", "double-seat",
                                  "hidden-hunger", "lock-left-held", "starvation", nullptr};
const char* const kPrograms[] = {"plain", "starve", "atomic", nullptr};

bool readExploreOptions(int argc, char** argv, ExploreOptions* options, std::string* error) {
  std::string goal;
  const Option table[] = {
      wordOption("--explore", &goal, kGoalNames,
                 "unknown goal '%s' (double-entry, newcomers-lock, emptied-table, "
                 "neighbours-eating, lost-ending, double-seat, hidden-hunger, lock-left-held, "
                 "starvation)"),
      wordOption("--program", &options->program, kPrograms,
                 "unknown program '%s' (plain, starve or atomic)"),
      numberOption("--seats", &options->seats, 1, kMostPhilosophers, "--seats takes 1 to 5"),
      numberOption("--most-states", &options->mostStates, 1, 2000000000,
                   "--most-states takes a number above 0"),
      flagOption("--without-esc", &options->withoutEsc),
  };
  OptionFault fault;
  if (!readOptions(argc, argv, 1, table, &fault)) {
    *error = fault.message;
    return false;
  }
  for (const Goal& known : kGoals)
    if (goal == known.name) options->goal = &known;
  if (options->goal != nullptr) return true;
  *error = "--explore needs a goal";
  return false;
}

// ---- The signals that end the search ----

// Blocked from the start and read from a descriptor, so that none is lost between the search
// and the replay: while the model searches, the lab waits on this descriptor beside the model's
// pipe; during the replay the gate's own descriptor takes them (lab.endingSignal).
struct SearchEnding {
  int signalFd = -1;
  sigset_t maskBefore;
  int signal = 0;  // the signal that ends the search, 0 none
};

SearchEnding ending;

bool watchEndingSignals(std::string* error) {
  ending.signalFd = openSignalDescriptor({SIGINT, SIGTERM, SIGHUP, SIGQUIT}, &ending.maskBefore);
  if (ending.signalFd >= 0) return true;
  *error = std::string("cannot watch signals: ") + strerror(errno);
  return false;
}

// True once an ending signal has come.
bool toldToEnd() {
  if (ending.signal == 0) ending.signal = nextSignal(ending.signalFd);
  return ending.signal != 0;
}

int endedBySignal(const ExploreOptions& options) {
  fprintf(stderr, "symposium-lab: the search for %s was told to end (%s)\n", options.goal->name,
          strsignal(ending.signal));
  return 128 + ending.signal;
}

// ---- The model's answer ----

struct ModelMove {
  std::string kind;  // grant, enter, esc, interrupt
  int philosopher = 0;
};

struct ModelAnswer {
  std::string answer;  // found, none, cut
  std::string states, transitions, unexplored, seconds, memory, fault;
  std::string runs, runMoves, runSeconds;  // the directed runs, where they were made
  bool byRuns = false;                      // found by them, not by the graph
  int seat = -1;
  std::vector<ModelMove> prefix;
  std::vector<ModelMove> cycle;
};

// The model's lines until it closes its end, or until an ending signal comes.
void readModelOutput(int fd, std::string* output) {
  pollfd fds[] = {{fd, POLLIN, 0}, {ending.signalFd, POLLIN, 0}};
  char buffer[4096];
  while (!toldToEnd()) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0 || (got < 0 && errno != EINTR)) return;
    if (got > 0) output->append(buffer, static_cast<size_t>(got));
  }
}

// False when the model failed (error says how) or an ending signal came (toldToEnd).
bool runModel(const ExploreOptions& options, const std::string& binDir, std::string* output,
              std::string* error) {
  const std::string model = binDir + "/symposium-model-" + options.program;
  const std::string seats = std::to_string(options.seats);
  const std::string most = std::to_string(options.mostStates);
  int out[2];
  if (pipe(out) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  const pid_t lab = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The lab alone ends a search: the terminal's interrupt, quit and hangup, which reach the
    // whole process group, leave the model to the lab; and the model ends with the lab,
    // however the lab ends.
    sigprocmask(SIG_SETMASK, &ending.maskBefore, nullptr);
    for (const int ignored : {SIGINT, SIGQUIT, SIGHUP}) signal(ignored, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != lab) _exit(127);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(model.c_str(), model.c_str(), "--seats", seats.c_str(), "--goal", options.goal->name,
          "--most-states", most.c_str(), options.withoutEsc ? "--without-esc" : nullptr,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  readModelOutput(out[0], output);
  close(out[0]);
  if (ending.signal != 0) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (toldToEnd()) return false;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = "the model dinner " + model + " failed" +
           (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? " to start" : "");
  return false;
}

// The lines that are one figure or word each, kept as the model wrote them.
struct AnswerField {
  const char* word;
  std::string ModelAnswer::*field;
};

const AnswerField kAnswerFields[] = {
    {"answer", &ModelAnswer::answer},         {"states", &ModelAnswer::states},
    {"transitions", &ModelAnswer::transitions}, {"unexplored", &ModelAnswer::unexplored},
    {"seconds", &ModelAnswer::seconds},       {"peak-memory", &ModelAnswer::memory},
    {"fault", &ModelAnswer::fault},           {"runs", &ModelAnswer::runs},
    {"run-moves", &ModelAnswer::runMoves},    {"run-seconds", &ModelAnswer::runSeconds},
};

void keepField(const std::string& word, const std::string& value, ModelAnswer* answer) {
  for (const AnswerField& known : kAnswerFields)
    if (word == known.word) answer->*known.field = value;
}

ModelAnswer readAnswer(const std::string& output) {
  ModelAnswer answer;
  std::istringstream lines(output);
  std::string word;
  bool inCycle = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    in >> word;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (word == "move") {
      ModelMove move;
      std::istringstream parts(rest);
      parts >> move.kind >> move.philosopher;
      (inCycle ? answer.cycle : answer.prefix).push_back(move);
    } else if (word == "cycle") {
      inCycle = true;
    } else if (word == "found-by") {
      answer.byRuns = rest == "directed-runs";
    } else if (word == "seat") {
      answer.seat = atoi(rest.c_str());
    } else {
      keepField(word, rest, &answer);
    }
  }
  return answer;
}

// ---- The schedule as a scenario ----

// A key of the timed build ends a phase that runs by its clock: it is typed ahead of the grant
// that begins the phase, and the replay keeps it until the philosopher reads keys, as the model
// had the key come the moment the phase began.
std::vector<ModelMove> keysAhead(std::vector<ModelMove> moves) {
  for (size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].kind != "enter" && moves[i].kind != "esc") continue;
    size_t j = i;
    while (j > 0 && moves[j - 1].philosopher != moves[i].philosopher) --j;
    if (j == 0 || moves[j - 1].kind != "grant") continue;
    const ModelMove key = moves[i];
    moves.erase(moves.begin() + static_cast<long>(i));
    moves.insert(moves.begin() + static_cast<long>(j - 1), key);
  }
  return moves;
}

void appendSteps(const std::vector<ModelMove>& moves, std::string* text) {
  for (size_t i = 0; i < moves.size();) {
    const ModelMove& move = moves[i];
    const std::string who = std::to_string(move.philosopher);
    if (move.kind == "grant") {
      size_t end = i;
      while (end < moves.size() && moves[end].kind == "grant" &&
             moves[end].philosopher == move.philosopher)
        ++end;
      const size_t grants = end - i;
      *text += "grant " + who + (grants > 1 ? " " + std::to_string(grants) : "") + "\n";
      i = end;
      continue;
    }
    if (move.kind == "interrupt") {
      *text += "key " + who + " Ctrl+C\ngrant " + who + "\n";
    } else {
      *text += "key " + who + (move.kind == "esc" ? " Esc" : " Enter") + "\n";
    }
    ++i;
  }
}

std::string programsLine(const ExploreOptions& options) {
  std::string line = "philosophers";
  for (int i = 0; i < options.seats; ++i) line += " " + options.program;
  return line + "\n";
}

// The steps of the schedule; starvation's cycle inside a repeat.
std::string scheduleSteps(const ExploreOptions& options, const ModelAnswer& answer) {
  const bool timed = options.program == "atomic";
  std::string text;
  appendSteps(timed ? keysAhead(answer.prefix) : answer.prefix, &text);
  if (answer.cycle.empty()) return text;
  text += "repeat " + std::to_string(kCycleRepeats) + "\n";
  appendSteps(timed ? keysAhead(answer.cycle) : answer.cycle, &text);
  return text + "end\n";
}

// ---- The replay on the real programs ----

// Ends every philosopher and removes the run folder; a signal the gate took ends the search.
void endReplay(Lab& lab) {
  endLab(lab);
  if (ending.signal == 0) ending.signal = lab.endingSignal;
}

// Runs the scenario under the gate; true when the moment came.
bool replayShows(const ExploreOptions& options, const std::string& binDir, const std::string& steps,
                 std::string* why) {
  Scenario scenario;
  if (!parseScenario(programsLine(options) + steps, "schedule", &scenario, why)) return false;
  Lab lab;
  LabSetup setup;
  setup.programs = scenario.programs;
  setup.binDir = binDir;
  if (!startLab(lab, setup, why) || !settleLab(lab, LabLimits(), why)) {
    endReplay(lab);
    return false;
  }
  bool performed = true;
  for (size_t i = 0; i < scenario.steps.size() && performed; ++i)
    performed = performStep(lab, scenario.steps[i], ReplayLimits(), why);
  const bool shown = performed && lab.moments.count[options.goal->moment] > 0;
  if (performed && !shown) *why = "the replay on the real programs did not show it";
  endReplay(lab);
  return shown;
}

// ---- What is printed ----

std::string figures(const ModelAnswer& answer) {
  return answer.states + " states, " + answer.transitions + " transitions, " + answer.seconds +
         " s";
}

std::string philosophersWords(const ExploreOptions& options) {
  return std::to_string(options.seats) + " symposium-" + options.program +
         (options.seats == 1 ? " philosopher" : " philosophers");
}

bool graphWasCut(const ModelAnswer& answer) {
  return !answer.unexplored.empty() && answer.unexplored != "0";
}

std::string runFigures(const ModelAnswer& answer) {
  return answer.runs + " runs, " + answer.runMoves + " moves, " + answer.runSeconds + " s";
}

void printFound(const ExploreOptions& options, const ModelAnswer& answer, const std::string& steps) {
  if (answer.byRuns && answer.states.empty()) {
    printf("# %s: found by directed runs of %s (%s)\n", options.goal->name,
           philosophersWords(options).c_str(), runFigures(answer).c_str());
  } else if (answer.byRuns) {
    printf("# %s: found by directed runs of %s (%s), after the graph was cut (%s)\n",
           options.goal->name, philosophersWords(options).c_str(), runFigures(answer).c_str(),
           figures(answer).c_str());
  } else if (!graphWasCut(answer)) {
    printf("# %s: found by a complete search of %s (%s)\n", options.goal->name,
           philosophersWords(options).c_str(), figures(answer).c_str());
  } else {
    printf("# %s: found by a search of %s cut at %d states (%s)\n", options.goal->name,
           philosophersWords(options).c_str(), options.mostStates, figures(answer).c_str());
  }
  if (answer.cycle.empty() && !answer.byRuns && !graphWasCut(answer)) {
    printf("# the shortest schedule: %zu moves, replayed on the real programs under the gate\n",
           answer.prefix.size());
  } else if (answer.cycle.empty()) {
    printf("# a schedule of %zu moves (%s), replayed on the real programs under the gate\n",
           answer.prefix.size(),
           answer.byRuns ? "not the shortest" : "the shortest among the states followed");
  } else {
    printf(
        "# seat %d starves: %zu moves to a cycle of %zu moves in which it is hungry all along and\n"
        "# never eats while its neighbours do, and every philosopher moves; replayed under the gate\n",
        answer.seat, answer.prefix.size(), answer.cycle.size());
  }
  printf("%s\n%s", programsLine(options).c_str(), steps.c_str());
}

}  // namespace

int exploreMain(int argc, char** argv, const std::string& binDir) {
  ExploreOptions options;
  std::string error;
  if (!readExploreOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "symposium-lab: %s\n", error.c_str());
    return kExitBadInput;
  }
  if (options.goal->atomicOnly && options.program != "atomic") {
    printf("no schedule exists: symposium-%s has no atomised write that could withdraw a status; %s.\n",
           options.program.c_str(), options.goal->sentence);
    return kExitNotFound;
  }
  if (!watchEndingSignals(&error)) {
    fprintf(stderr, "symposium-lab: %s\n", error.c_str());
    return kExitBadInput;
  }
  std::string output;
  if (!runModel(options, binDir, &output, &error)) {
    if (toldToEnd()) return endedBySignal(options);
    fprintf(stderr, "symposium-lab: %s\n", error.c_str());
    return kExitBadInput;
  }
  const ModelAnswer answer = readAnswer(output);
  if (!answer.fault.empty()) {
    fprintf(stderr, "symposium-lab: the model could not hold the dinner: %s\n", answer.fault.c_str());
    return kExitBadInput;
  }
  if (answer.answer == "none") {
    printf("no schedule exists: every reachable state of %s was explored (%s%s); %s.\n",
           philosophersWords(options).c_str(), figures(answer).c_str(),
           options.withoutEsc ? ", nobody pressing Esc" : "", options.goal->sentence);
    return kExitNotFound;
  }
  if (answer.answer != "found") {
    printf("none found within %d states of %s (%s states left unexplored, %s%s).\n",
           options.mostStates, philosophersWords(options).c_str(), answer.unexplored.c_str(),
           figures(answer).c_str(),
           answer.runs.empty() ? "" : ("; directed runs found none: " + runFigures(answer)).c_str());
    return kExitNotFound;
  }
  const std::string steps = scheduleSteps(options, answer);
  const bool replayed = replayShows(options, binDir, steps, &error);
  if (toldToEnd()) return endedBySignal(options);
  if (!replayed) {
    fprintf(stderr, "symposium-lab: the model's schedule for %s did not replay: %s\n",
            options.goal->name, error.c_str());
    return kExitBadInput;
  }
  printFound(options, answer, steps);
  return kExitFound;
}
