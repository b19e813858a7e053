// The key schedule: how long each philosopher thinks and eats, from the seed alone.
//
// The generator is our own (splitmix64), not the library's, so the same seed gives the same
// schedule with every compiler and library.
#include <cinttypes>

#include "stress/stress.h"

namespace {

// A phase lasts a few ms, a few tens of ms or a few hundred ms, each as often: short phases
// make the philosophers meet at the lock, long ones let a neighbour starve.
struct PhaseRange {
  int shortest;
  int longest;
};
constexpr PhaseRange kPhaseRanges[] = {{5, 19}, {20, 79}, {80, 319}};

uint64_t nextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int phaseLength(uint64_t* state) {
  const PhaseRange& range = kPhaseRanges[nextRandom(state) % 3];
  const uint64_t span = static_cast<uint64_t>(range.longest - range.shortest + 1);
  return range.shortest + static_cast<int>(nextRandom(state) % span);
}

// Every philosopher draws from a stream of its own: adding a seat leaves the others' as they were.
std::vector<int> phasesOfOne(uint64_t seed, int process, int seconds) {
  uint64_t state = seed ^ (0xD1B54A32D192ED03ull * static_cast<uint64_t>(process + 1));
  std::vector<int> phases;
  int64_t total = 0;
  while (total < static_cast<int64_t>(seconds) * 1000) {
    phases.push_back(phaseLength(&state));
    total += phases.back();
  }
  return phases;
}

}  // namespace

KeySchedule makeSchedule(uint64_t seed, int seats, int seconds, bool timed) {
  KeySchedule schedule(static_cast<size_t>(seats));
  if (timed) return schedule;
  for (int process = 0; process < seats; ++process)
    schedule[static_cast<size_t>(process)] = phasesOfOne(seed, process, seconds);
  return schedule;
}

void writeSchedule(FILE* out, const StressOptions& options, const KeySchedule& schedule) {
  fprintf(out, "# key schedule: seed %" PRIu64 ", %d seats, %d s%s\n", options.seed, options.seats,
          options.seconds, options.timed ? ", phases timed by the program" : "");
  fprintf(out,
          "# per philosopher: ms from the start of each phase to its key, thinking and eating in "
          "turn\n");
  for (size_t process = 0; process < schedule.size(); ++process) {
    fprintf(out, "%zu:", process);
    for (int length : schedule[process]) fprintf(out, " %d", length);
    fprintf(out, "\n");
  }
}
