// symposium-stress: the helper behind scripts/stress.
//   symposium-stress run --dir DIR --program PATH --name NAME [--watch PATH] [--timed]
//                        [--timeout T] [--work DIR]... [--count-entries] --seats N
//                        --seconds S --seed K
//   symposium-stress summary --dir DIR [--json] [--svg OUT]
//   symposium-stress schedule [--timed] --seats N --seconds S --seed K
#include <cstdlib>
#include <cstring>

#include "posix/options.h"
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

// Fills options from argv[2..]; json says whether --json was given.
void readOptions(int argc, char** argv, StressOptions* options, bool* json) {
  int seed = static_cast<int>(options->seed);
  const Option rows[] = {
      flagOption("--timed", &options->timed),
      flagOption("--count-entries", &options->countEntries),
      flagOption("--json", json),
      textOption("--dir", &options->dir),
      textOption("--svg", &options->svgDir),
      textOption("--program", &options->program),
      textOption("--name", &options->name),
      textOption("--watch", &options->watch),
      textsOption("--work", &options->workDirs),
      numberOption("--seats", &options->seats, 1, kMaxStressSeats, nullptr),
      numberOption("--seconds", &options->seconds, 1, 86400, nullptr),
      numberOption("--timeout", &options->timeoutSeconds, 1, 3600, nullptr),
      numberOption("--seed", &seed, 0, 2147483647, nullptr),
  };
  OptionFault fault;
  if (!readOptions(argc, argv, 2, rows, &fault)) usage();
  options->seed = static_cast<uint64_t>(seed);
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
