// Depth first over the tree of schedules: at each length the state is saved once and put back
// before each move offered there. Once a schedule of L moves brings the moment, only shorter
// ones are followed, so the answer is the fewest moves that do.
#include "model/every_schedule.h"

namespace {

struct Enumeration {
  uint32_t moments = 0;
  bool interrupts = false;
  size_t longest = 0;  // the most moves a schedule still worth following may have
  std::vector<Move> path;
  std::vector<MachineSnapshot> saved;  // the state at each length of the path
  EveryScheduleAnswer* answer = nullptr;
};

void followEveryMove(Enumeration& run) {
  const size_t length = run.path.size();
  std::vector<Move> moves;
  movesNow(run.interrupts, false, &moves);
  run.saved[length].clear();  // snapshots are appended: one state a length
  saveMachine(&run.saved[length]);
  for (const Move& move : moves) {
    if (length + 1 > run.longest) return;  // a schedule as long as one found is no better
    restoreMachine(run.saved[length].data());
    const MoveEffect effect = performMove(move);
    run.answer->movesPerformed += 1;
    run.path.push_back(move);
    if ((effect.moments & run.moments) != 0) {
      run.answer->found = true;
      run.answer->shortest = run.path;
      run.longest = length;
    } else if (length + 1 < run.longest) {
      followEveryMove(run);
    }
    run.path.pop_back();
  }
}

}  // namespace

void shortestByEverySchedule(int count, const SearchBounds& bounds, uint32_t moments,
                             int mostMoves, EveryScheduleAnswer* answer) {
  *answer = EveryScheduleAnswer();
  startMachine(count);
  Enumeration run;
  run.moments = moments;
  run.interrupts = bounds.interrupts;
  run.answer = answer;
  if (bounds.fromSeated) seatEveryone(&run.path);
  run.longest = static_cast<size_t>(mostMoves);
  if (run.path.size() >= run.longest) return;
  run.saved.resize(run.longest + 1);
  followEveryMove(run);
}
