// Scenarios: plain-text files of steps for the lab, one step per line, # begins a comment.
//
//   philosophers plain plain       the programs, one per philosopher (first step, once)
//   key 0 Enter                    types a key in philosopher 0 once it reads keys
//   grant 1                        grants philosopher 1 its next table operation
//   grant 1 3                      ... its next three
//   run 0 until it eats            grants philosopher 0 until the condition holds
//   run all until a moment         grants everyone in turn until a moment that matters
//
// Keys: Enter, Esc, Space, Ctrl+C, one printable character, or Esc and printable characters
// typed at once (Esc[A: Up). Conditions of `run K`:
//   it eats | it is hungry | it thinks | it holds the lock | it waits for the lock |
//   it waits for the forks | it gives way | it waits for a key | it ends |
//   seat J eats | seat J is hungry | seat J thinks
// and of `run all`: a moment | everyone waits | seat J eats | seat J is hungry | seat J thinks.
#pragma once

#include <string>
#include <vector>

#include "lab/lab.h"

enum ConditionKind {
  kUntilStatus,     // a seat line says a status
  kUntilHoldsLock,  // the philosopher has just taken the lock
  kUntilLoop,       // the philosopher is parked in a loop of a kind
  kUntilKeyWait,    // the philosopher waits for a key
  kUntilEnded,      // the philosopher has ended
  kUntilMoment,     // a moment that matters happened during this run
  kUntilAllWait,    // nobody can step
};

struct Condition {
  ConditionKind kind = kUntilMoment;
  bool ofItself = false;    // "it": the seat of the philosopher run, once it has one
  int seat = -1;            // "seat J"
  int32_t status = 0;       // kUntilStatus
  LoopKind loop = kNoLoop;  // kUntilLoop
  std::string words;        // as written, for messages
};

enum ScenarioAction { kKeyAction, kGrantAction, kRunAction };

struct ScenarioStep {
  int line = 0;      // line in the file, 1-based
  std::string text;     // the line without its comment
  std::string comment;  // what the comment after it says, "" without one
  ScenarioAction action = kGrantAction;
  int philosopher = -1;  // -1: all (run all)
  int count = 1;         // grants
  std::string keyBytes;  // kKeyAction
  std::string keyName;
  Condition until;  // kRunAction
};

struct Scenario {
  std::vector<std::string> programs;
  std::vector<ScenarioStep> steps;
};

// Reads a scenario. False with "FILE:LINE: why" in *error for an unknown step, a philosopher
// or seat that does not exist, a condition that cannot hold or a file that cannot be read.
bool readScenario(const std::string& path, Scenario* scenario, std::string* error);

// The same from text, name standing for the file in messages.
bool parseScenario(const std::string& text, const std::string& name, Scenario* scenario,
                   std::string* error);

struct ReplayLimits {
  LabLimits lab;
  int runSteps = 2000;  // grants one `run` may take before its condition counts as not met
};

// Performs the steps on a started, settled lab. False with "LINE: step: why" in *why when a
// condition is not met within its bounds or a philosopher cannot do what a step asks.
bool performScenario(Lab& lab, const Scenario& scenario, const ReplayLimits& limits,
                     std::string* why);

// One step, as the view does it too.
bool performStep(Lab& lab, const ScenarioStep& step, const ReplayLimits& limits, std::string* why);

// The line a step is written as in a scenario file.
std::string scenarioLine(const ScenarioStep& step);
