// What a step of the gate costs: from a grant to the philosopher's next stop, over the shipped
// scenarios, measured with the gate as the lab uses it. Built beside the lab, never run by the
// tests (scripts/lab-figures and scripts/measure-gate run it).
//
//   symposium-lab-bench SCENARIO... [--rounds N]
//   symposium-lab-bench --against-bare SCENARIO... [--rounds N]
//
// --against-bare sets the gate beside a bare tracer on the same stops: each round replays the
// scenario under the gate, which records every stop, resume, key and end in order, then has a
// bare tracer repeat exactly those on fresh philosophers: the same filter, PTRACE_CONT at every
// stop in the recorded order, the keys typed where the gate typed them, and nothing else (no
// exit stops, no look at the calls, no table file read, no trace). A second bare run also stops
// at the end of every call the gate followed to its end (PTRACE_SYSCALL, then PTRACE_CONT):
// what the gate's stops cost by themselves, without anything the gate does at them. All are
// timed from everyone at their banners to the scenario's end and divided by the gate's steps.
// A scenario of the timed build waits for its phases and says nothing about the gate's cost.
#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/clock.h"
#include "lab/lab.h"
#include "lab/scenario.h"
#include "posix/files.h"
#include "posix/options.h"
#include "posix/ptrace.h"

namespace {

std::string ownFolder(const char* argv0) {
  const std::string self = argv0;
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

// The scenario's steps, each grant timed from the moment everyone is quiet (a timed phase is
// waited out before, untimed) to the granted philosopher's next stop. Runs and keys are
// performed untimed.
bool timeScenario(const Scenario& scenario, const std::string& binDir,
                  std::vector<double>* micros) {
  Lab lab;
  LabSetup setup;
  setup.programs = scenario.programs;
  setup.binDir = binDir;
  setup.trace = getenv("LAB_BENCH_TRACE") != nullptr ? stderr : nullptr;
  std::string why;
  ReplayLimits limits;
  if (!startLab(lab, setup, &why) || !settleLab(lab, limits.lab, &why)) {
    fprintf(stderr, "symposium-lab-bench: %s\n", why.c_str());
    endLab(lab);
    return false;
  }
  bool done = true;
  for (const ScenarioStep& step : scenario.steps) {
    if (step.action != kGrantAction) done = performStep(lab, step, limits, &why);
    for (int i = 0; step.action == kGrantAction && i < step.count && done; ++i) {
      done = settleLab(lab, limits.lab, &why);
      const int64_t start = monotonicNanos();
      done = done && grantStep(lab, step.philosopher, limits.lab, &why);
      micros->push_back(static_cast<double>(monotonicNanos() - start) / 1000.0);
    }
    if (!done) {
      fprintf(stderr, "symposium-lab-bench: line %d: %s\n", step.line, why.c_str());
      break;
    }
  }
  endLab(lab);
  return done;
}

// ---- The gate, its whole scenario timed ----

// The scenario replayed under the gate, its events recorded; microseconds a step from everyone
// at their banners to the last step, -1 when the replay failed.
struct ProcessorTime {
  double user = 0;    // microseconds a step
  double system = 0;
};

double microsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

// The bench's own processor time so far: under the gate, the gate's.
ProcessorTime ownProcessorTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  ProcessorTime time;
  time.user = microsOf(usage.ru_utime);
  time.system = microsOf(usage.ru_stime);
  return time;
}

double gateRun(const Scenario& scenario, const std::string& binDir,
               std::vector<GateEvent>* events, int* steps, ProcessorTime* own) {
  Lab lab;
  LabSetup setup;
  setup.programs = scenario.programs;
  setup.binDir = binDir;
  setup.events = events;
  std::string why;
  ReplayLimits limits;
  if (!startLab(lab, setup, &why) || !settleLab(lab, limits.lab, &why)) {
    fprintf(stderr, "symposium-lab-bench: %s\n", why.c_str());
    endLab(lab);
    return -1;
  }
  events->push_back(GateEvent());  // the mark: the clock starts here
  const int64_t start = monotonicNanos();
  const ProcessorTime before = ownProcessorTime();
  const bool done = performScenario(lab, scenario, limits, &why);
  const int64_t elapsed = monotonicNanos() - start;
  const ProcessorTime after = ownProcessorTime();
  *steps = lab.steps;
  lab.setup.events = nullptr;  // the lab's own ending is no part of the scenario
  endLab(lab);
  if (!done || lab.steps == 0) {
    fprintf(stderr, "symposium-lab-bench: %s\n", why.c_str());
    return -1;
  }
  own->user = (after.user - before.user) / lab.steps;
  own->system = (after.system - before.system) / lab.steps;
  return static_cast<double>(elapsed) / 1000.0 / lab.steps;
}

// ---- The bare tracer ----

struct BareTracee {
  pid_t pid = -1;
  int ptyFd = -1;
};

// In the child: traced, stopped until the tracer has set its options, filtered, executed.
[[noreturn]] void becomeBareTracee(const std::string& path, const std::string& workDir,
                                   std::vector<sock_filter>& filter) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(workDir.c_str()) != 0) _exit(127);
  if (traceRequest(PTRACE_TRACEME, 0, 0, 0) != 0) _exit(127);
  raise(SIGSTOP);
  if (installSeccompFilter(filter) != nullptr) _exit(127);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), argv);
  _exit(127);
}

bool startBareTracee(const std::string& path, const std::string& workDir, BareTracee* tracee) {
  std::vector<sock_filter> filter = gateFilter();
  winsize size{kLabWindowLines, kLabWindowColumns, 0, 0};
  const pid_t pid = forkpty(&tracee->ptyFd, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) becomeBareTracee(path, workDir, filter);
  tracee->pid = pid;
  fcntl(tracee->ptyFd, F_SETFL, fcntl(tracee->ptyFd, F_GETFL) | O_NONBLOCK);
  int status = 0;
  if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) return false;
  if (traceRequest(PTRACE_SETOPTIONS, pid, 0, kTraceOptions) != 0) return false;
  traceRequest(PTRACE_CONT, pid, 0, 0);
  return true;
}

// Until the tracee's next stop at a call the filter sends, through its exec, its signals and
// the end of a call it was resumed into; false when it ended instead.
bool awaitFilterStop(const BareTracee& tracee) {
  for (;;) {
    int status = 0;
    if (waitpid(tracee.pid, &status, __WALL) != tracee.pid) return false;
    switch (traceStopOf(status)) {
      case kSeccompStop:
        return true;
      case kTraceeEnded:
        return false;
      case kCallStop:
        traceRequest(PTRACE_CONT, tracee.pid, 0, 0);
        break;
      case kSignalStop:
        traceRequest(PTRACE_CONT, tracee.pid, 0, static_cast<uint64_t>(WSTOPSIG(status)));
        break;
      default:
        traceRequest(PTRACE_CONT, tracee.pid, 0, 0);
        break;
    }
  }
}

bool awaitEnd(const BareTracee& tracee) {
  for (;;) {
    int status = 0;
    if (waitpid(tracee.pid, &status, __WALL) != tracee.pid) return false;
    if (traceStopOf(status) == kTraceeEnded) return true;
    traceRequest(PTRACE_CONT, tracee.pid, 0, 0);
  }
}

// Window output, read now and then: a terminal holds far more than the few steps between.
void drainTerminals(const std::vector<BareTracee>& tracees) {
  char buffer[4096];
  for (const BareTracee& tracee : tracees)
    while (read(tracee.ptyFd, buffer, sizeof buffer) > 0) {
    }
}

void endBareTracees(std::vector<BareTracee>& tracees) {
  for (BareTracee& tracee : tracees) {
    if (tracee.pid > 0) {
      kill(tracee.pid, SIGKILL);
      int status = 0;
      while (waitpid(tracee.pid, &status, __WALL) == tracee.pid &&
             !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
    }
    if (tracee.ptyFd >= 0) close(tracee.ptyFd);
  }
  tracees.clear();
}

// The gate's events repeated by the bare tracer; microseconds a step (the gate's steps) from
// the mark to the last event, -1 when the philosophers went another way. With exitStops, the
// calls the gate followed to their end stop there too.
double bareRun(const Scenario& scenario, const std::string& binDir,
               const std::vector<GateEvent>& events, int steps, bool exitStops) {
  std::string folder;
  std::string why;
  if (!makeTemporaryFolder("symposium-lab-bench", &folder, &why)) {
    fprintf(stderr, "symposium-lab-bench: %s\n", why.c_str());
    return -1;
  }
  mkdir((folder + "/dat").c_str(), 0700);
  mkdir((folder + "/work").c_str(), 0700);
  std::vector<BareTracee> tracees;
  bool went = true;
  char bin[PATH_MAX];  // absolute: the child changes into the work folder first
  if (realpath(binDir.c_str(), bin) == nullptr) went = false;
  for (const std::string& program : scenario.programs) {
    BareTracee tracee;
    went = went && startBareTracee(std::string(bin) + "/symposium-" + program, folder + "/work",
                                   &tracee);
    tracees.push_back(tracee);
  }
  int64_t start = monotonicNanos();
  size_t done = 0;
  for (; went && done < events.size(); ++done) {
    const GateEvent& event = events[done];
    if (event.kind == kGateMark) {
      start = monotonicNanos();
      continue;
    }
    const BareTracee& tracee = tracees[static_cast<size_t>(event.philosopher)];
    if (done % 16 == 0) drainTerminals(tracees);
    switch (event.kind) {
      case kGateStopped:
        went = awaitFilterStop(tracee);
        break;
      case kGateResumed:
        traceRequest(exitStops && event.toExit ? PTRACE_SYSCALL : PTRACE_CONT, tracee.pid, 0, 0);
        break;
      case kGateKey:
        went = write(tracee.ptyFd, event.bytes.data(), event.bytes.size()) ==
               static_cast<ssize_t>(event.bytes.size());
        break;
      case kGateEnded:
        went = awaitEnd(tracee);
        break;
      case kGateMark:
        break;
    }
  }
  const int64_t elapsed = monotonicNanos() - start;
  endBareTracees(tracees);
  removeFolderTree(folder);
  if (!went) {
    fprintf(stderr, "symposium-lab-bench: the bare tracer's philosophers went another way at "
                    "event %zu of %zu\n", done, events.size());
    return -1;
  }
  return static_cast<double>(elapsed) / 1000.0 / steps;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Rounds of the gate and the bare tracer in turn on one scenario; prints both medians.
bool compareWithBare(const std::string& file, const Scenario& scenario,
                     const std::string& binDir, int rounds) {
  std::vector<double> gate;
  std::vector<double> bare;
  std::vector<double> withExits;
  std::vector<double> user;
  std::vector<double> system;
  int steps = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<GateEvent> events;
    ProcessorTime own;
    const double gateMicros = gateRun(scenario, binDir, &events, &steps, &own);
    if (gateMicros < 0) return false;
    const double bareMicros = bareRun(scenario, binDir, events, steps, false);
    const double exitMicros = bareRun(scenario, binDir, events, steps, true);
    if (bareMicros < 0 || exitMicros < 0) return false;
    gate.push_back(gateMicros);
    bare.push_back(bareMicros);
    withExits.push_back(exitMicros);
    user.push_back(own.user);
    system.push_back(own.system);
  }
  const double gateMedian = median(gate);
  const double bareMedian = median(bare);
  printf("%s: %d steps, %d rounds: gate %.1f us a step, bare tracer %.1f us (%.2fx), "
         "bare with the gate's exit stops %.1f us (%.2fx); the gate's own processor time "
         "%.1f us user, %.1f us system\n",
         file.c_str(), steps, rounds, gateMedian, bareMedian, gateMedian / bareMedian,
         median(withExits), gateMedian / median(withExits), median(user), median(system));
  return true;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool againstBare = false;
  std::vector<std::string> files;
  const Option rows[] = {
      numberOption("--rounds", &rounds, 1, 1000000, nullptr),
      flagOption("--against-bare", &againstBare),
      operandsOption(&files),
  };
  OptionFault fault;
  if (!readOptions(argc, argv, 1, rows, &fault) || files.empty()) {
    fprintf(stderr, "usage: symposium-lab-bench [--against-bare] SCENARIO... [--rounds N]\n");
    return 1;
  }
  const std::string binDir = ownFolder(argv[0]);
  for (const std::string& file : files) {
    Scenario scenario;
    std::string error;
    if (!readScenario(file, &scenario, &error)) {
      fprintf(stderr, "symposium-lab-bench: %s\n", error.c_str());
      return 1;
    }
    if (againstBare) {
      if (!compareWithBare(file, scenario, binDir, rounds)) return 1;
      continue;
    }
    std::vector<double> grants;  // a single grant to the next stop
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> micros;
      if (!timeScenario(scenario, binDir, &micros)) return 1;
      grants.insert(grants.end(), micros.begin(), micros.end());
    }
    printf("%s: %zu steps timed, grant to next stop median %.0f us, 90th percentile %.0f us\n",
           file.c_str(), grants.size(), percentile(grants, 0.5), percentile(grants, 0.9));
  }
  return 0;
}
