// symposium-stress: the helper behind scripts/stress.
//   symposium-stress run --dir DIR --program PATH --name NAME [--watch PATH] [--timed]
//                        [--timeout T] [--work DIR]... [--count-entries] --seats N
//                        --seconds S --seed K
//   symposium-stress summary --dir DIR [--json] [--svg OUT]
//   symposium-stress schedule [--timed] --seats N --seconds S --seed K
#include <cstdlib>
#include <cstring>

#include "stress/stress.h"

namespace {

void usage() {
  fprintf(
      stderr,
      "usage: symposium-stress run --dir DIR --program PATH --name NAME [--watch PATH] [--timed]\n"
      "                            [--timeout T] [--work DIR]... [--count-entries] --seats N\n"
      "                            --seconds S --seed K\n"
      "       symposium-stress summary --dir DIR [--json] [--svg OUT]\n"
      "       symposium-stress schedule [--timed] --seats N --seconds S --seed K\n");
  exit(1);
}

long numberOption(const char* text, long lowest, long highest) {
  char* after = nullptr;
  const long value = strtol(text, &after, 10);
  if (*text == '\0' || *after != '\0' || value < lowest || value > highest) usage();
  return value;
}

// Fills options from argv[2..]; json says whether --json was given.
void readOptions(int argc, char** argv, StressOptions* options, bool* json) {
  for (int i = 2; i < argc; ++i) {
    const char* option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (strcmp(option, "--timed") == 0)
      options->timed = true;
    else if (strcmp(option, "--count-entries") == 0)
      options->countEntries = true;
    else if (strcmp(option, "--json") == 0)
      *json = true;
    else if (!hasValue)
      usage();
    else if (strcmp(option, "--dir") == 0)
      options->dir = argv[++i];
    else if (strcmp(option, "--svg") == 0)
      options->svgDir = argv[++i];
    else if (strcmp(option, "--program") == 0)
      options->program = argv[++i];
    else if (strcmp(option, "--name") == 0)
      options->name = argv[++i];
    else if (strcmp(option, "--watch") == 0)
      options->watch = argv[++i];
    else if (strcmp(option, "--work") == 0)
      options->workDirs.push_back(argv[++i]);
    else if (strcmp(option, "--seats") == 0)
      options->seats = static_cast<int>(numberOption(argv[++i], 1, kMaxStressSeats));
    else if (strcmp(option, "--seconds") == 0)
      options->seconds = static_cast<int>(numberOption(argv[++i], 1, 86400));
    else if (strcmp(option, "--timeout") == 0)
      options->timeoutSeconds = static_cast<int>(numberOption(argv[++i], 1, 3600));
    else if (strcmp(option, "--seed") == 0)
      options->seed = static_cast<uint64_t>(numberOption(argv[++i], 0, 2147483647));
    else
      usage();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  StressOptions options;
  bool json = false;
  readOptions(argc, argv, &options, &json);
  if (strcmp(argv[1], "schedule") == 0) {
    writeSchedule(stdout, options,
                  makeSchedule(options.seed, options.seats, options.seconds, options.timed));
    return 0;
  }
  if (options.dir.empty()) usage();
  if (strcmp(argv[1], "summary") == 0) return printSummary(options.dir, json, options.svgDir);
  if (strcmp(argv[1], "run") != 0 || options.program.empty()) usage();
  if (options.name.empty()) options.name = options.program;
  return options.countEntries ? runCountedDinner(options) : runDinner(options);
}
