// Reading scenario files and performing their steps on the lab.
#include "lab/scenario.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "posix/files.h"
#include "posix/options.h"

namespace {

// ---- Reading ----

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  // Extraction skips blanks, tabs and a carriage return alike, so no word is ever empty and a
  // blank line gives an empty list.
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string joined(const std::vector<std::string>& words, size_t from) {
  std::string text;
  // One blank between words, whatever the file had, so phrases can be compared as whole strings.
  for (size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
  return text;
}

// Digits only: a count in a scenario has no sign and no blanks.
bool readCount(const std::string& word, int lowest, int highest, int* value) {
  return word.find_first_not_of("0123456789") == std::string::npos &&
         readWholeNumber(word, lowest, highest, value);
}

bool isProgram(const std::string& name) {
  return name == "plain" || name == "starve" || name == "atomic";
}

bool isPrintable(char c) {
  // The range is '!' to '~'. Bytes beyond ASCII fail either way: they are negative where char is
  // signed and above 127 where it is not.
  return c > ' ' && c < 127;
}

// ---- The phrases of a scenario ----

struct KeyPhrase {
  const char* name;
  const char* bytes;
};

// The bytes are those a terminal in raw mode sends, so Enter is a carriage return and not a
// newline.
const KeyPhrase kKeyPhrases[] = {
    {"Enter", "\r"},
    {"Esc", "\x1b"},
    {"Space", " "},
    {"Ctrl+C", "\x03"},
};

struct StatusPhrase {
  const char* words;
  int32_t status;
};

const StatusPhrase kStatusPhrases[] = {
    {"eats", kEating},
    {"is hungry", kHungry},
    {"thinks", kThinking},
};

// What a condition waits for, besides a status.
struct ConditionPhrase {
  // The loop matters only where the kind is kUntilLoop; the other rows carry kNoLoop.
  const char* words;
  ConditionKind kind;
  LoopKind loop;
};

// After "run K until it".
const ConditionPhrase kItsPhrases[] = {
    {"holds the lock", kUntilHoldsLock, kNoLoop},    {"waits for the lock", kUntilLoop, kLockLoop},
    {"waits for the forks", kUntilLoop, kForksLoop}, {"gives way", kUntilLoop, kGiveWayLoop},
    {"waits for a key", kUntilKeyWait, kNoLoop},     {"ends", kUntilEnded, kNoLoop},
};

// After "run all until".
const ConditionPhrase kEveryonesPhrases[] = {
    {"a moment", kUntilMoment, kNoLoop},
    {"everyone waits", kUntilAllWait, kNoLoop},
};

// Tries the named keys first, then a single character, then Esc with a tail. The order lets "Esc"
// alone mean the bare key, while the last form needs at least one character after it: "Esc[A"
// becomes the escape byte, '[' and 'A'.
bool readKeyName(const std::string& name, std::string* bytes) {
  for (const KeyPhrase& phrase : kKeyPhrases) {
    if (name != phrase.name) continue;
    *bytes = phrase.bytes;
    return true;
  }
  // A blank or '#' cannot be written as itself, since the line is split at blanks and cut at '#';
  // Space has a name for that reason.
  if (name.size() == 1 && isPrintable(name[0])) {
    *bytes = name;
    return true;
  }
  // A key that sends a sequence, as Esc[A for Up.
  if (name.size() <= 3 || name.compare(0, 3, "Esc") != 0 ||
      !std::all_of(name.begin() + 3, name.end(), isPrintable))
    return false;
  *bytes = "\x1b" + name.substr(3);
  return true;
}

bool readStatus(const std::string& words, int32_t* status) {
  for (const StatusPhrase& phrase : kStatusPhrases) {
    if (words != phrase.words) continue;
    *status = phrase.status;
    return true;
  }
  return false;
}

// Taking the table by reference to an array keeps its length, so the same loop serves tables of
// different sizes.
template <size_t kPhrases>
bool readConditionPhrase(const std::string& words, const ConditionPhrase (&phrases)[kPhrases],
                         Condition* condition) {
  for (const ConditionPhrase& phrase : phrases) {
    // The whole phrase must match, so "holds the lock now" is unknown and not taken for its
    // beginning.
    if (words != phrase.words) continue;
    condition->kind = phrase.kind;
    condition->loop = phrase.loop;
    return true;
  }
  return false;
}

// "seat J eats": the seat's line says the status.
bool readSeatCondition(const std::vector<std::string>& parts, const std::string& words,
                       int philosophers, Condition* condition, std::string* why) {
  // The caller has checked that there are at least three words, so parts[1] exists. With two
  // philosophers the seats are 0 and 1.
  if (!readCount(parts[1], 0, philosophers - 1, &condition->seat)) {
    *why =
        "there is no seat " + parts[1] + " among " + std::to_string(philosophers) + " philosophers";
    return false;
  }
  condition->kind = kUntilStatus;
  if (readStatus(joined(parts, 2), &condition->status)) return true;
  *why = "unknown condition '" + words + "'";
  return false;
}

// "it eats", "it holds the lock", ... and "a moment": of the philosopher run.
bool readOwnCondition(const std::vector<std::string>& parts, const std::string& words,
                      Condition* condition, std::string* why) {
  // Makes conditionHolds look at the seat of the philosopher being run instead of a seat number
  // from the file.
  condition->ofItself = true;
  // The one condition here without "it", so it is compared before the first word is looked at.
  if (words == "a moment") {
    condition->kind = kUntilMoment;
    return true;
  }
  const bool ofIt = !parts.empty() && parts[0] == "it";
  const std::string rest = ofIt ? joined(parts, 1) : "";
  // Statuses are tried before the other phrases because they are kept in a table of their own; the
  // two tables share no phrase.
  if (ofIt && readStatus(rest, &condition->status)) {
    condition->kind = kUntilStatus;
    return true;
  }
  if (ofIt && readConditionPhrase(rest, kItsPhrases, condition)) return true;
  *why = "unknown condition '" + words + "'";
  return false;
}

// The condition after "until"; ofAll for `run all`, which has no "it".
bool readCondition(const std::string& words, bool ofAll, int philosophers, Condition* condition,
                   std::string* why) {
  // The condition's own wording is kept beside its decoded form.
  condition->words = words;
  const std::vector<std::string> parts = wordsOf(words);
  // Comes before the split on ofAll, because a seat condition names its seat and so suits both
  // "run K" and "run all".
  if (parts.size() >= 3 && parts[0] == "seat")
    return readSeatCondition(parts, words, philosophers, condition, why);
  if (!ofAll) return readOwnCondition(parts, words, condition, why);
  if (readConditionPhrase(words, kEveryonesPhrases, condition)) return true;
  *why = "'run all' cannot wait until '" + words + "'";
  return false;
}

bool readPhilosopher(const std::string& word, int philosophers, int* number, std::string* why) {
  // Numbers start at 0: with three philosophers, 2 is the last one accepted.
  if (readCount(word, 0, philosophers - 1, number)) return true;
  *why = "there is no philosopher " + word + " among " + std::to_string(philosophers);
  return false;
}

bool readKeyStep(const std::vector<std::string>& words, int philosophers, ScenarioStep* step,
                 std::string* why) {
  step->action = kKeyAction;
  // The verb counts as a word, so a key step is exactly three.
  if (words.size() != 3) {
    *why = "a key step is: key PHILOSOPHER KEY";
    return false;
  }
  if (!readPhilosopher(words[1], philosophers, &step->philosopher, why)) return false;
  // The name is kept beside the bytes, because typeKey is given both.
  step->keyName = words[2];
  if (readKeyName(words[2], &step->keyBytes)) return true;
  *why = "unknown key '" + words[2] +
         "' (Enter, Esc, Space, Ctrl+C, one character, or Esc and what follows, as Esc[A)";
  return false;
}

bool readGrantStep(const std::vector<std::string>& words, int philosophers, ScenarioStep* step,
                   std::string* why) {
  step->action = kGrantAction;
  if (words.size() != 2 && words.size() != 3) {
    *why = "a grant step is: grant PHILOSOPHER [COUNT]";
    return false;
  }
  if (!readPhilosopher(words[1], philosophers, &step->philosopher, why)) return false;
  // Without a third word the count stays at the step's default.
  if (words.size() == 2 || readCount(words[2], 1, 100000, &step->count)) return true;
  *why = "a grant count is a number from 1 on";
  return false;
}

bool readRunStep(const std::vector<std::string>& words, int philosophers, ScenarioStep* step,
                 std::string* why) {
  step->action = kRunAction;
  // The least is four words: run, who, until and one word of condition.
  if (words.size() < 4 || words[2] != "until") {
    *why = "a run step is: run PHILOSOPHER|all until CONDITION";
    return false;
  }
  const bool all = words[1] == "all";
  // For "all" the philosopher field is left at its default; performRun takes a negative number
  // there to mean that the turn decides.
  if (!all && !readPhilosopher(words[1], philosophers, &step->philosopher, why)) return false;
  return readCondition(joined(words, 3), all, philosophers, &step->until, why);
}

bool readStep(const std::vector<std::string>& words, int philosophers, ScenarioStep* step,
              std::string* why) {
  // The first word exists because readScenarioLine has already returned for an empty line.
  const std::string& verb = words[0];
  if (verb == "key") return readKeyStep(words, philosophers, step, why);
  if (verb == "grant") return readGrantStep(words, philosophers, step, why);
  if (verb == "run") return readRunStep(words, philosophers, step, why);
  *why = "unknown step '" + verb + "'";
  return false;
}

// ---- Performing ----

int64_t momentTotal(const Lab& lab) {
  // Moments of every kind are added up, so a rise in the total shows that some moment has
  // happened, whichever it was.
  int64_t total = 0;
  for (int count : lab.moments.count) total += count;
  return total;
}

const Philosopher& philosopherAt(const Lab& lab, int number) {
  return lab.philosophers[static_cast<size_t>(number)];
}

// Expects a settled lab. For "run all" step.philosopher names nobody, so only a seat's status, a
// moment and everyone waiting may be reached that way; a condition added to kEveryonesPhrases must
// not look at that field.
bool conditionHolds(Lab& lab, const ScenarioStep& step, int64_t momentsBefore) {
  const Condition& until = step.until;
  switch (until.kind) {
    case kUntilStatus: {
      // A philosopher that has no seat yet has a negative one, and its status condition then does
      // not hold.
      const int seat = until.ofItself ? philosopherAt(lab, step.philosopher).seat : until.seat;
      return seat >= 0 && seatStatusNow(lab, seat) == until.status;
    }
    case kUntilHoldsLock:
      return lockParty(lab.lock, step.philosopher).inside;
    case kUntilLoop: {
      const Philosopher& philosopher = philosopherAt(lab, step.philosopher);
      // Both are needed: the loop says what is waited for, and the parked state that the
      // philosopher is waiting there now.
      return isParkedNow(lab, philosopher.number) && philosopher.loop == until.loop;
    }
    case kUntilKeyWait:
      return philosopherAt(lab, step.philosopher).state == kWaitingKey;
    case kUntilEnded:
      return philosopherAt(lab, step.philosopher).state == kEnded;
    case kUntilMoment:
      // Compared with the total from the start of the run, so moments of earlier steps do not
      // count.
      return momentTotal(lab) > momentsBefore;
    case kUntilAllWait:
      // Nobody is next in turn when no philosopher can take a step.
      return nextInTurn(lab) < 0;
  }
  return false;
}

std::string name(int number) {
  return "p" + std::to_string(number);
}

// A key for a philosopher that does not read keys now waits until it does, as it would in its
// terminal; only one that has ended cannot take it.
bool performKey(Lab& lab, const ScenarioStep& step, const ReplayLimits& limits, std::string* why) {
  const int number = step.philosopher;
  // The others settle first, and whether this one has ended is asked only after that.
  if (!settleOthers(lab, number, limits.lab, why)) return false;
  if (philosopherAt(lab, number).state == kEnded) {
    *why = name(number) + " has ended";
    return false;
  }
  typeKey(lab, number, step.keyBytes, step.keyName);
  return true;
}

bool performGrants(Lab& lab, const ScenarioStep& step, const ReplayLimits& limits,
                   std::string* why) {
  // The first grant that fails ends the step; the grants before it stay done.
  for (int i = 0; i < step.count; ++i)
    if (!grantStep(lab, step.philosopher, limits.lab, why)) return false;
  return true;
}

bool performRun(Lab& lab, const ScenarioStep& step, const ReplayLimits& limits, std::string* why) {
  // Taken before the first settling, so a moment that arises while the lab settles belongs to this
  // run.
  const int64_t momentsBefore = momentTotal(lab);
  for (int granted = 0;; ++granted) {
    // Settled before every test, so the condition is judged with the philosophers at rest and not
    // halfway through a step.
    if (!settleLab(lab, limits.lab, why)) return false;
    // Tested before the first grant as well: a condition that already holds takes no step at all.
    if (conditionHolds(lab, step, momentsBefore)) return true;
    // Comes after the test, so with a limit of 2000 the state after the 2000th grant still counts.
    if (granted >= limits.runSteps) {
      *why = "not reached within " + std::to_string(limits.runSteps) + " steps";
      return false;
    }
    // A named philosopher is granted every time; for "run all" the choice is made anew in each
    // round, since the last grant may have changed who can step.
    const int number = step.philosopher >= 0 ? step.philosopher : nextInTurn(lab);
    if (number < 0) {
      *why = "nobody can step any more";
      return false;
    }
    // Granting a philosopher that is not at the gate could not bring the condition nearer, so the
    // run ends with the state it is in.
    if (!canStep(lab, number)) {
      *why = name(number) + " cannot step: it " + stateWords(lab, number);
      return false;
    }
    if (!grantStep(lab, number, limits.lab, why)) return false;
  }
}

// "philosophers PROGRAM...": once, before the first step.
bool readPhilosophersLine(const std::vector<std::string>& words, Scenario* scenario,
                          std::string* why) {
  // Steps are checked against the number of philosophers as they are read, so that number must not
  // change once a step exists.
  if (!scenario->programs.empty() || !scenario->steps.empty()) {
    *why = "the philosophers are named once, before the first step";
    return false;
  }
  // The word "philosophers" is counted too: with five seats the line has at most six words.
  if (words.size() < 2 || words.size() > 1 + kMostPhilosophers) {
    *why = "a lab seats 1 to 5 philosophers";
    return false;
  }
  for (size_t i = 1; i < words.size(); ++i) {
    if (!isProgram(words[i])) {
      *why = "unknown program '" + words[i] + "' (plain, starve or atomic)";
      return false;
    }
    // Names before an unknown one are already stored when the reading fails, so a scenario is
    // usable only after success.
    scenario->programs.push_back(words[i]);
  }
  return true;
}

// One line of the file, without its comment; nothing for a line of blanks.
bool readScenarioLine(const std::vector<std::string>& words, int lineNumber, Scenario* scenario,
                      std::string* why) {
  if (words.empty()) return true;
  if (words[0] == "philosophers") return readPhilosophersLine(words, scenario, why);
  if (scenario->programs.empty()) {
    *why = "name the philosophers first (philosophers PROGRAM...)";
    return false;
  }
  ScenarioStep step;
  step.line = lineNumber;
  // Rebuilt from the words, so comment and spacing are gone; messages and scenarioLine use this
  // text.
  step.text = joined(words, 0);
  // The philosophers named so far set the highest number a step may use.
  if (!readStep(words, static_cast<int>(scenario->programs.size()), &step, why)) return false;
  scenario->steps.push_back(step);
  return true;
}

// An open repeat block: its steps are read once and taken N times at its end.
struct RepeatBlock {
  size_t from = 0;  // its first step
  // Doubles as the mark of an open block, which works because a repeat count is at least 1.
  int times = 0;    // 0: no block is open
  int line = 0;     // where it opened
};

// "repeat N" opens a block, "end" takes its steps N times in all; blocks do not nest.
bool readRepeat(const std::vector<std::string>& words, int lineNumber, Scenario* scenario,
                RepeatBlock* block, std::string* why) {
  if (words[0] == "end") {
    if (words.size() != 1 || block->times == 0) {
      *why = words.size() != 1 ? "end stands alone" : "end without a repeat";
      return false;
    }
    // A copy of the block is needed: inserting into scenario->steps may move its storage, and
    // iterators into it would no longer be valid.
    const std::vector<ScenarioStep> steps(scenario->steps.begin() + static_cast<long>(block->from),
                                          scenario->steps.end());
    // Starts at 1 because the block already stands there once: two steps under "repeat 3" are
    // added twice and make six. The copies keep their line number, so a failure in a later round
    // names the line in the file.
    for (int again = 1; again < block->times; ++again)
      scenario->steps.insert(scenario->steps.end(), steps.begin(), steps.end());
    // Closes the block, so that another repeat may follow and a second "end" is refused.
    block->times = 0;
    return true;
  }
  char* end = nullptr;
  const long n = words.size() == 2 ? strtol(words[1].c_str(), &end, 10) : 0;
  // The word count is tested first, because end is still nullptr when there was no number to read.
  if (words.size() != 2 || *end != '\0' || n < 1 || n > 1000) {
    *why = "repeat N, with N from 1 to 1000";
    return false;
  }
  if (block->times > 0) {
    *why = "a repeat inside a repeat";
    return false;
  }
  // Without this a repeat could stand before the philosophers' line and take it into the block.
  if (scenario->programs.empty()) {
    *why = "name the philosophers first (philosophers PROGRAM...)";
    return false;
  }
  *block = {scenario->steps.size(), static_cast<int>(n), lineNumber};
  return true;
}

bool isRepeatLine(const std::vector<std::string>& words) {
  return !words.empty() && (words[0] == "repeat" || words[0] == "end");
}

}  // namespace

// Adds to the scenario it is given, so the caller passes an empty one. Reading stops at the first
// bad line, named as file:line.
bool parseScenario(const std::string& text, const std::string& name, Scenario* scenario,
                   std::string* error) {
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  RepeatBlock repeat;
  while (std::getline(in, raw)) {
    ++lineNumber;
    // Without a '#' the search gives npos and the whole line is kept.
    const std::vector<std::string> words = wordsOf(raw.substr(0, raw.find('#')));
    std::string why;
    // The size before the line tells afterwards whether the line added a step that can carry the
    // comment.
    const size_t stepsBefore = scenario->steps.size();
    const bool read = isRepeatLine(words) ? readRepeat(words, lineNumber, scenario, &repeat, &why)
                                          : readScenarioLine(words, lineNumber, scenario, &why);
    if (!read) {
      *error = name + ":" + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    const size_t comment = raw.find('#');  // kept with its step, for the view that steps through
    if (scenario->steps.size() > stepsBefore && comment != std::string::npos)
      scenario->steps.back().comment = joined(wordsOf(raw.substr(comment + 1)), 0);
  }
  // Reached only by a file with nothing but blanks and comments, since other lines before the
  // philosophers fail at once.
  if (scenario->programs.empty()) {
    *error = name + ": no philosophers named (philosophers PROGRAM...)";
    return false;
  }
  // The error names the line where the block opened, as the end of the file would not help to find
  // it.
  if (repeat.times > 0) {
    *error = name + ":" + std::to_string(repeat.line) + ": repeat without its end";
    return false;
  }
  return true;
}

bool readScenario(const std::string& path, Scenario* scenario, std::string* error) {
  struct stat info {};
  // A path that cannot be examined passes on to the reading below, which reports the failure.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = path + ": a folder, not a scenario file";  // it would read as an empty scenario
    return false;
  }
  std::string text;
  if (!readWholeFile(path, &text)) {
    *error = path + ": cannot read the scenario: " + strerror(errno);
    return false;
  }
  return parseScenario(text, path, scenario, error);
}

bool performStep(Lab& lab, const ScenarioStep& step, const ReplayLimits& limits, std::string* why) {
  switch (step.action) {
    case kKeyAction:
      return performKey(lab, step, limits, why);
    case kGrantAction:
      return performGrants(lab, step, limits, why);
    case kRunAction:
      return performRun(lab, step, limits, why);
  }
  // Reached only by an action outside the three cases; it fails without a reason.
  return false;
}

bool performScenario(Lab& lab, const Scenario& scenario, const ReplayLimits& limits,
                     std::string* why) {
  for (const ScenarioStep& step : scenario.steps) {
    std::string reason;
    // Stops at the first step that fails. The steps before it have been performed on the lab,
    // which the caller still has to end.
    if (performStep(lab, step, limits, &reason)) continue;
    *why = "line " + std::to_string(step.line) + ": " + step.text + ": " + reason;
    return false;
  }
  return true;
}

std::string scenarioLine(const ScenarioStep& step) {
  return step.text;
}
