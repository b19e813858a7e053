// The search for a schedule: real runs of the philosophers under the gate, one after another,
// until one brings the moment looked for.
//
// A schedule is a list of choices: grant a philosopher its next table operation, pass the
// banner of the next newcomer, or type a key into a philosopher that waits for one. Every
// candidate is a fresh lab run from the start: its choices are performed, and then the run goes
// on by itself, keeping to the philosopher of the last grant for as long as it can step. Each
// point on the way where another choice was open becomes a candidate of its own, queued by its
// length, so that shorter schedules run first. A switch is a choice of another philosopher
// while the one before could have gone on; a run that ends in a wait moves on for free.
//
// What cannot make a difference is no choice:
//   - a poll that would read what it read before (the gate parks it until the table changes);
//   - when a key is typed: a key ends a wait that touches no table, so it goes in as soon as the
//     philosopher waits for it, and only which key is a choice (Enter; Esc as well when looking
//     for a lost ending, since only Esc ends a dinner);
//   - which newcomer passes its banner: the philosophers run one program, so the next is always
//     the first that has not;
//   - a state reached before: the same table, the same philosophers (held at the same call,
//     with the same latest calls and window, the same view of the lock) and the same one to go
//     on, reached again with no fewer choices and no fewer switches.
//
// Runs are independent, so several workers perform them at once: each is a child process with
// labs of its own. The search itself (the queue, the states followed, the best schedule) stays
// in the parent, which workers ask at every state whether to go on, over a pair of pipes:
//   worker -> parent   state (fingerprint, choices, switches)   parent replies 1 go on, 0 stop
//   worker -> parent   candidate (switches, choices)            queued
//   worker -> parent   done (found or not, the run, the moment, an error, a signal)
//   parent -> worker   candidate to run; the pipe's end tells the worker to stop
#include "lab/explore.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "console/clock.h"
#include "lab/lab.h"

namespace {

constexpr int kExitFound = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitNotFound = 2;

constexpr size_t kRememberedCallsInState = 6;  // latest calls that stand for what it knows

// ---- Goals and options ----

struct Goal {
  const char* name;
  MomentKind moment;
  const char* sentence;  // what a schedule would do, after "no schedule ... "
};

const Goal kGoals[] = {
    {"double-entry", kDoubleEntry, "lets two philosophers into the lock at once"},
    {"neighbours-eating", kNeighboursEating, "makes two neighbours eat together"},
    {"lost-ending", kEndingOverwritten, "overwrites the ending of the dinner"},
    {"double-seat", kDoubleSeat, "seats two newcomers on one seat"},
    {"hidden-hunger", kHiddenHunger,
     "hides a philosopher's hunger behind a seat line that says thinking"},
};

struct ExploreOptions {
  const Goal* goal = nullptr;
  std::string program = "plain";
  int seats = 2;
  int bound = 2;   // switches
  int steps = 60;  // table operations
};

const Goal* goalNamed(const std::string& name) {
  for (const Goal& goal : kGoals)
    if (name == goal.name) return &goal;
  return nullptr;
}

bool readNumber(const std::string& text, long lowest, long highest, int* value) {
  char* end = nullptr;
  const long n = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < lowest || n > highest) return false;
  *value = static_cast<int>(n);
  return true;
}

bool readExploreOptions(int argc, char** argv, ExploreOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      *error = arg == "--explore" || arg == "--program" || arg == "--seats" || arg == "--bound" ||
                       arg == "--steps"
                   ? arg + " needs a value"
                   : "unknown argument '" + arg + "'";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--explore") {
      options->goal = goalNamed(value);
      if (options->goal == nullptr) {
        *error = "unknown goal '" + value +
                 "' (double-entry, neighbours-eating, lost-ending, double-seat, hidden-hunger)";
        return false;
      }
    } else if (arg == "--program") {
      options->program = value;
      if (value != "plain" && value != "starve" && value != "atomic") {
        *error = "unknown program '" + value + "' (plain, starve or atomic)";
        return false;
      }
    } else if (arg == "--seats") {
      if (!readNumber(value, 1, kMostPhilosophers, &options->seats)) {
        *error = "--seats needs a number from 1 to 5";
        return false;
      }
    } else if (arg == "--bound") {
      if (!readNumber(value, 0, 1000, &options->bound)) {
        *error = "--bound needs a number of switches from 0 to 1000";
        return false;
      }
    } else if (arg == "--steps") {
      if (!readNumber(value, 1, 100000, &options->steps)) {
        *error = "--steps needs a number of table operations from 1 to 100000";
        return false;
      }
    } else {
      *error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  return true;
}

// ---- Schedules ----

enum ChoiceKind : char { kGrantChoice, kBannerChoice, kEnterChoice, kEscChoice };

struct Choice {
  ChoiceKind kind = kGrantChoice;
  int philosopher = 0;
};

struct Candidate {
  std::vector<Choice> choices;
  int switches = 0;
};

// A run beside its lab: what was chosen, in words, and who goes on.
struct Run {
  std::vector<Choice> choices;
  std::vector<std::string> words;  // what each choice did
  bool started[kMostPhilosophers] = {};
  bool timed = false;  // the philosophers time their phases
  int current = -1;    // the philosopher of the latest grant or banner
  int switches = 0;
  int grants = 0;
};

// ---- What the philosophers wait for ----

bool inPhase(const Philosopher& philosopher) {
  return philosopher.window.find(kThinkingText) != std::string::npos ||
         philosopher.window.find(kEatingText) != std::string::npos;
}

bool awaitsKey(Lab& lab, int number) {
  return lab.philosophers[static_cast<size_t>(number)].state != kEnded && readsKeys(lab, number);
}

// The words of a key that ends a phase begin with "ends".
std::string keyWords(const Philosopher& philosopher, ChoiceKind kind) {
  if (kind == kEscChoice) return "ends the dinner";
  const std::string& window = philosopher.window;
  if (window.find(kThinkingText) != std::string::npos) return "ends thinking";
  if (window.find(kEatingText) != std::string::npos) return "ends eating";
  if (window.find(kSeatText) != std::string::npos) return "goes on from its seat";
  return "presses a key";
}

bool endsPhase(const std::string& keyWords) {
  return keyWords.compare(0, 5, "ends ") == 0;
}

// ---- Performing a choice ----

int64_t nowMicros() {
  return monotonicNanos() / 1000;
}

// A timed phase still shows its box until the philosopher has taken the key: waits for that,
// so that the key is not typed twice.
bool waitUntilKeyTaken(Lab& lab, int number, const LabLimits& limits) {
  const int64_t deadline = nowMicros() + int64_t{limits.settleMillis} * 1000;
  while (awaitsKey(lab, number)) {
    if (nowMicros() > deadline || lab.endingSignal != 0) return false;
    pumpLab(lab, 5);
  }
  return true;
}

bool perform(Lab& lab, Run& run, const Choice& choice, const LabLimits& limits, std::string* why) {
  const int number = choice.philosopher;
  Philosopher& philosopher = lab.philosophers[static_cast<size_t>(number)];
  std::string words;
  switch (choice.kind) {
    case kGrantChoice:
      if (!grantStep(lab, number, limits, why)) return false;
      ++run.grants;
      run.current = number;
      words = lab.lastStep.words;
      break;
    case kBannerChoice:
      typeKey(lab, number, "\r", "Enter");
      run.started[number] = true;
      run.current = number;
      words = "passes its banner";
      break;
    case kEnterChoice:
    case kEscChoice:
      words = keyWords(philosopher, choice.kind);
      typeKey(lab, number, choice.kind == kEnterChoice ? "\r" : "\x1b",
              choice.kind == kEnterChoice ? "Enter" : "Esc");
      if (!waitUntilKeyTaken(lab, number, limits)) {
        *why = "p" + std::to_string(number) + " did not take its key";
        return false;
      }
      break;
  }
  run.choices.push_back(choice);
  run.words.push_back(words);
  return settleLab(lab, limits, why);
}

// ---- The choices open at a state ----

struct Option {
  Choice choice;
  int cost = 0;  // switches it takes
};

// The first is the one the run goes on with, and costs nothing.
std::vector<Option> optionsAt(Lab& lab, const Run& run, const Goal& goal) {
  std::vector<Option> options;
  const int count = static_cast<int>(lab.philosophers.size());
  for (int number = 0; number < count; ++number) {
    if (!run.started[number] || !awaitsKey(lab, number)) continue;
    options.push_back({{kEnterChoice, number}, 0});
    if (goal.moment == kEndingOverwritten && inPhase(lab.philosophers[static_cast<size_t>(number)]))
      options.push_back({{kEscChoice, number}, 0});
    return options;
  }
  const bool goesOn = run.current >= 0 && canStep(lab, run.current);
  const int cost = goesOn ? 1 : 0;
  if (goesOn) options.push_back({{kGrantChoice, run.current}, 0});
  for (int offset = 1; offset <= count; ++offset) {
    const int number = (run.current + offset + count) % count;
    if (number != run.current && canStep(lab, number))
      options.push_back({{kGrantChoice, number}, cost});
  }
  for (int number = 0; number < count; ++number) {
    const PhilosopherState state = lab.philosophers[static_cast<size_t>(number)].state;
    if (run.started[number] || state == kEnded) continue;
    options.push_back({{kBannerChoice, number}, cost});
    break;
  }
  return options;
}

// ---- States already followed ----

uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

uint64_t fingerprint(const Lab& lab, const Run& run) {
  std::string state = (lab.tablePresent ? "+" : "-") + lab.table;
  state += lab.ending.ending ? "|ending|" : "|";
  state += std::to_string(run.current);
  for (const Philosopher& philosopher : lab.philosophers) {
    state +=
        "|" + std::to_string(philosopher.state) + (run.started[philosopher.number] ? "s" : "n");
    if (philosopher.state == kHeld)
      state += std::to_string(philosopher.call) + "@" + std::to_string(philosopher.position) + ":" +
               philosopher.writeBytes + (isParkedNow(lab, philosopher.number) ? "P" : "");
    const LockParty lock = lockParty(lab.lock, philosopher.number);
    state += "/" + std::to_string(philosopher.seat) + (lock.inside ? "i" : "o") +
             (lock.holds ? "h" : "f") + std::to_string(lock.lastTest) +
             std::to_string(philosopher.ownWriteInAccess);
    state += "/" + philosopher.window + "/";
    const auto& calls = philosopher.recentCalls;
    const size_t from =
        calls.size() > kRememberedCallsInState ? calls.size() - kRememberedCallsInState : 0;
    for (size_t i = from; i < calls.size(); ++i) state += calls[i].signature + ";";
  }
  return fnv1a(state);
}

// ---- Messages between the search and its workers ----

enum MessageKind : uint64_t { kStateMessage = 1, kCandidateMessage, kDoneMessage };

struct MessageOut {
  std::string bytes;
  void put(uint64_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void put(const std::string& text) {
    put(text.size());
    bytes += text;
  }
  void put(const std::vector<Choice>& choices) {
    put(choices.size());
    for (const Choice& choice : choices) {
      put(static_cast<uint64_t>(choice.kind));
      put(static_cast<uint64_t>(choice.philosopher));
    }
  }
};

struct MessageIn {
  std::string bytes;
  size_t at = 0;
  bool intact = true;  // false once a read ran past the end
  uint64_t number() {
    uint64_t value = 0;
    if (at + sizeof value > bytes.size()) {
      intact = false;
      return 0;
    }
    memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
  }
  std::string text() {
    const uint64_t size = number();
    if (!intact || size > bytes.size() - at) {
      intact = false;
      return "";
    }
    std::string value = bytes.substr(at, size);
    at += size;
    return value;
  }
  std::vector<Choice> choices() {
    std::vector<Choice> list;
    const uint64_t count = number();
    for (uint64_t i = 0; i < count && intact; ++i) {
      Choice choice;
      choice.kind = static_cast<ChoiceKind>(number());
      choice.philosopher = static_cast<int>(number());
      list.push_back(choice);
    }
    return list;
  }
};

// Whole messages, each after its length. A pipe may hand over less than asked: read and write
// on until done, again after a signal's interruption.
bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

bool readAll(int fd, char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t done = read(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

bool sendMessage(int fd, const MessageOut& message) {
  const uint64_t size = message.bytes.size();
  return writeAll(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
         writeAll(fd, message.bytes.data(), message.bytes.size());
}

bool receiveMessage(int fd, MessageIn* message) {
  uint64_t size = 0;
  if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof size) || size > (64u << 20)) return false;
  message->bytes.assign(size, '\0');
  message->at = 0;
  return readAll(fd, &message->bytes[0], size);
}

// ---- A worker: runs candidates ----

struct Worker {
  ExploreOptions options;
  LabSetup setup;
  LabLimits limits;
  int toSearch = -1;    // its messages to the search
  int fromSearch = -1;  // candidates, and the replies to its states
};

bool mayGoOn(Worker& worker, uint64_t state, const Run& run) {
  MessageOut message;
  message.put(kStateMessage);
  message.put(state);
  message.put(run.choices.size());
  message.put(static_cast<uint64_t>(run.switches));
  char reply = 0;
  return sendMessage(worker.toSearch, message) && readAll(worker.fromSearch, &reply, 1) &&
         reply == 1;
}

void offerCandidate(Worker& worker, const Run& run, const Option& option) {
  std::vector<Choice> choices = run.choices;
  choices.push_back(option.choice);
  MessageOut message;
  message.put(kCandidateMessage);
  message.put(static_cast<uint64_t>(run.switches + option.cost));
  message.put(choices);
  sendMessage(worker.toSearch, message);
}

struct Outcome {
  bool found = false;
  Run run;
  std::string moment;  // the moment as the trace words it
  std::string error;   // a lab that could not start: the search cannot go on
  int endingSignal = 0;
};

void reportOutcome(Worker& worker, const Outcome& outcome) {
  MessageOut message;
  message.put(kDoneMessage);
  message.put(outcome.found ? 1 : 0);
  message.put(outcome.run.choices);
  message.put(outcome.run.words.size());
  for (const std::string& words : outcome.run.words) message.put(words);
  message.put(static_cast<uint64_t>(outcome.run.grants));
  message.put(static_cast<uint64_t>(outcome.run.switches));
  message.put(outcome.moment);
  message.put(outcome.error);
  message.put(static_cast<uint64_t>(outcome.endingSignal));
  sendMessage(worker.toSearch, message);
}

std::string momentWords(const Lab& lab, const Goal& goal) {
  const std::string slug = goal.moment == kEndingOverwritten ? " ending-overwritten:"
                                                             : std::string(" ") + goal.name + ":";
  for (const std::string& line : lab.recentMoments) {
    const size_t at = line.find(slug);
    if (at != std::string::npos) return line.substr(at + 1);
  }
  return goal.name;
}

// The run goes on from its candidate's choices, offering every other open choice, until the
// goal is met, the bounds are reached, nobody can step or the search says stop.
void goOn(Worker& worker, Lab& lab, Run& run, Outcome* outcome) {
  const Goal& goal = *worker.options.goal;
  for (;;) {
    if (lab.moments.count[goal.moment] > 0) {
      outcome->found = true;
      outcome->run = run;
      outcome->moment = momentWords(lab, goal);
      return;
    }
    if (run.grants >= worker.options.steps) return;
    if (!mayGoOn(worker, fingerprint(lab, run), run)) return;
    const std::vector<Option> options = optionsAt(lab, run, goal);
    if (options.empty()) return;
    for (size_t i = 1; i < options.size(); ++i)
      if (run.switches + options[i].cost <= worker.options.bound)
        offerCandidate(worker, run, options[i]);
    std::string why;
    if (!perform(lab, run, options[0].choice, worker.limits, &why)) return;
  }
}

Outcome runCandidate(Worker& worker, const std::vector<Choice>& choices, int switches) {
  Outcome outcome;
  unlink((worker.setup.runDir + "/dat/Sema.txt").c_str());  // the run folder serves every run
  Lab lab;
  std::string error;
  if (!startLab(lab, worker.setup, &error) || !settleLab(lab, worker.limits, &error)) {
    outcome.error = error;
    outcome.endingSignal = lab.endingSignal;
    endLab(lab);
    return outcome;
  }
  Run run;
  run.timed = worker.options.program == "atomic";
  bool performed = true;
  for (const Choice& choice : choices) {
    std::string why;
    if (!perform(lab, run, choice, worker.limits, &why)) {
      performed = false;
      break;
    }
  }
  run.switches = switches;
  if (performed) goOn(worker, lab, run, &outcome);
  outcome.endingSignal = lab.endingSignal;
  endLab(lab);
  return outcome;
}

[[noreturn]] void serveAsWorker(Worker& worker) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a search that is gone takes its workers with it
  if (getppid() == 1) _exit(0);      // ... also one that went before this worker could ask
  MessageIn message;
  while (receiveMessage(worker.fromSearch, &message)) {
    const int switches = static_cast<int>(message.number());
    const std::vector<Choice> choices = message.choices();
    if (!message.intact) break;
    reportOutcome(worker, runCandidate(worker, choices, switches));
  }
  _exit(0);
}

// ---- The search ----

struct Seen {
  size_t choices;
  int switches;
};

struct WorkerLink {
  pid_t pid = -1;
  int toWorker = -1;
  int fromWorker = -1;
  bool busy = false;
};

struct Search {
  ExploreOptions options;
  std::vector<WorkerLink> workers;
  std::map<size_t, std::vector<Candidate>> queue;  // by length: the shortest run first
  std::unordered_map<uint64_t, Seen> seen;         // states by their fingerprint
  int64_t schedules = 0;
  bool found = false;
  Run best;
  std::string moment;
  std::string error;
  int endingSignal = 0;
  int signalFd = -1;
};

// True when the state was reached before with no more choices and no more switches.
bool followedBefore(Search& search, uint64_t state, size_t choices, int switches) {
  auto found = search.seen.find(state);
  if (found == search.seen.end()) {
    search.seen[state] = {choices, switches};
    return false;
  }
  Seen& before = found->second;
  if (before.choices <= choices && before.switches <= switches) return true;
  if (switches < before.switches || (switches == before.switches && choices < before.choices))
    before = {choices, switches};
  return false;
}

bool beatsBest(const Search& search, size_t choices) {
  return !search.found || choices < search.best.choices.size();
}

void queueCandidate(Search& search, Candidate candidate) {
  if (!beatsBest(search, candidate.choices.size())) return;
  search.queue[candidate.choices.size()].push_back(std::move(candidate));
}

bool startWorkers(Search& search, const Worker& model, const std::string& folder, int count,
                  std::string* error) {
  for (int i = 0; i < count; ++i) {
    int down[2];
    int up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe for a worker: ") + strerror(errno);
      return false;
    }
    const std::string runDir = folder + "/" + std::to_string(i);
    if (mkdir(runDir.c_str(), 0700) != 0) {
      *error = "cannot make " + runDir + ": " + strerror(errno);
      return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      *error = std::string("cannot start a worker: ") + strerror(errno);
      return false;
    }
    if (pid == 0) {
      Worker worker = model;
      worker.setup.runDir = runDir;
      worker.fromSearch = down[0];
      worker.toSearch = up[1];
      for (const WorkerLink& other : search.workers) {
        close(other.toWorker);
        close(other.fromWorker);
      }
      close(down[1]);
      close(up[0]);
      serveAsWorker(worker);
    }
    close(down[0]);
    close(up[1]);
    search.workers.push_back({pid, down[1], up[0], false});
  }
  return true;
}

void stopWorkers(Search& search) {
  for (WorkerLink& worker : search.workers) {
    if (worker.toWorker >= 0) close(worker.toWorker);
    if (worker.fromWorker >= 0) close(worker.fromWorker);
    worker.toWorker = worker.fromWorker = -1;
  }
  for (WorkerLink& worker : search.workers) {
    int status = 0;
    while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  search.workers.clear();
}

void dispatch(Search& search, WorkerLink& worker) {
  while (!search.queue.empty()) {
    auto shortest = search.queue.begin();
    if (!beatsBest(search, shortest->first)) {
      search.queue.clear();  // nothing longer can win any more
      return;
    }
    Candidate candidate = std::move(shortest->second.back());
    shortest->second.pop_back();
    if (shortest->second.empty()) search.queue.erase(shortest);
    MessageOut message;
    message.put(static_cast<uint64_t>(candidate.switches));
    message.put(candidate.choices);
    worker.busy = sendMessage(worker.toWorker, message);
    if (!worker.busy) search.error = "a worker of the search has gone";
    return;
  }
}

void takeOutcome(Search& search, MessageIn& message) {
  ++search.schedules;
  const bool found = message.number() == 1;
  Run run;
  run.choices = message.choices();
  const uint64_t words = message.number();
  for (uint64_t i = 0; i < words && message.intact; ++i) run.words.push_back(message.text());
  run.grants = static_cast<int>(message.number());
  run.switches = static_cast<int>(message.number());
  run.timed = search.options.program == "atomic";
  const std::string moment = message.text();
  const std::string error = message.text();
  const int signal = static_cast<int>(message.number());
  if (!error.empty() && search.error.empty()) search.error = error;
  if (signal != 0) search.endingSignal = signal;
  if (found && beatsBest(search, run.choices.size())) {
    search.found = true;
    search.best = run;
    search.moment = moment;
  }
}

// One message from a worker; false when the worker is gone.
bool serveWorker(Search& search, WorkerLink& worker) {
  MessageIn message;
  if (!receiveMessage(worker.fromWorker, &message)) return false;
  const uint64_t kind = message.number();
  if (kind == kStateMessage) {
    const uint64_t state = message.number();
    const size_t choices = message.number();
    const int switches = static_cast<int>(message.number());
    const bool goOn =
        beatsBest(search, choices + 1) && !followedBefore(search, state, choices, switches);
    const char reply = goOn ? 1 : 0;
    return writeAll(worker.toWorker, &reply, 1);
  }
  if (kind == kCandidateMessage) {
    Candidate candidate;
    candidate.switches = static_cast<int>(message.number());
    candidate.choices = message.choices();
    queueCandidate(search, std::move(candidate));
    return true;
  }
  if (kind == kDoneMessage) {
    takeOutcome(search, message);
    worker.busy = false;
    return true;
  }
  return false;
}

void readEndingSignal(Search& search) {
  signalfd_siginfo info{};
  while (read(search.signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    search.endingSignal = static_cast<int>(info.ssi_signo);
}

void searchSchedules(Search& search) {
  search.queue[0].push_back(Candidate());
  for (;;) {
    if (!search.error.empty() || search.endingSignal != 0) return;
    bool anyBusy = false;
    for (WorkerLink& worker : search.workers) {
      if (!worker.busy) dispatch(search, worker);
      anyBusy = anyBusy || worker.busy;
    }
    if (!anyBusy) return;
    std::vector<pollfd> fds;
    fds.push_back({search.signalFd, POLLIN, 0});
    for (const WorkerLink& worker : search.workers) fds.push_back({worker.fromWorker, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if ((fds[0].revents & POLLIN) != 0) readEndingSignal(search);
    for (size_t i = 0; i < search.workers.size(); ++i) {
      if (fds[i + 1].revents == 0) continue;
      if (!serveWorker(search, search.workers[i]) && search.error.empty())
        search.error = "a worker of the search has gone";
    }
  }
}

// As many workers as there are processors to spare, up to four: each run keeps a processor
// busy for its philosophers and its gate.
int workerCount() {
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors <= 2) return 1;
  return processors - 1 < 4 ? static_cast<int>(processors - 1) : 4;
}

// ---- The found schedule as a scenario ----

std::string keyName(ChoiceKind kind) {
  return kind == kEscChoice ? "Esc" : "Enter";
}

struct ScenarioLine {
  std::string step;
  std::string comment;
};

// Grants in a row to one philosopher make one line. A key that ends a timed phase is typed
// ahead of the grant that begins the phase: the replay keeps it until the philosopher reads
// keys, while a grant with no key kept waits out the phase's seconds.
std::vector<ScenarioLine> scenarioLines(const Run& run) {
  std::vector<ScenarioLine> lines;
  const size_t count = run.choices.size();
  for (size_t i = 0; i < count;) {
    const Choice& choice = run.choices[i];
    const std::string who = std::to_string(choice.philosopher);
    if (choice.kind == kBannerChoice) {
      lines.push_back({"key " + who + " Enter", run.words[i]});
      ++i;
      continue;
    }
    if (choice.kind != kGrantChoice) {
      lines.push_back({"key " + who + " " + keyName(choice.kind), run.words[i]});
      ++i;
      continue;
    }
    size_t end = i;
    while (end < count && run.choices[end].kind == kGrantChoice &&
           run.choices[end].philosopher == choice.philosopher)
      ++end;
    const bool keyAhead = run.timed && end < count &&
                          run.choices[end].philosopher == choice.philosopher &&
                          run.choices[end].kind != kGrantChoice &&
                          run.choices[end].kind != kBannerChoice && endsPhase(run.words[end]);
    const size_t grants = end - i;
    auto grantLine = [&](size_t n, size_t last) {
      return ScenarioLine{"grant " + who + (n > 1 ? " " + std::to_string(n) : ""), run.words[last]};
    };
    if (keyAhead) {
      if (grants > 1) lines.push_back(grantLine(grants - 1, end - 2));
      lines.push_back({"key " + who + " " + keyName(run.choices[end].kind),
                       run.words[end] + ", typed ahead of the grant that begins the phase"});
      lines.push_back(grantLine(1, end - 1));
      i = end + 1;
    } else {
      lines.push_back(grantLine(grants, end - 1));
      i = end;
    }
  }
  return lines;
}

std::string programsLine(const ExploreOptions& options) {
  std::string line = "philosophers";
  for (int i = 0; i < options.seats; ++i) line += " " + options.program;
  return line;
}

std::string boundsWords(const ExploreOptions& options) {
  return "at most " + std::to_string(options.bound) +
         (options.bound == 1 ? " switch" : " switches") + " and " + std::to_string(options.steps) +
         (options.steps == 1 ? " operation" : " operations");
}

std::string searchedWords(const Search& search, double seconds) {
  char time[32];
  snprintf(time, sizeof time, "%.1f", seconds);
  return std::to_string(search.schedules) +
         (search.schedules == 1 ? " schedule run in " : " schedules run in ") + time + " s";
}

void printScenario(const Search& search, double seconds) {
  const ExploreOptions& options = search.options;
  const Run& run = search.best;
  printf("# %s\n", search.moment.c_str());
  printf(
      "#\n# Found by a search of real runs: symposium-lab --explore %s --program %s --seats %d"
      " --bound %d --steps %d\n",
      options.goal->name, options.program.c_str(), options.seats, options.bound, options.steps);
  printf("# %s, shortest first; this one takes %zu choices, %d table operations and %d %s.\n",
         searchedWords(search, seconds).c_str(), run.choices.size(), run.grants, run.switches,
         run.switches == 1 ? "switch" : "switches");
  printf("%s\n\n", programsLine(options).c_str());
  std::vector<ScenarioLine> lines = scenarioLines(run);
  size_t width = 0;
  for (const ScenarioLine& line : lines)
    width = line.step.size() > width ? line.step.size() : width;
  for (const ScenarioLine& line : lines)
    printf("%-*s  # %s\n", static_cast<int>(width), line.step.c_str(), line.comment.c_str());
}

// ---- The search's run folder ----

int removeEntry(const char* path, const struct stat*, int, FTW*) {
  return remove(path);
}

bool makeRunFolder(std::string* folder, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/symposium-explore.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    *error = std::string("cannot make a run folder: ") + strerror(errno);
    return false;
  }
  *folder = pattern;
  return true;
}

bool catchEndingSignals(Search& search, std::string* error) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  sigprocmask(SIG_BLOCK, &signals, nullptr);  // the workers' labs catch them with their own
  signal(SIGPIPE, SIG_IGN);                   // a pipe whose other end has gone says so
  search.signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (search.signalFd >= 0) return true;
  *error = std::string("cannot watch signals: ") + strerror(errno);
  return false;
}

void printNotFound(const Search& search, double seconds) {
  const ExploreOptions& options = search.options;
  printf("no schedule of %s %s in symposium-%s with %d %s (%s).\n", boundsWords(options).c_str(),
         options.goal->sentence, options.program.c_str(), options.seats,
         options.seats == 1 ? "seat" : "seats", searchedWords(search, seconds).c_str());
}

}  // namespace

int exploreMain(int argc, char** argv, const std::string& binDir) {
  Search search;
  std::string error;
  if (!readExploreOptions(argc, argv, &search.options, &error) || search.options.goal == nullptr) {
    fprintf(stderr, "symposium-lab: %s\n",
            error.empty() ? "--explore needs a goal" : error.c_str());
    return kExitBadInput;
  }
  Worker model;
  model.options = search.options;
  model.setup.programs.assign(static_cast<size_t>(search.options.seats), search.options.program);
  model.setup.binDir = binDir;
  model.limits.phaseIsStop = true;

  std::string folder;
  const int64_t start = nowMicros();
  const bool started = catchEndingSignals(search, &error) && makeRunFolder(&folder, &error) &&
                       startWorkers(search, model, folder, workerCount(), &error);
  if (started) searchSchedules(search);
  const double seconds = static_cast<double>(nowMicros() - start) / 1e6;
  stopWorkers(search);
  if (!folder.empty()) nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);

  if (search.endingSignal != 0) return 128 + search.endingSignal;
  if (!started || !search.error.empty()) {
    fprintf(stderr, "symposium-lab: %s\n", started ? search.error.c_str() : error.c_str());
    return kExitBadInput;
  }
  if (!search.found) {
    printNotFound(search, seconds);
    return kExitNotFound;
  }
  printScenario(search, seconds);
  return kExitFound;
}
