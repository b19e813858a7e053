// What a step of the gate costs: from a grant to the philosopher's next stop, over the shipped
// scenarios, measured with the gate as the lab uses it. Built beside the lab, never run by the
// tests (scripts/lab-figures runs it).
//
//   symposium-lab-bench SCENARIO... [--rounds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/clock.h"
#include "lab/lab.h"
#include "lab/scenario.h"
#include "posix/options.h"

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

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> files;
  const Option rows[] = {
      numberOption("--rounds", &rounds, 1, 1000000, nullptr),
      operandsOption(&files),
  };
  OptionFault fault;
  if (!readOptions(argc, argv, 1, rows, &fault) || files.empty()) {
    fprintf(stderr, "usage: symposium-lab-bench SCENARIO... [--rounds N]\n");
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
