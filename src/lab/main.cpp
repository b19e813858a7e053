// symposium-lab: the race laboratory. Runs the unchanged philosopher programs under the gate,
// replays a scenario headless or lets a person play the scheduler in the view.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "lab/code_lines.h"
#include "lab/exercise.h"
#include "lab/explore.h"
#include "lab/lab.h"
#include "lab/scenario.h"
#include "lab/trace_svg.h"
#include "lab/view.h"
#include "posix/files.h"
#include "posix/options.h"

namespace {

// Turns the command line into one run of the lab and the run's result into an exit status. The
// options are read and checked for contradictions first, then main picks one use: pane, kept
// trace, replay, stepped scenario, exercise or free view. The uses that run philosophers open the
// trace before the lab, because the lab writes into it, and end the lab before closing it. Errors
// travel up as a bool and a message until fail prints them. A signal noted by the lab outranks the
// other results in the exit status.
constexpr int kExitBadInput = 1;
// Given when a replay stops before its last step or a checked solution misses the goal, so that a
// script can tell this from bad input.
constexpr int kExitNotMet = 2;

void printUsage(FILE* out) {
  fprintf(
      out,
      "usage: symposium-lab --replay FILE [--program P] [--trace OUT] [--svg OUT] [--dir DIR]\n"
      "                     [--steps N]\n"
      "       symposium-lab [--trace OUT] [--svg OUT] [--dir DIR] [--save FILE] [--panes SOCKET]\n"
      "                     PROGRAM...\n"
      "       symposium-lab --step FILE [--program P] [--predict] [--trace OUT] [--svg OUT]\n"
      "                     [--save FILE]\n"
      "       symposium-lab --exercise NAME [--check SCENARIO] [--predict] [--save FILE]\n"
      "       symposium-lab --pane K SOCKET\n"
      "       symposium-lab --from-trace TRACE --svg OUT\n"
      "       symposium-lab --explore GOAL [--program P] [--seats N] [--most-states M]\n"
      "                     [--without-esc]\n"
      "\n"
      "Runs philosophers (PROGRAM: plain, starve or atomic; 1 to 5) under a gate that holds\n"
      "each before every read and write of the table file until it is granted.\n"
      "  --replay FILE   perform a scenario file without a view, then print the moments\n"
      "  --step FILE     the view, with the scenario's lines performed one by one on a key\n"
      "  --exercise NAME the view, with the goal of exercises/NAME on top\n"
      "  --check SCEN.   replay a solution of the exercise: 0 goal reached, 2 not\n"
      "  --predict       the view asks what a grant's lines will say before it reveals them\n"
      "  --program P     run every philosopher of the scenario as P instead\n"
      "  --trace OUT     write every step, event and moment to OUT\n"
      "  --svg OUT       draw the trace as swimlanes to OUT (SVG) when the lab ends\n"
      "  --from-trace T  draw a kept trace T instead of running a lab\n"
      "  --dir DIR       the run folder (dat/ and work/ in it); default a fresh temporary one\n"
      "  --steps N       grants one 'run ... until' may take (default 2000)\n"
      "  --save FILE     the view writes what was done to FILE as a scenario\n"
      "  --panes SOCKET  the view lets philosophers' panes connect at SOCKET\n"
      "  --pane K SOCKET show philosopher K's window here and type into it (scripts/dinner --lab)\n"
      "  --explore GOAL  follow every reachable state of N philosophers of P (2 of plain) in\n"
      "                  the model dinner: prove that no schedule brings GOAL, or replay the\n"
      "                  shortest one found under the gate and print it as a scenario\n"
      "                  (double-entry, newcomers-lock, emptied-table, neighbours-eating,\n"
      "                  lost-ending, double-seat, hidden-hunger, lock-left-held, starvation)\n"
      "Exit status: 0 done, 1 bad input or no gate possible, 2 a condition not met or no\n"
      "schedule found.\n");
}

// An empty string or list means the option was not given; checkUse and main choose the use by that
// alone.
struct Options {
  std::string replay;
  std::string program;
  std::string trace;
  std::string dir;
  std::string save;
  std::string svg;
  std::string fromTrace;
  std::string panes;
  std::string step;      // --step FILE: the view steps through this scenario
  std::string exercise;  // --exercise NAME
  std::string check;     // --check SCENARIO: a solution of the exercise, replayed
  bool predict = false;  // --predict: the view asks what a grant's lines will say first
  // Philosopher 0 is a real choice, so -1 stands for no pane.
  int pane = -1;  // --pane K: this process shows philosopher K's window
  // Bounds the grants of one run step, not of the whole scenario.
  int runSteps = 2000;
  std::vector<std::string> programs;
};

// The closing nullptr marks the end of the list for the option rows that take it.
const char* const kProgramNames[] = {"plain", "starve", "atomic", nullptr};

// What the options name together: one of the lab's four uses, and nothing that belongs to another.
bool checkUse(const Options& options, std::string* error) {
  // A pane only shows a window of a lab that runs elsewhere, so it needs no programs or scenario
  // and skips the tests below.
  if (options.pane >= 0) return true;
  if (!options.fromTrace.empty()) {
    // Drawing needs a place to draw to, and a replay or programs beside it would ask for a second
    // use.
    if (options.svg.empty() || !options.replay.empty() || !options.programs.empty()) {
      *error = "--from-trace draws a kept trace: it takes --svg OUT and nothing to run";
      return false;
    }
    return true;
  }
  // Tested before the sources are counted, so a lone --check gets this message and not the general
  // one.
  if (!options.check.empty() && options.exercise.empty()) {
    *error = "--check marks a solution of an exercise: name it with --exercise NAME";
    return false;
  }
  // Each test counts as 0 or 1: --replay FILE together with the operand plain makes 2 and is
  // refused below.
  const int sources = !options.replay.empty() + !options.step.empty() +
                      !options.exercise.empty() + !options.programs.empty();
  if (sources == 0) {
    *error = "name a scenario (--replay FILE, --step FILE), an exercise or the philosophers' programs";
    return false;
  }
  if (sources > 1) {
    *error = "a replay, a scenario stepped through and an exercise name their own philosophers";
    return false;
  }
  // The override would change the seats the exercise's goal is written for; a scenario may be
  // overridden, an exercise not.
  if (!options.exercise.empty() && !options.program.empty()) {
    *error = "an exercise names its own programs";
    return false;
  }
  return true;
}

bool readOptions(int argc, char** argv, Options* options, std::string* error) {
  // The rows hold pointers into *options, so reading the arguments fills the struct directly. A
  // new option needs a field, a row here and a line in printUsage. --explore has no row because
  // main hands it over before this runs.
  const Option rows[] = {
      textOption("--replay", &options->replay),
      wordOption("--program", &options->program, kProgramNames,
                 "unknown program '%s' (plain, starve or atomic)"),
      textOption("--trace", &options->trace),
      textOption("--dir", &options->dir),
      textOption("--svg", &options->svg),
      textOption("--from-trace", &options->fromTrace),
      textOption("--save", &options->save),
      textOption("--panes", &options->panes),
      textOption("--step", &options->step),
      textOption("--exercise", &options->exercise),
      textOption("--check", &options->check),
      flagOption("--predict", &options->predict),
      withSecondText(numberOption("--pane", &options->pane, 0, kMostPhilosophers - 1,
                                  "--pane needs a philosopher from 0 to 4 and a socket"),
                     &options->panes),
      numberOption("--steps", &options->runSteps, 1, 1000000,
                   "--steps needs a number from 1 to 1000000"),
      operandsOption(&options->programs, kProgramNames),
  };
  OptionFault fault;
  if (!readOptions(argc, argv, 1, rows, &fault)) {
    *error = fault.message;
    return false;
  }
  // Each option may be right by itself and still clash with another, so the combination is judged
  // only once all are read.
  return checkUse(*options, error);
}

// The philosopher programs are the ones built and installed beside the lab.
std::string ownFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  // Without a readable link the programs are looked for in the current folder.
  if (length <= 0) return ".";
  const std::string self(path, static_cast<size_t>(length));
  // Cuts the program's own name: /opt/bin/symposium-lab gives /opt/bin.
  return self.substr(0, self.rfind('/'));
}

std::string programList(const std::vector<std::string>& programs) {
  std::string list;
  // The blank goes before every name but the first, so the list has none at either end.
  for (const std::string& program : programs) list += (list.empty() ? "" : " ") + program;
  return list;
}

// Prints the reason and hands the status back, so that a caller can report and return in one
// statement.
int fail(const std::string& message, int status) {
  fprintf(stderr, "symposium-lab: %s\n", message.c_str());
  return status;
}

// The lab started, its philosophers at their banners; false and the reason when not.
bool openLab(Lab& lab, const Options& options, const std::vector<std::string>& programs,
             FILE* trace, std::string* error) {
  LabSetup setup;
  setup.programs = programs;
  setup.binDir = ownFolder();
  setup.runDir = options.dir;
  setup.trace = trace;
  // Output is kept only when panes may connect to the lab.
  setup.keepOutput = !options.panes.empty();
  // Code lines are shown only in the trace, the picture and the view (which always keeps a trace).
  const bool codeLinesInBuild = codeLinesBuilt(&lab.noCodeLines);
  // Both are needed: a build that can find code lines, and a trace to write them to.
  setup.codeLines = codeLinesInBuild && trace != nullptr;
  if (trace != nullptr)
    fprintf(trace, "# symposium-lab trace: philosophers %s\n", programList(programs).c_str());
  // Built without libdw the lab says so at once, not at whichever philosopher's first table call
  // comes first: the trace of a view and that of its replay then agree line for line.
  if (trace != nullptr && !codeLinesInBuild) fprintf(trace, "# %s\n", lab.noCodeLines.c_str());
  // The setup carries the trace, so the heading lines above stand in the file before anything the
  // lab writes there.
  if (!startLab(lab, setup, error)) return false;
  LabLimits limits;
  // The philosophers must come to rest before their states are looked at; the loop below would
  // otherwise judge them while they still start.
  if (!settleLab(lab, limits, error)) return false;
  // A philosopher that has ended before the first grant did not get as far as the gate. Its last
  // window line is added to the message, since that is where a program would say why.
  for (const Philosopher& philosopher : lab.philosophers) {
    if (philosopher.state == kEnded) {
      *error = "p" + std::to_string(philosopher.number) + " (symposium-" + philosopher.program +
               ") could not be started under the gate: " + lastWindowLine(philosopher);
      return false;
    }
  }
  return true;
}

// The trace file, readable again for the picture; a temporary one when a picture is asked for
// or may be (the view draws what was done so far). None when neither is.
bool openTrace(const Options& options, bool forView, FILE** trace, std::string* error) {
  if (!options.trace.empty()) {
    *trace = createOutputFile(options.trace, "w+");
    if (*trace != nullptr) return true;
    *error = "cannot write " + options.trace + ": " + strerror(errno);
    return false;
  }
  // Success with *trace still as the caller set it, nullptr: the callers test for that before they
  // write or close.
  if (options.svg.empty() && !forView) return true;
  *trace = tmpfile();
  if (*trace != nullptr) return true;
  *error = std::string("cannot make a temporary trace: ") + strerror(errno);
  return false;
}

// The trace opened and the lab started with it; when either fails, nothing is left open.
bool openTracedLab(Lab& lab, const Options& options, const std::vector<std::string>& programs,
                   bool forView, FILE** trace, std::string* error) {
  // The lab has not been started at this point, so there is nothing to end.
  if (!openTrace(options, forView, trace, error)) return false;
  if (openLab(lab, options, programs, *trace, error)) return true;
  // endLab also follows a start that failed halfway. It comes before fclose because the lab was
  // given this trace to write to.
  endLab(lab);
  if (*trace != nullptr) fclose(*trace);
  *trace = nullptr;
  return false;
}

// Common end of a replay and of the view: ends the lab, completes and closes the trace, prints the
// moments and settles the exit status. The caller must not use the trace afterwards.
int finish(Lab& lab, const Options& options, FILE* trace, int status) {
  // The moments are read only after the lab has ended, and nothing of the lab can follow them in
  // the trace.
  endLab(lab);
  const std::string moments = momentsLine(lab.moments);
  std::string error;
  bool drawn = true;
  if (trace != nullptr) {
    fprintf(trace, "%s\n", moments.c_str());
    // Drawn after the moments line is written and before the close: a temporary trace is gone once
    // it is closed.
    if (!options.svg.empty()) drawn = drawTraceFile(trace, options.svg, &error);
    fclose(trace);
  }
  printf("%s\n", moments.c_str());
  // A failed picture is reported but does not return here, so that a signal still decides the
  // status.
  if (!drawn) fail(error, kExitBadInput);
  // The shell's convention for a death by signal: SIGINT, number 2, gives 130.
  if (lab.endingSignal != 0) return 128 + lab.endingSignal;
  // A picture that could not be drawn replaces even a good status, so success means that
  // everything asked for was made.
  return drawn ? status : kExitBadInput;
}

int replay(const Options& options) {
  Scenario scenario;
  std::string error;
  if (!readScenario(options.replay, &scenario, &error)) return fail(error, kExitBadInput);
  // Every seat gets the given program and the number of seats stays, so the philosopher numbers in
  // the steps remain valid.
  if (!options.program.empty())
    for (std::string& program : scenario.programs) program = options.program;
  FILE* trace = nullptr;
  Lab lab;
  if (!openTracedLab(lab, options, scenario.programs, false, &trace, &error))
    return fail(error, kExitBadInput);
  ReplayLimits limits;
  // Only the step limit comes from the options; the other limits keep their defaults.
  limits.runSteps = options.runSteps;
  std::string why;
  const bool done = performScenario(lab, scenario, limits, &why);
  if (!done) {
    // The reason goes to the trace as well, as a comment line, so that a kept trace tells why it
    // ends early.
    fprintf(stderr, "symposium-lab: %s: %s\n", options.replay.c_str(), why.c_str());
    if (trace != nullptr) fprintf(trace, "# stopped at %s\n", why.c_str());
  }
  // A replay that stopped early goes through finish too, so its trace and picture are still made
  // up to that point.
  return finish(lab, options, trace, done ? 0 : kExitNotMet);
}

// A kept trace drawn, nothing run.
int drawKeptTrace(const Options& options) {
  // A trace is about 100 bytes a step: a million steps are 100 MB.
  constexpr long long kMostTraceBytes = 1LL << 30;
  std::string error;
  // The limit is 1073741824 bytes, about ten times the million steps reckoned above.
  FILE* in = openInputFile(options.fromTrace, kMostTraceBytes, "trace", &error);
  if (in == nullptr) return fail("cannot read " + options.fromTrace + ": " + error, kExitBadInput);
  const bool drawn = drawTraceFile(in, options.svg, &error);
  // Closed before the result is looked at, so both outcomes leave the file closed.
  fclose(in);
  if (!drawn) return fail(options.fromTrace + ": " + error, kExitBadInput);
  return 0;
}

// The view on the lab's own terminal, for the programs given, a scenario to step through or an
// exercise.
int interactive(const Options& options, const std::vector<std::string>& programs,
                const Scenario* script, const Exercise* exercise) {
  // Keys come from standard input and the view goes to standard output, so both must be terminals.
  // It is tested before any philosopher is started.
  if (isatty(0) != 1 || isatty(1) != 1)
    return fail("the view needs a terminal (or use --replay FILE)", kExitBadInput);
  std::string error;
  // Checked while nothing runs yet, so a bad socket path needs no lab to be ended.
  if (!options.panes.empty() && !checkPanesPath(options.panes, &error))
    return fail(error, kExitBadInput);
  FILE* trace = nullptr;
  Lab lab;
  // The view gets a trace even without --trace or --svg, because it may be asked for a picture
  // while it runs.
  if (!openTracedLab(lab, options, programs, true, &trace, &error))
    return fail(error, kExitBadInput);
  ReplayLimits limits;
  limits.runSteps = options.runSteps;
  ViewSetup view;
  view.savePath = options.save;
  view.panesPath = options.panes;
  view.svgPath = options.svg;
  // Script and exercise are borrowed from the caller, whose local variables outlive this call. At
  // most one of them is set; both are nullptr for programs named on the command line.
  view.script = script;
  view.exercise = exercise;
  view.predict = options.predict;
  // The view's own result becomes the exit status unless a signal or a failed picture overrides it
  // in finish.
  const int status = runView(lab, limits, view);
  return finish(lab, options, trace, status);
}

int stepThrough(const Options& options) {
  Scenario scenario;
  std::string error;
  if (!readScenario(options.step, &scenario, &error)) return fail(error, kExitBadInput);
  // The override is made in the scenario itself, so the lab and the script shown in the view name
  // the same programs.
  if (!options.program.empty())
    for (std::string& program : scenario.programs) program = options.program;
  return interactive(options, scenario.programs, &scenario, nullptr);
}

std::string programsWords(const std::vector<std::string>& programs) {
  return programList(programs);
}

// A student's scenario replayed against the exercise: one line that says whether it reached the
// goal. A scenario that stops at a condition not met is judged by what it reached before.
int checkSolution(const Options& options, const Exercise& exercise) {
  Scenario scenario;
  std::string error;
  if (!readScenario(options.check, &scenario, &error)) return fail(error, kExitBadInput);
  // Order and number count as well as the names: "plain starve" does not match "starve plain".
  // This is settled before a lab is started.
  if (scenario.programs != exercise.programs) {
    printf("goal not reached: the scenario seats %s, the exercise %s\n",
           programsWords(scenario.programs).c_str(), programsWords(exercise.programs).c_str());
    return kExitNotMet;
  }
  FILE* trace = nullptr;
  Lab lab;
  if (!openTracedLab(lab, options, scenario.programs, false, &trace, &error))
    return fail(error, kExitBadInput);
  ReplayLimits limits;
  limits.runSteps = options.runSteps;
  std::string why;
  // The goal is looked for before each step, so the steps after it are not performed. The reason
  // of a step that fails is dropped, because the verdict below rests on the goal alone.
  for (const ScenarioStep& step : scenario.steps)
    if (goalStep(lab, exercise) > 0 || !performStep(lab, step, limits, &why)) break;
  // The verdict is taken from the lab's records after it has ended, so no philosopher is left
  // running while it is printed.
  endLab(lab);
  if (trace != nullptr) {
    fprintf(trace, "%s\n", momentsLine(lab.moments).c_str());
    fclose(trace);
  }
  // An interrupted check prints no verdict, since the steps may have been cut off before the goal.
  if (lab.endingSignal != 0) return 128 + lab.endingSignal;
  // Asked again because the last step may have reached the goal, after which the loop has no
  // further round to notice it.
  const bool reached = goalStep(lab, exercise) > 0;
  printf("%s\n", (reached ? reachedLine(lab, exercise) : notReachedLine(lab, exercise)).c_str());
  return reached ? 0 : kExitNotMet;
}

int practise(const Options& options) {
  Exercise exercise;
  std::string error;
  if (!readExercise(options.exercise, exercisesFolder(ownFolder()), &exercise, &error))
    return fail(error, kExitBadInput);
  // With --check the exercise is only marked, so it needs no terminal; without it the view opens
  // with the goal.
  if (!options.check.empty()) return checkSolution(options, exercise);
  return interactive(options, exercise.programs, nullptr, &exercise);
}

}  // namespace

int main(int argc, char** argv) {
  // Help is taken only as the sole argument; beside others it goes to the option reader like any
  // word.
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    printUsage(stdout);
    return 0;
  }
  // Found at any position, --explore takes over the whole command line, since it has options of
  // its own such as --seats.
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--explore") == 0) return exploreMain(argc, argv, ownFolder());
  Options options;
  std::string error;
  // The usage goes to stderr here and to stdout for --help, so that asked-for help can be piped.
  if (!readOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "symposium-lab: %s\n", error.c_str());
    printUsage(stderr);
    return kExitBadInput;
  }
  // A pane comes first because checkUse let it pass without looking at the other options.
  if (options.pane >= 0) return runPane(options.pane, options.panes);
  if (!options.fromTrace.empty()) return drawKeptTrace(options);
  if (!options.replay.empty()) return replay(options);
  if (!options.step.empty()) return stepThrough(options);
  if (!options.exercise.empty()) return practise(options);
  // Reached only with programs given: checkUse has refused a command line that names nothing to
  // run.
  return interactive(options, options.programs, nullptr, nullptr);
}
