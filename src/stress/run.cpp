// Running one dinner: the philosophers, the keys they are given, what their windows show and
// what the table file holds.
//
// One process, one loop, no threads: poll() waits on every window pipe and on an inotify watch
// of the table folder, with a timeout up to the next key that is due. A key is pressed only
// while its philosopher waits in a thinking or eating phase (its box is on the screen), that
// many ms after the phase began as the schedule says; keys never pile up in a pipe, so an Esc
// is read at once.
//
// Stages: seating (one banner key at a time, each newcomer seated before the next starts, so
// that the seat indices follow the order of start), dinner (the schedule), ending (Esc in one
// philosopher that is in a phase; the others go on with their schedules until they leave, and
// Esc goes to the next one when the dinner does not end), killing (whatever is still running
// after a timeout, or at once when all that still runs is stranded where no key reaches it). A
// philosopher that shows its closing messages gets its key pipe closed: the key read there then
// gives end of input at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/clock.h"
#include "posix/files.h"
#include "referee/referee.h"
#include "stress/stress.h"
#include "table/table_file.h"

namespace {

constexpr char kPhaseKey = ' ';
constexpr char kEscKey = 0x1b;
constexpr int64_t kSeatingTimeoutMs = 10000;  // one newcomer, on a loaded machine
constexpr int64_t kLeavingTimeoutMs = 5000;   // from an Esc until that philosopher leaves
constexpr int64_t kKillTimeoutMs = 5000;      // from SIGKILL until the process is reaped
constexpr int64_t kStrandedMs = 5000;         // nobody in a phase, before a dinner is stranded
constexpr size_t kSegmentLimit = 200;         // longer window lines hold nothing we look for
constexpr int64_t kSharedTableReadMs = 2;     // between reads of a table on a shared folder

// What a philosopher's window shows, as far as the run needs to know.
enum WindowState {
  kAtBanner,       // waits for the key that goes on to taking a seat
  kTakingSeat,     // the banner key is given
  kAtSeatMessage,  // "Ich habe den Index %d!" waits for a key
  kDrawingBox,     // a status box is being drawn
  kInPhase,        // thinking or eating, waiting for the key (or the time) that ends it
  kBusy,           // between phases: hungry, or stopping to eat
  kLeaving,        // the closing messages are shown
  kRefused         // the table was closed to it
};

enum BoxKind { kNoBox, kThinkingBox, kEatingBox };

struct Philosopher {
  pid_t pid = -1;       // -1 once reaped
  int keysFd = -1;      // write end of its key pipe; -1 once closed
  int windowFd = -1;    // read end of its window pipe; -1 at its end
  FILE* log = nullptr;  // everything its window showed
  std::string segment;  // window text since the last line end
  WindowState state = kAtBanner;
  BoxKind box = kNoBox;    // the box being drawn, or the phase it opened
  int boxLinesLeft = 0;    // line ends still to come before the box is complete
  int64_t phaseSince = 0;  // when the current phase began
  bool keySent = false;    // the key that ends the current phase is in the pipe
  size_t nextPhase = 0;    // index of the next phase length in its schedule
  bool gotEsc = false;     // the run has pressed Esc in this window
  int seat = -1;           // the index its window announced
};

enum Stage { kSeating, kDinner, kEndingStage, kKilling, kDone };

struct Run {
  StressOptions options;                  // as given
  KeySchedule schedule;                   // from the seed
  std::vector<Philosopher> philosophers;  // one per process, in the order of start
  Stage stage;
  int64_t stageSince;     // when the current stage began
  int seating;            // process being seated
  int64_t dinnerEnd;      // when the Esc is due
  bool timeUp;            // the dinner's time has run out
  int escProcess;         // the philosopher last given Esc, -1 before
  int64_t lastEscAt;      // when it was given
  FILE* events;           // logs/events.log
  FILE* tableLog;         // logs/table.log
  int inotifyFd;          // watches dat/, -1 without
  pid_t watchPid;         // symposium-watch, -1 without
  std::string tablePath;  // dat/Sema.txt of the run folder
  std::string lastTable;  // bytes of the last table snapshot
  int64_t tableSeenAt;    // when that snapshot was taken
  int64_t phaseSeenAt;    // when a philosopher was last seen in a phase, in the ending
  bool sawTable;          // a snapshot was logged
  bool killedAny;         // some process had to be killed
  int64_t startNanos;     // the monotonic clock at the start: ms in the logs count from here
};

Run run;
volatile sig_atomic_t interrupted = 0;  // SIGINT or SIGTERM came: kill the dinner and sum it up

// ---- Clock and event log ----

int64_t nowMs() {
  return (monotonicNanos() - run.startNanos) / 1000000;
}

void logEventAt(int64_t ms, int process, const char* event, const char* value = "") {
  if (process < 0)
    fprintf(run.events, "%lld - %s%s%s\n", static_cast<long long>(ms), event, *value ? " " : "",
            value);
  else
    fprintf(run.events, "%lld %d %s%s%s\n", static_cast<long long>(ms), process, event,
            *value ? " " : "", value);
}

void logEvent(int process, const char* event, const char* value = "") {
  logEventAt(nowMs(), process, event, value);
}

void logEventNumber(int process, const char* event, long long value) {
  char text[32];
  snprintf(text, sizeof text, "%lld", value);
  logEvent(process, event, text);
}

// ---- The table file ----

void sampleTable() {
  std::string bytes;
  const bool present = readWholeFile(run.tablePath, &bytes);
  const std::string seen = present ? "+" + bytes : "-";
  if (run.sawTable && seen == run.lastTable) return;
  run.lastTable = seen;
  run.sawTable = true;
  run.tableSeenAt = nowMs();
  writeTableState(run.tableLog, nowMs(), bytes.data(), bytes.size(), present);
}

void watchTableFolder() {
  run.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (run.inotifyFd < 0) return;
  const std::string folder = run.options.dir + "/dat";
  inotify_add_watch(run.inotifyFd, folder.c_str(),
                    IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE);
}

// inotify reports the writes made through this machine's own mount of a network file system,
// not those made through the other mounts: there the table is read at every pass of the loop.
bool tableOnSharedFolder() {
  return !run.options.workDirs.empty();
}

void drainTableEvents() {
  char buffer[4096];
  while (read(run.inotifyFd, buffer, sizeof buffer) > 0) {
    // only the fact of a change matters: the file is read afresh
  }
  sampleTable();
}

// ---- symposium-watch beside the dinner ----

// The watch records every state of the table it sees into logs/watch-table.log, as numbers for
// the summary, and in its own words into logs/watch.log for a person reading the run folder; its
// window goes nowhere, and with no keys to read it runs until it is told to end.
void startWatch() {
  run.watchPid = -1;
  if (run.options.watch.empty()) return;
  const std::string table = run.options.dir + "/dat/Sema.txt";
  const std::string log = run.options.dir + "/logs/watch.log";
  const std::string record = run.options.dir + "/logs/watch-table.log";
  const std::string errors = run.options.dir + "/logs/watch-errors.log";
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(run.options.dir.c_str()) != 0)
      _exit(126);  // a process of the run works in its folder
    const int nothing = open("/dev/null", O_RDWR);
    const int errorLog = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(nothing, 0);
    dup2(nothing, 1);
    if (errorLog >= 0) dup2(errorLog, 2);
    execl(run.options.watch.c_str(), run.options.watch.c_str(), "--table", table.c_str(), "--log",
          log.c_str(), "--record", record.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  run.watchPid = pid;
  logEventNumber(-1, "watch-start", pid);
}

// Once the dinner is over: time for the watch to see the last change, then the end.
void stopWatch() {
  if (run.watchPid < 0) return;
  const int64_t until = nowMs() + 300;
  while (nowMs() < until) poll(nullptr, 0, 20);
  kill(run.watchPid, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < 100 && waitpid(run.watchPid, &status, WNOHANG) == 0; ++waited)
    poll(nullptr, 0, 20);
  if (waitpid(run.watchPid, &status, WNOHANG) == 0) {
    kill(run.watchPid, SIGKILL);
    waitpid(run.watchPid, &status, 0);
  }
  logEvent(-1, "watch-end");
}

// ---- Starting a philosopher ----

// A philosopher whose table writes are counted goes on to its program once it is traced.
void traceBeforeItStarts(int process, pid_t pid, const int go[2]) {
  close(go[0]);
  const char start = announceToLockTracer(run.options, process, pid, run.startNanos) ? 1 : 0;
  const ssize_t sent = write(go[1], &start, 1);
  (void)sent;  // a philosopher that has gone is reaped as any other
  close(go[1]);
}

// Philosophers on the mounts of a shared folder take the mounts in turn.
std::string workFolderOf(int process) {
  const std::vector<std::string>& folders = run.options.workDirs;
  if (folders.empty()) return run.options.dir + "/work";
  return folders[static_cast<size_t>(process) % folders.size()];
}

void startPhilosopher(int process) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  int keys[2];
  int window[2];
  if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(window, O_CLOEXEC) != 0) {
    perror("symposium-stress: pipe");
    exit(1);
  }
  const std::string work = workFolderOf(process);
  const bool traced = run.options.tracerRequests >= 0;
  int go[2] = {-1, -1};
  if (traced && pipe2(go, O_CLOEXEC) != 0) {
    perror("symposium-stress: pipe");
    exit(1);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // ignored in the run, not in the philosopher
    if (chdir(work.c_str()) != 0) _exit(126);
    dup2(keys[0], 0);
    dup2(window[1], 1);
    dup2(window[1], 2);
    if (traced && !awaitLockTracer(go[0])) _exit(125);
    execl(run.options.program.c_str(), run.options.program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (traced) traceBeforeItStarts(process, pid, go);
  close(keys[0]);
  close(window[1]);
  fcntl(keys[1], F_SETFL, O_NONBLOCK);
  fcntl(window[0], F_SETFL, O_NONBLOCK);
  philosopher.pid = pid;
  philosopher.keysFd = keys[1];
  philosopher.windowFd = window[0];
  const std::string logPath =
      run.options.dir + "/logs/philosopher-" + std::to_string(process) + ".log";
  philosopher.log = fopen(logPath.c_str(), "wbe");
  logEventNumber(process, "start", pid);
}

// ---- Keys ----

void pressKey(int process, char key) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  if (philosopher.keysFd < 0) return;
  if (write(philosopher.keysFd, &key, 1) != 1) return;  // it has gone: nobody reads the key
  logEvent(process, "key", key == kEscKey ? "esc" : "space");
}

void closeKeys(int process) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  if (philosopher.keysFd < 0) return;
  close(philosopher.keysFd);
  philosopher.keysFd = -1;
  logEvent(process, "keys-closed");
}

// The key that ends a phase, when the schedule says it is due; -1 when none is due, else the
// ms until it is.
int64_t pressDuePhaseKey(int process, int64_t now) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  const std::vector<int>& phases = run.schedule[static_cast<size_t>(process)];
  if (philosopher.state != kInPhase || philosopher.keySent || philosopher.gotEsc) return -1;
  if (philosopher.nextPhase >= phases.size()) return -1;
  const int64_t due = philosopher.phaseSince + phases[philosopher.nextPhase];
  if (due > now) return due - now;
  pressKey(process, kPhaseKey);
  philosopher.keySent = true;
  philosopher.nextPhase += 1;
  return -1;
}

int64_t pressDuePhaseKeys(int64_t now) {
  int64_t wait = -1;
  for (int process = 0; process < run.options.seats; ++process) {
    const int64_t until = pressDuePhaseKey(process, now);
    if (until >= 0 && (wait < 0 || until < wait)) wait = until;
  }
  return wait;
}

// ---- Reading the windows ----

void beginPhase(int process, int64_t now) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  philosopher.state = kInPhase;
  philosopher.phaseSince = now;
  philosopher.keySent = false;
  // The same moment the key schedule counts from: a second clock reading could log the start a
  // millisecond later and make the phase look shorter than the keys made it.
  logEventAt(now, process, philosopher.box == kEatingBox ? "eating" : "thinking");
}

void endPhase(int process) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  philosopher.state = kBusy;
  if (philosopher.gotEsc) return;  // it leaves: no hunger follows
  logEvent(process, philosopher.box == kEatingBox ? "sated" : "hungry");
}

// A whole window line (up to "\n" or "\r"): the texts the run reacts to.
void readWindowLine(int process, char lineEnd) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  const std::string& line = philosopher.segment;
  if (philosopher.state == kDrawingBox && lineEnd == '\n' && philosopher.boxLinesLeft-- == 0) {
    beginPhase(process, nowMs());
    return;
  }
  int seat = 0;
  const size_t seatText = line.find(kSeatText);
  if (seatText != std::string::npos &&
      sscanf(line.c_str() + seatText + strlen(kSeatText), "%d!", &seat) == 1) {
    philosopher.state = kAtSeatMessage;
    philosopher.seat = seat;
    logEventNumber(process, "seated", seat);
  } else if (line.find(kThinkingText) != std::string::npos ||
             line.find(kEatingText) != std::string::npos) {
    philosopher.state = kDrawingBox;
    philosopher.box = line.find(kEatingText) != std::string::npos ? kEatingBox : kThinkingBox;
    philosopher.boxLinesLeft = 0;  // the bottom line of the frame follows
  } else if (line.find(kNonAtomicText) != std::string::npos) {
    logEvent(process, "withdrawn");  // the atomised write met a neighbour's equal status
  } else if (line.find(kAloneText) != std::string::npos) {
    logEvent(process, "alone");
  } else if (line.find(kDinnerEndedText) != std::string::npos) {
    philosopher.state = kLeaving;
    logEvent(process, "leaving");
  } else if (line.find(kRefusedText) != std::string::npos) {
    philosopher.state = kRefused;
    logEvent(process, "refused");
  }
}

void readWindowByte(int process, char byte) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  const bool lineEnd = byte == '\n' || byte == '\r';
  if (philosopher.state == kInPhase && !lineEnd) endPhase(process);  // the window moved on
  if (lineEnd) {
    readWindowLine(process, byte);
    philosopher.segment.clear();
  } else if (philosopher.segment.size() < kSegmentLimit) {
    philosopher.segment += byte;
  }
}

void readWindow(int process) {
  Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
  char buffer[65536];
  const ssize_t got = read(philosopher.windowFd, buffer, sizeof buffer);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    close(philosopher.windowFd);
    philosopher.windowFd = -1;
    return;
  }
  fwrite(buffer, 1, static_cast<size_t>(got), philosopher.log);
  for (ssize_t i = 0; i < got; ++i) readWindowByte(process, buffer[i]);
  if (philosopher.state == kLeaving || philosopher.state == kRefused) closeKeys(process);
}

// ---- Processes ending ----

void reapPhilosophers() {
  for (int process = 0; process < run.options.seats; ++process) {
    Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
    if (philosopher.pid < 0) continue;
    int status = 0;
    if (waitpid(philosopher.pid, &status, WNOHANG) != philosopher.pid) continue;
    philosopher.pid = -1;
    if (WIFEXITED(status))
      logEventNumber(process, "exit", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      logEventNumber(process, "signal", WTERMSIG(status));
    closeKeys(process);
  }
}

bool everyoneEnded() {
  for (const Philosopher& philosopher : run.philosophers)
    if (philosopher.pid >= 0 || philosopher.windowFd >= 0) return false;
  return true;
}

void killRemaining() {
  for (int process = 0; process < run.options.seats; ++process) {
    Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
    if (philosopher.pid < 0) continue;
    kill(philosopher.pid, SIGKILL);
    run.killedAny = true;
    logEvent(process, "killed");
  }
}

// ---- Stages ----

void enterStage(Stage stage, const char* event) {
  run.stage = stage;
  run.stageSince = nowMs();
  logEvent(-1, event);
}

// Gives the banner key to the next process still at its banner; once every one has had its
// turn, the dinner begins with the key of every seat message.
void seatNext() {
  for (; run.seating < run.options.seats; ++run.seating) {
    Philosopher& next = run.philosophers[static_cast<size_t>(run.seating)];
    if (next.pid < 0 || next.state != kAtBanner) continue;  // it ended before its turn
    next.state = kTakingSeat;
    run.stageSince = nowMs();
    pressKey(run.seating, kPhaseKey);
    return;
  }
  enterStage(kDinner, "dinner-start");
  run.dinnerEnd = nowMs() + static_cast<int64_t>(run.options.seconds) * 1000;
  for (int process = 0; process < run.options.seats; ++process)
    if (run.philosophers[static_cast<size_t>(process)].state == kAtSeatMessage)
      pressKey(process, kPhaseKey);
}

void advanceSeating() {
  const Philosopher& newcomer = run.philosophers[static_cast<size_t>(run.seating)];
  const bool waiting = newcomer.state == kTakingSeat && newcomer.pid >= 0;
  if (waiting && nowMs() - run.stageSince < kSeatingTimeoutMs) return;
  if (waiting) logEvent(run.seating, "seating-timeout");
  run.seating += 1;
  seatNext();
}

// How long an Esc, or the wait for a philosopher to press it in, may take: 5 s, or less when
// the whole ending may take less.
int64_t leavingTimeoutMs() {
  return std::min<int64_t>(kLeavingTimeoutMs,
                           static_cast<int64_t>(run.options.timeoutSeconds) * 1000);
}

// Esc goes to a philosopher that waits in a phase and has not been given Esc yet.
bool pressEscSomewhere() {
  for (int process = 0; process < run.options.seats; ++process) {
    Philosopher& philosopher = run.philosophers[static_cast<size_t>(process)];
    if (philosopher.state != kInPhase || philosopher.keySent || philosopher.gotEsc) continue;
    pressKey(process, kEscKey);
    philosopher.gotEsc = true;
    run.escProcess = process;
    run.lastEscAt = nowMs();
    return true;
  }
  return false;
}

// Esc needs a philosopher waiting in a phase. When there is none for a while (all hungry behind
// a lock that a stopped process holds, say), the ending begins without one, and its timeout
// ends what does not end by itself.
void advanceDinner() {
  const int64_t now = nowMs();
  if (now < run.dinnerEnd) return;
  if (!run.timeUp) logEvent(-1, "time-up");
  run.timeUp = true;
  if (pressEscSomewhere()) {
    enterStage(kEndingStage, "ending");
  } else if (now - run.dinnerEnd >= leavingTimeoutMs()) {
    logEvent(-1, "no-esc");
    run.lastEscAt = now;
    enterStage(kEndingStage, "ending");
  }
}

// A phase of the timed program lasts up to 5 s before its philosopher reads the table again.
int64_t endingGraceMs() {
  return run.options.timed ? 7000 : 2000;
}

// The table file as last seen, decoded; false when there was none.
bool lastTableFile(TableFile* table) {
  if (run.lastTable.empty() || run.lastTable[0] != '+') return false;
  decodeTableFile(run.lastTable.data() + 1, run.lastTable.size() - 1, table);
  return true;
}

bool runningAtSeat(int seat) {
  for (const Philosopher& philosopher : run.philosophers)
    if (philosopher.pid >= 0 && philosopher.seat == seat) return true;
  return false;
}

bool runningBeyondCount(int count) {
  for (const Philosopher& philosopher : run.philosophers)
    if (philosopher.pid >= 0 && philosopher.seat >= count) return true;
  return false;
}

// Every philosopher still running is between phases: no Esc can reach anyone.
bool nobodyInPhase() {
  for (const Philosopher& philosopher : run.philosophers)
    if (philosopher.pid >= 0 && philosopher.state != kBusy) return false;
  return true;
}

// Why the dinner can no longer end by itself, once nobody has been in a phase for a while; the
// event to log, with its value, or nullptr while it still may end.
//   stranded <seat>: the lock is held in the name of a seat whose philosopher has gone, and held
//     for ever: all that still dine wait for it in their entry and never see the ending. A
//     philosopher that read the table while a leaver rewrote it keeps the lock so. The table
//     standing still tells this waiting from the polling for the forks, which rewrites the lock.
//   stranded-count <count>: after an ending was overwritten the count is below a seat still
//     dining; nobody reads that seat line any more, nor does its philosopher read the others',
//     so statuses seen last stay for good, and a hungry one waits for a neighbour's meal that
//     has long ended while its neighbours give way to its hunger.
const char* strandedBy(int64_t now, int* value) {
  if (!nobodyInPhase() || run.phaseSeenAt < run.stageSince) run.phaseSeenAt = now;
  if (now - run.phaseSeenAt < kStrandedMs) return nullptr;
  TableFile table;
  if (!lastTableFile(&table)) return nullptr;
  int32_t holder = kNewcomer;
  if (lockHeldBySeat(table, &holder) && !runningAtSeat(holder) &&
      now - run.tableSeenAt >= kStrandedMs) {
    *value = holder;
    return "stranded";
  }
  if (table.philNr.readable && runningBeyondCount(table.philNr.value)) {
    *value = table.philNr.value;
    return "stranded-count";
  }
  return nullptr;
}

// The others leave at their next table access. An ending can be lost, though: a philosopher in
// the middle of its access when the leaver rewrote the table writes its own closed back over
// the 2. Then the dinner goes on, and the run presses Esc in the next philosopher.
void advanceEnding() {
  const int64_t now = nowMs();
  int strandedValue = 0;
  if (const char* stranded = strandedBy(now, &strandedValue)) {
    logEventNumber(-1, stranded, strandedValue);
    killRemaining();
    enterStage(kKilling, "killing");
    return;
  }
  bool left = true;  // no Esc given yet counts as one whose philosopher has left
  if (run.escProcess >= 0) {
    const Philosopher& leaver = run.philosophers[static_cast<size_t>(run.escProcess)];
    left = leaver.state == kLeaving || leaver.pid < 0;
  }
  const int64_t patience = left ? endingGraceMs() : leavingTimeoutMs();
  if (now - run.lastEscAt >= patience && pressEscSomewhere()) logEvent(-1, "esc-again");
  if (now - run.stageSince >= static_cast<int64_t>(run.options.timeoutSeconds) * 1000) {
    killRemaining();
    enterStage(kKilling, "killing");
  }
}

void advanceStage() {
  if (interrupted && run.stage < kKilling) {
    logEvent(-1, "interrupted");
    killRemaining();
    enterStage(kKilling, "killing");
  }
  if (everyoneEnded()) {
    if (run.stage != kDone) enterStage(kDone, "done");
    return;
  }
  switch (run.stage) {
    case kSeating:
      advanceSeating();
      break;
    case kDinner:
      advanceDinner();
      break;
    case kEndingStage:
      advanceEnding();
      break;
    case kKilling:
      if (nowMs() - run.stageSince >= kKillTimeoutMs) enterStage(kDone, "gave-up");
      break;
    case kDone:
      break;
  }
}

// ---- The loop ----

void waitForSomething(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<int> owners;
  for (int process = 0; process < run.options.seats; ++process) {
    const int fd = run.philosophers[static_cast<size_t>(process)].windowFd;
    if (fd < 0) continue;
    fds.push_back(pollfd{fd, POLLIN, 0});
    owners.push_back(process);
  }
  if (run.inotifyFd >= 0) {
    fds.push_back(pollfd{run.inotifyFd, POLLIN, 0});
    owners.push_back(-1);
  }
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (owners[i] < 0)
      drainTableEvents();
    else
      readWindow(owners[i]);
  }
}

void onInterrupt(int) {
  interrupted = 1;
}

bool openRunFiles() {
  run.events = fopen((run.options.dir + "/logs/events.log").c_str(), "we");
  run.tableLog = fopen((run.options.dir + "/logs/table.log").c_str(), "we");
  FILE* schedule = fopen((run.options.dir + "/schedule.txt").c_str(), "w");
  FILE* options = fopen((run.options.dir + "/run.txt").c_str(), "w");
  if (run.events == nullptr || run.tableLog == nullptr || schedule == nullptr || options == nullptr)
    return false;
  setvbuf(run.events, nullptr, _IOLBF,
          0);  // a run can be followed as it goes: tail -f logs/events.log
  writeSchedule(schedule, run.options, run.schedule);
  fclose(schedule);
  fprintf(options, "program %s\nseats %d\nseconds %d\nseed %llu\ntimed %d\n",
          run.options.name.c_str(), run.options.seats, run.options.seconds,
          static_cast<unsigned long long>(run.options.seed), run.options.timed ? 1 : 0);
  fclose(options);
  return true;
}

void closeRunFiles() {
  for (Philosopher& philosopher : run.philosophers)
    if (philosopher.log != nullptr) fclose(philosopher.log);
  fclose(run.events);
  fclose(run.tableLog);
  if (run.inotifyFd >= 0) close(run.inotifyFd);
}

}  // namespace

int runDinner(const StressOptions& options) {
  run.options = options;
  run.startNanos = monotonicNanos();
  run.schedule = makeSchedule(options.seed, options.seats, options.seconds, options.timed);
  run.tablePath = options.dir + "/dat/Sema.txt";
  run.escProcess = -1;
  if (!openRunFiles()) {
    fprintf(stderr, "symposium-stress: cannot write into %s\n", options.dir.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);  // a key for a philosopher that has just ended is lost, no more
  signal(SIGINT, onInterrupt);
  signal(SIGTERM, onInterrupt);
  watchTableFolder();
  sampleTable();
  startWatch();

  run.philosophers.assign(static_cast<size_t>(options.seats), Philosopher());
  for (int process = 0; process < options.seats; ++process) startPhilosopher(process);
  run.stage = kSeating;
  run.seating = 0;
  logEvent(-1, "seating");
  seatNext();

  while (run.stage != kDone) {
    int64_t wait = 20;  // the stages look at the clock at least this often
    if (run.stage == kDinner || run.stage == kEndingStage) {
      const int64_t untilKey = pressDuePhaseKeys(nowMs());
      if (untilKey >= 0 && untilKey < wait) wait = untilKey;
    }
    if (tableOnSharedFolder()) wait = std::min<int64_t>(wait, kSharedTableReadMs);
    waitForSomething(static_cast<int>(wait));
    if (tableOnSharedFolder()) sampleTable();
    reapPhilosophers();
    advanceStage();
  }
  sampleTable();
  stopWatch();
  closeRunFiles();
  return run.killedAny ? 2 : 0;
}
