// The search's answers against every schedule: what the breadth-first search over the graph of
// merged states says is the shortest schedule to a goal (or that none exists) is checked by
// following every order of the offered moves one by one (symposium-model-<program>
// --every-schedule), with nothing merged and no move taken first.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>

#include "support/child_process.h"

namespace {

const std::string kBin = SYMPOSIUM_BIN_DIR;

// A search of two philosophers without Esc follows up to 600,000 states: 20 seconds, more with
// sanitizers on a loaded machine.
constexpr int kSearchPatience = 300 * 1000;

struct Answer {
  std::string answer;  // found, none, cut
  int moves = 0;       // of the schedule found
  long states = 0;     // the search's; none for every schedule
  std::string output;
};

Answer askModel(const std::string& program, const std::string& arguments) {
  const Child model =
      runCommand(kBin + "/symposium-model-" + program + " " + arguments, kSearchPatience);
  Answer answer;
  answer.output = model.output + model.errors;
  if (!WIFEXITED(model.status) || WEXITSTATUS(model.status) != 0) return answer;
  std::istringstream lines(model.output);
  for (std::string word, rest; lines >> word && std::getline(lines, rest);) {
    if (word == "answer") answer.answer = rest.substr(1);
    if (word == "states") answer.states = std::stol(rest);
    if (word == "move") answer.moves += 1;
  }
  return answer;
}

struct ShortestCase {
  const char* name;
  const char* program;
  const char* arguments;  // the dinner: seats, where it starts, which keys
  const char* goal;
  const char* answer;  // what the search says: found or none
};

// Two seats without Esc, so that the graph is small and every order of a few dozen moves can be
// followed: from the start (the banners' order and the keys taken first count there), and from
// where both have sat down; and one seat with every key from the start, whose few dozen states
// all lie within as many moves.
const ShortestCase kCases[] = {
    {"PlainDoubleEntryFromTheStart", "plain", "--seats 2 --without-esc", "double-entry", "found"},
    {"PlainDoubleEntry", "plain", "--seats 2 --seated --without-esc", "double-entry", "found"},
    {"AtomicDoubleEntry", "atomic", "--seats 2 --seated --without-esc", "double-entry", "found"},
    {"OneLockLeftHeld", "plain", "--seats 1", "lock-left-held", "found"},
    {"OneDoubleEntry", "plain", "--seats 1", "double-entry", "none"},
    {"OneAtomicNeighboursEating", "atomic", "--seats 1", "neighbours-eating", "none"},
    {"OneStarveEmptiedTable", "starve", "--seats 1", "emptied-table", "none"},
};

void PrintTo(const ShortestCase& one, std::ostream* out) {
  *out << one.name;
}

class ShortestSchedule : public testing::TestWithParam<ShortestCase> {};

// Found in L moves: every order of the moves up to L finds the goal, and in no fewer than L.
// None: every reachable state lies fewer moves from the start than there are states, so every
// order of the moves up to that many brings no transition to the goal either.
TEST_P(ShortestSchedule, IsWhatEveryOrderOfTheMovesFinds) {
  const ShortestCase& one = GetParam();
  const std::string dinner = std::string(one.arguments) + " --goal " + one.goal;
  const Answer searched = askModel(one.program, dinner);
  ASSERT_EQ(searched.answer, one.answer) << searched.output;
  const long depth = searched.answer == "found" ? searched.moves : searched.states;
  const Answer every =
      askModel(one.program, dinner + " --every-schedule " + std::to_string(depth));
  EXPECT_EQ(every.answer, searched.answer) << every.output;
  EXPECT_EQ(every.moves, searched.moves) << every.output;
}

INSTANTIATE_TEST_SUITE_P(Search, ShortestSchedule, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ShortestCase>& info) {
                           return info.param.name;
                         });

}  // namespace
