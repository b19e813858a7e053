// The gate: philosophers as traced children, held at their table calls.
//
// Each philosopher is started in a pseudo-terminal of its own as the lab's child: it asks to be
// traced, installs a seccomp filter and executes the unchanged program. The filter sends only
// these calls to the lab (every other call runs at full speed, so a polling philosopher is not
// slowed by its seeks):
//   read, write on a descriptor above 2   a table read or write, or a file the lab lets pass
//   open, openat, creat                   to follow which descriptors are on the table file
//   close, dup, dup2, dup3                the same (freopen closes and dups onto the old one)
//   unlink, unlinkat                      removing the table is a table operation
//   poll, ppoll without a timeout         a key wait: the philosopher blocks until a key comes
//   restart_syscall                       a key wait (poll) going on after an ignored signal
// The lab sees each of them at its seccomp stop (before the call) and, where it needs the
// result, at its exit stop. Terminal output goes to the lab's side of the pty, which the lab
// drains while the philosopher is on the move and once more as it comes to rest: a philosopher
// blocked in a window write would hold the lock for ever.
#include <errno.h>
#include <fcntl.h>
#include <linux/ptrace.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "console/clock.h"
#include "lab/lab.h"
#include "lab/steps.h"
#include "posix/files.h"
#include "posix/ptrace.h"
#include "posix/signals.h"

namespace {

// ---- Tracing calls ----

void resumeFreely(pid_t pid, int signal = 0) {
  traceRequest(PTRACE_CONT, pid, 0, static_cast<uint64_t>(signal));
}

// Resumes into the call it is stopped at, to be stopped again when the call returns.
void resumeToExit(pid_t pid) {
  traceRequest(PTRACE_SYSCALL, pid, 0, 0);
}

// A path argument: read in pieces, because the string may end just before an unmapped page.
std::string readPath(pid_t pid, uint64_t address) {
  std::string path;
  while (path.size() < PATH_MAX) {
    const std::string piece = readMemory(pid, address + path.size(), 64);
    if (piece.empty()) break;
    const size_t end = piece.find('\0');
    path += piece.substr(0, end);
    if (end != std::string::npos) break;
  }
  return path;
}

// ---- The filter ----

// The calls of the chart at the top of this file; every other call runs at full speed.
const TracedCall kGateCalls[] = {
    {SYS_read, kDescriptorAbove2},      // a table read, or a file the gate lets pass
    {SYS_write, kDescriptorAbove2},     // a table write, or the same
    {SYS_openat, kEveryCall},           // may put a descriptor on the table
    {SYS_close, kDescriptorAbove2},     // may take one off it
    {SYS_dup, kEveryCall},              // may copy one (freopen dups onto the old one)
    {SYS_dup3, kEveryCall},             // the same
    {SYS_unlinkat, kEveryCall},         // removing the table is a table operation
    {SYS_ppoll, kNullTimeout},          // a key wait
    {SYS_restart_syscall, kEveryCall},  // a key wait going on after an ignored signal
#ifdef SYS_open
    {SYS_open, kEveryCall},        // the older forms, where the processor has them
    {SYS_creat, kEveryCall},       // open, creating
    {SYS_dup2, kEveryCall},        // dup3
    {SYS_unlink, kEveryCall},      // unlinkat
    {SYS_poll, kTimeoutMinusOne},  // ppoll
#endif
};

// ---- The record of what the gate did ----

void noteEvent(Lab& lab, GateEventKind kind, const Philosopher& philosopher,
               const std::string& bytes = std::string()) {
  if (lab.setup.events == nullptr) return;
  GateEvent event;
  event.kind = kind;
  event.philosopher = philosopher.number;
  event.bytes = bytes;
  const PhilosopherState state = philosopher.state;
  event.toExit = state == kInFlight || state == kPassing || state == kWaitingKey;
  lab.setup.events->push_back(event);
}

// ---- Window output ----

constexpr const char* kClear = "\x1b[H\x1b[2J";

// The last clear at or after from, npos without one.
size_t lastClearFrom(const std::string& window, size_t from) {
  size_t last = std::string::npos;
  for (size_t at = window.find(kClear, from); at != std::string::npos;
       at = window.find(kClear, at + 1))
    last = at;
  return last;
}

// The window keeps what the philosopher wrote since its last clear, which only begins it: so a
// new clear can only be in the bytes read now (or straddle their start).
void drainWindow(Philosopher& philosopher, bool keepOutput) {
  const size_t before = philosopher.window.size();
  char buffer[4096];
  ssize_t got = 0;
  while (philosopher.ptyFd >= 0 && (got = read(philosopher.ptyFd, buffer, sizeof buffer)) > 0) {
    philosopher.window.append(buffer, static_cast<size_t>(got));
    if (keepOutput) philosopher.output.append(buffer, static_cast<size_t>(got));
  }
  if (philosopher.window.size() == before) return;
  const size_t straddle = strlen(kClear) - 1;
  const size_t clear = lastClearFrom(philosopher.window, before > straddle ? before - straddle : 0);
  if (clear != std::string::npos) philosopher.window.erase(0, clear);
  if (philosopher.window.size() > 16384)
    philosopher.window.erase(0, philosopher.window.size() - 16384);
}

// ---- Starting a philosopher ----

// In the child, on the way to the program: a failure is said in one line on the terminal,
// where the lab reads it, and ends the child with 127.
[[noreturn]] void failInChild(const char* what) {
  const std::string line = std::string("cannot ") + what + ": " + strerror(errno) + "\r\n";
  if (write(2, line.data(), line.size()) < 0) _exit(127);
  _exit(127);
}

// In the child: be traced, stop until the lab has set the options, filter, execute.
[[noreturn]] void becomePhilosopher(const std::string& path, const std::string& workDir,
                                    std::vector<sock_filter>& filter) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(workDir.c_str()) != 0) failInChild("enter the work folder");
  // A leak check at the end traces the process, which a traced process cannot do.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
  if (traceRequest(PTRACE_TRACEME, 0, 0, 0) != 0) failInChild("be traced (ptrace)");
  raise(SIGSTOP);
  const char* notInstalled = installSeccompFilter(filter);
  if (notInstalled != nullptr) failInChild(notInstalled);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), argv);
  failInChild("execute the program");
}

bool startPhilosopher(Lab& lab, Philosopher& philosopher, std::string* error) {
  // Absolute: the child changes into the work folder before it executes the program.
  char folder[PATH_MAX];
  const char* bin = realpath(lab.setup.binDir.c_str(), folder);
  const std::string path = std::string(bin != nullptr ? bin : lab.setup.binDir.c_str()) +
                           "/symposium-" + philosopher.program;
  if (access(path.c_str(), X_OK) != 0) {
    *error = "cannot run " + path + ": " + strerror(errno);
    return false;
  }
  std::vector<sock_filter> filter = gateFilter();
  winsize size{kLabWindowLines, kLabWindowColumns, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    *error = std::string("cannot open a terminal for a philosopher: ") + strerror(errno);
    return false;
  }
  if (pid == 0) becomePhilosopher(path, lab.runDir + "/work", filter);
  philosopher.pid = pid;
  philosopher.processFd = openProcessDescriptor(pid);
  philosopher.ptyFd = master;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  int status = 0;
  if (waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) {
    drainWindow(philosopher, false);
    *error = "the gate is not possible here: " + lastWindowLine(philosopher);
    return false;
  }
  if (traceRequest(PTRACE_SETOPTIONS, pid, 0, kTraceOptions) != 0) {
    *error = std::string("the gate needs tracing rights (ptrace): ") + strerror(errno);
    return false;
  }
  philosopher.state = kStarting;
  resumeFreely(pid);
  return true;
}

// ---- Descriptors on the table ----

bool isTableFd(const Philosopher& philosopher, int fd) {
  for (int open : philosopher.tableFds)
    if (open == fd) return true;
  return false;
}

void forgetTableFd(Philosopher& philosopher, int fd) {
  auto& fds = philosopher.tableFds;
  auto& copies = philosopher.tableFdCopies;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] == fd) {
      if (copies[i] >= 0) close(copies[i]);
      fds.erase(fds.begin() + static_cast<long>(i));
      copies.erase(copies.begin() + static_cast<long>(i));
      return;
    }
  }
}

// At the end of the call that opened or duplicated it, while the descriptor is there to copy.
void noteTableFd(Philosopher& philosopher, int fd) {
  if (isTableFd(philosopher, fd)) return;
  philosopher.tableFds.push_back(fd);
  philosopher.tableFdCopies.push_back(copyDescriptorOf(philosopher.processFd, fd));
}

void forgetTableFds(Philosopher& philosopher) {
  while (!philosopher.tableFds.empty()) forgetTableFd(philosopher, philosopher.tableFds.back());
  if (philosopher.processFd >= 0) close(philosopher.processFd);
  philosopher.processFd = -1;
}

// Where the descriptor stands: from the lab's copy of it, or from /proc without one.
int64_t tableFdPosition(const Philosopher& philosopher, int fd) {
  for (size_t i = 0; i < philosopher.tableFds.size(); ++i)
    if (philosopher.tableFds[i] == fd && philosopher.tableFdCopies[i] >= 0)
      return ownDescriptorPosition(philosopher.tableFdCopies[i]);
  return descriptorPosition(philosopher.pid, fd);
}

// The folder part resolved (it exists), the name kept: the table itself may not exist yet.
std::string resolvedPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) == nullptr) return path;
  return std::string(real) + "/" + name;
}

bool namesTable(const Lab& lab, pid_t pid, int dirFd, const std::string& path) {
  if (path.empty()) return false;
  std::string full = path;
  if (path[0] != '/') {
    const std::string base =
        dirFd == AT_FDCWD ? linkTarget(procPath(pid, "cwd")) : descriptorTarget(pid, dirFd);
    full = base + "/" + path;
  }
  return resolvedPath(full) == lab.tablePath;
}

bool descriptorIsTable(const Lab& lab, pid_t pid, int fd) {
  return descriptorTarget(pid, fd) == lab.tablePath;
}

// ---- The table file ----

// The table's bytes, through the lab's own descriptor on it: a write changes the file the lab
// has open, so the path is opened again only where the file can have been replaced (a create,
// a removal) or was not there. Up to 64 KiB, and a link is not followed.
void readTableFile(Lab& lab, bool openAgain) {
  constexpr size_t kMostTableBytes = 65536;
  if (openAgain && lab.tableFd >= 0) {
    close(lab.tableFd);
    lab.tableFd = -1;
  }
  if (lab.tableFd < 0) lab.tableFd = open(lab.tablePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  lab.tablePresent = lab.tableFd >= 0;
  char bytes[kMostTableBytes];
  size_t size = 0;
  ssize_t got = 0;
  while (lab.tablePresent && size < sizeof bytes &&
         (got = pread(lab.tableFd, bytes + size, sizeof bytes - size, static_cast<off_t>(size))) >
             0)
    size += static_cast<size_t>(got);
  lab.table.assign(bytes, size);
  noteTableRead(lab);
}

// ---- Stops ----

Philosopher* philosopherOf(Lab& lab, pid_t pid) {
  for (Philosopher& philosopher : lab.philosophers)
    if (philosopher.pid == pid) return &philosopher;
  return nullptr;
}

// Where in its program the held call was made. Where that cannot be read, the trace says so
// once and the lab goes on without code lines.
void readHeldCode(Lab& lab, Philosopher& philosopher) {
  philosopher.code.clear();
  if (!lab.setup.codeLines) return;
  if (!philosopher.codeReaderTried) {
    philosopher.codeReaderTried = true;
    std::string why;
    philosopher.codeReader = openCodeReader(philosopher.pid, philosopher.program, &why);
    if (philosopher.codeReader == nullptr && lab.noCodeLines.empty()) {
      lab.noCodeLines = why;
      traceLine(lab, "# " + why);
    }
  }
  philosopher.code = readCodeFrames(philosopher.codeReader, philosopher.pid);
}

// A philosopher that comes to rest writes nothing more until it goes on: its window is read
// now, whole, and its terminal left out of the lab's polling meanwhile.
void holdAt(Lab& lab, Philosopher& philosopher, TableCall call) {
  drainWindow(philosopher, lab.setup.keepOutput);
  readHeldCode(lab, philosopher);
  philosopher.call = call;
  philosopher.state = kHeld;
  checkForLoop(lab, philosopher);
}

// Into its key wait, followed to its end: its window is read as at a hold.
void waitForKey(Lab& lab, Philosopher& philosopher) {
  drainWindow(philosopher, lab.setup.keepOutput);
  philosopher.state = kWaitingKey;
  resumeToExit(philosopher.pid);
}

void passToExit(Philosopher& philosopher) {
  philosopher.state = kPassing;
  resumeToExit(philosopher.pid);
}

void letRun(Philosopher& philosopher) {
  philosopher.state = kRunning;
  resumeFreely(philosopher.pid);
}

bool pollsKeys(pid_t pid, uint64_t fdsAddress, uint64_t count) {
  if (count > 16) return false;
  const std::string bytes = readMemory(pid, fdsAddress, count * sizeof(pollfd));
  for (size_t i = 0; i + sizeof(pollfd) <= bytes.size(); i += sizeof(pollfd)) {
    pollfd entry{};
    memcpy(&entry, bytes.data() + i, sizeof entry);
    if (entry.fd == 0 && (entry.events & POLLIN) != 0) return true;
  }
  return false;
}

void onOpen(Lab& lab, Philosopher& philosopher, int dirFd, const std::string& path,
            uint64_t flags) {
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && namesTable(lab, philosopher.pid, dirFd, path)) {
    holdAt(lab, philosopher, kCreateCall);
    return;
  }
  passToExit(philosopher);
}

void onUnlink(Lab& lab, Philosopher& philosopher, int dirFd, const std::string& path) {
  if (namesTable(lab, philosopher.pid, dirFd, path)) {
    holdAt(lab, philosopher, kUnlinkCall);
    return;
  }
  letRun(philosopher);
}

void onReadOrWrite(Lab& lab, Philosopher& philosopher, bool writing) {
  const int fd = static_cast<int>(philosopher.args[0]);
  if (!isTableFd(philosopher, fd)) {
    letRun(philosopher);
    return;
  }
  const int64_t position = tableFdPosition(philosopher, fd);
  philosopher.position = position < 0 ? 0 : position;  // a vanished process: its call is moot
  philosopher.writeBytes.clear();
  if (writing) {
    const size_t count = philosopher.args[2] < 65536 ? philosopher.args[2] : 65536;
    philosopher.writeBytes = readMemory(philosopher.pid, philosopher.args[1], count);
  }
  holdAt(lab, philosopher, writing ? kWriteCall : kReadCall);
}

void onSeccompStop(Lab& lab, Philosopher& philosopher) {
  ptrace_syscall_info info{};
  if (!syscallInfo(philosopher.pid, &info) || info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
    letRun(philosopher);
    return;
  }
  const bool keyWaitInterrupted = philosopher.keyWaitInterrupted;
  philosopher.keyWaitInterrupted = false;
  philosopher.syscallNr = static_cast<int>(info.seccomp.nr);
  memcpy(philosopher.args, info.seccomp.args, sizeof philosopher.args);
  const uint64_t* args = philosopher.args;
  const pid_t pid = philosopher.pid;
  switch (philosopher.syscallNr) {
    case SYS_read:
      onReadOrWrite(lab, philosopher, false);
      return;
    case SYS_write:
      onReadOrWrite(lab, philosopher, true);
      return;
    case SYS_openat:
      onOpen(lab, philosopher, static_cast<int>(args[0]), readPath(pid, args[1]), args[2]);
      return;
    case SYS_unlinkat:
      onUnlink(lab, philosopher, static_cast<int>(args[0]), readPath(pid, args[1]));
      return;
    case SYS_close:
      forgetTableFd(philosopher, static_cast<int>(args[0]));
      letRun(philosopher);
      return;
    case SYS_dup:
    case SYS_dup3:
      passToExit(philosopher);
      return;
    case SYS_ppoll:
      if (!pollsKeys(pid, args[0], args[1])) break;
      waitForKey(lab, philosopher);
      return;
    case SYS_restart_syscall:
      if (!keyWaitInterrupted) break;
      waitForKey(lab, philosopher);
      return;
#ifdef SYS_open
    case SYS_open:
      onOpen(lab, philosopher, AT_FDCWD, readPath(pid, args[0]), args[1]);
      return;
    case SYS_creat:
      onOpen(lab, philosopher, AT_FDCWD, readPath(pid, args[0]), O_CREAT | O_TRUNC);
      return;
    case SYS_unlink:
      onUnlink(lab, philosopher, AT_FDCWD, readPath(pid, args[0]));
      return;
    case SYS_dup2:
      passToExit(philosopher);
      return;
    case SYS_poll:
      if (!pollsKeys(pid, args[0], args[1])) break;
      waitForKey(lab, philosopher);
      return;
#endif
    default:
      break;
  }
  letRun(philosopher);
}

// A call let through to its end: which descriptors it put on the table or took off it.
void onPassedCallEnd(Lab& lab, Philosopher& philosopher, int64_t result) {
  const int nr = philosopher.syscallNr;
  const uint64_t* args = philosopher.args;
  const bool opens = nr == SYS_openat
#ifdef SYS_open
                     || nr == SYS_open || nr == SYS_creat
#endif
      ;
  const bool dups = nr == SYS_dup || nr == SYS_dup3
#ifdef SYS_dup2
                    || nr == SYS_dup2
#endif
      ;
  if (result >= 0 && (opens || nr == SYS_dup) &&
      descriptorIsTable(lab, philosopher.pid, static_cast<int>(result)))
    noteTableFd(philosopher, static_cast<int>(result));
  if (result >= 0 && dups && nr != SYS_dup) {
    forgetTableFd(philosopher, static_cast<int>(args[1]));
    if (isTableFd(philosopher, static_cast<int>(args[0])))
      noteTableFd(philosopher, static_cast<int>(args[1]));
  }
}

// The kernel's own results of a call cut short by a signal, which it turns into a restart of
// the call (or into EINTR, when a handler runs): its linux/errno.h is not for programs.
constexpr int64_t kFirstRestartResult = -516;  // ERESTART_RESTARTBLOCK: poll's, as restart_syscall
constexpr int64_t kLastRestartResult = -512;   // ERESTARTSYS

bool mayRestart(int64_t result) {
  return result >= kFirstRestartResult && result <= kLastRestartResult;
}

void onExitStop(Lab& lab, Philosopher& philosopher) {
  ptrace_syscall_info info{};
  int64_t result = -ENOSYS;
  if (syscallInfo(philosopher.pid, &info) && info.op == PTRACE_SYSCALL_INFO_EXIT)
    result = info.exit.rval;
  // A key wait a signal cut short: ignored, it goes on where it was, a poll as restart_syscall,
  // which the lab has to know for the key wait it is.
  if (philosopher.state == kWaitingKey) philosopher.keyWaitInterrupted = mayRestart(result);
  if (philosopher.state == kInFlight) {
    const TableFile before = lab.tableNow;
    const std::string beforeForLoops = lab.tableForLoops;
    if (philosopher.call != kReadCall) readTableFile(lab, philosopher.call != kWriteCall);
    if (philosopher.call == kCreateCall && result >= 0)
      noteTableFd(philosopher, static_cast<int>(result));
    if (philosopher.call == kReadCall && result > 0)
      philosopher.writeBytes =
          readMemory(philosopher.pid, philosopher.args[1], static_cast<size_t>(result));
    recordStep(lab, philosopher, before, beforeForLoops, result);
    philosopher.call = kNoCall;
  } else if (philosopher.state == kPassing) {
    onPassedCallEnd(lab, philosopher, result);
  }
  letRun(philosopher);
}

void forgetCode(Philosopher& philosopher) {
  closeCodeReader(philosopher.codeReader);
  philosopher.codeReader = nullptr;
  philosopher.code.clear();
}

void onEnded(Lab& lab, Philosopher& philosopher, int status) {
  forgetCode(philosopher);
  forgetTableFds(philosopher);
  philosopher.state = kEnded;
  philosopher.endStatus = status;
  philosopher.pid = -1;
  if (philosopher.ptyFd >= 0) {
    drainWindow(philosopher, lab.setup.keepOutput);  // what it wrote last is still in the terminal
    close(philosopher.ptyFd);
    philosopher.ptyFd = -1;
  }
  noteEvent(lab, kGateEnded, philosopher);
  noteEnded(lab, philosopher, false);
}

// A signal for the philosopher (Ctrl+C from its terminal, a kill from outside): delivered, and
// a call the lab waits the end of is still followed to its end.
void deliverSignal(Philosopher& philosopher, int signal) {
  const PhilosopherState state = philosopher.state;
  if (state == kInFlight || state == kPassing || state == kWaitingKey) {
    traceRequest(PTRACE_SYSCALL, philosopher.pid, 0, static_cast<uint64_t>(signal));
  } else {
    philosopher.state = kRunning;
    resumeFreely(philosopher.pid, signal);
  }
}

void onWaitStatus(Lab& lab, pid_t pid, int status) {
  Philosopher* philosopher = philosopherOf(lab, pid);
  if (philosopher == nullptr) return;
  switch (traceStopOf(status)) {
    case kTraceeEnded:
      onEnded(lab, *philosopher, status);
      return;
    case kSeccompStop:
      noteEvent(lab, kGateStopped, *philosopher);
      onSeccompStop(lab, *philosopher);
      if (philosopher->state != kHeld) noteEvent(lab, kGateResumed, *philosopher);
      return;
    case kCallStop:
      onExitStop(lab, *philosopher);
      return;
    case kExecStop:
      resumeFreely(pid);
      return;
    case kGroupStop:
    case kOtherEventStop:
    case kSignalStop:
      deliverSignal(*philosopher, WSTOPSIG(status));
      return;
    case kNoStop:
      return;
  }
}

// True when there was any.
bool reapStopsAndEnds(Lab& lab) {
  int status = 0;
  pid_t pid = 0;
  bool any = false;
  while ((pid = waitpid(-1, &status, WNOHANG | __WALL)) > 0) {
    onWaitStatus(lab, pid, status);
    any = true;
  }
  return any;
}

// Every signal pending now in one read: each of the few kinds is pending at most once.
void readSignals(Lab& lab) {
  int signals[8];
  const size_t count = pendingSignals(lab.signalFd, signals, 8);
  for (size_t i = 0; i < count; ++i)
    if (signals[i] != SIGCHLD) lab.endingSignal = signals[i];
}

bool isQuiet(const Lab& lab, const Philosopher& philosopher) {
  (void)lab;
  return philosopher.state == kHeld || philosopher.state == kWaitingKey ||
         philosopher.state == kEnded;
}

bool makeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  *error = "cannot make " + path + ": " + strerror(errno);
  return false;
}

// One lab to a run folder: a second one's philosophers would sit at the first one's table. The
// lock goes with the lab's process, so a killed lab leaves none behind (only its empty file).
bool claimRunDir(Lab& lab, std::string* error) {
  const std::string path = lab.runDir + "/lab.lock";
  lab.runDirLockFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lab.runDirLockFd < 0) {
    *error = "cannot lock the run folder (" + path + "): " + strerror(errno);
    return false;
  }
  if (flock(lab.runDirLockFd, LOCK_EX | LOCK_NB) == 0) return true;
  *error = errno == EWOULDBLOCK ? "the run folder " + lab.runDir + " is in use by another lab"
                                : "cannot lock the run folder (" + path + "): " + strerror(errno);
  return false;
}

bool prepareRunDir(Lab& lab, std::string* error) {
  if (lab.setup.runDir.empty()) {
    if (!makeTemporaryFolder("symposium-lab", &lab.runDir, error)) return false;
    lab.ownRunDir = true;
  } else {
    lab.runDir = lab.setup.runDir;
    if (!makeFolder(lab.runDir, error)) return false;
  }
  if (!claimRunDir(lab, error) || !makeFolder(lab.runDir + "/dat", error) ||
      !makeFolder(lab.runDir + "/work", error))
    return false;
  char real[PATH_MAX];
  if (realpath((lab.runDir + "/dat").c_str(), real) == nullptr) {
    *error = "cannot find " + lab.runDir + "/dat";
    return false;
  }
  lab.tablePath = std::string(real) + "/Sema.txt";
  return true;
}

bool catchSignals(Lab& lab, std::string* error) {
  lab.signalFd = openSignalDescriptor({SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  if (lab.signalFd >= 0) return true;
  *error = std::string("cannot watch signals: ") + strerror(errno);
  return false;
}

// ---- Keys ----

// True when the signal waits to be delivered to the process (its pending sets in /proc).
bool signalPending(pid_t pid, int signal) {
  FILE* status = fopen(procPath(pid, "status").c_str(), "r");
  if (status == nullptr) return true;  // gone: nothing to wait for
  char line[256];
  unsigned long long pending = 0;
  while (fgets(line, sizeof line, status) != nullptr) {
    unsigned long long set = 0;
    if (sscanf(line, "SigPnd: %llx", &set) == 1 || sscanf(line, "ShdPnd: %llx", &set) == 1)
      pending |= set;
  }
  fclose(status);
  return (pending & (1ull << (signal - 1))) != 0;
}

void typeNow(Lab& lab, Philosopher& philosopher, const std::string& bytes,
             const std::string& name) {
  traceLine(lab, "- p" + std::to_string(philosopher.number) + " key " + name);
  noteEvent(lab, kGateKey, philosopher, bytes);
  const ssize_t written = write(philosopher.ptyFd, bytes.data(), bytes.size());
  (void)written;  // a terminal whose philosopher has gone takes nothing; its end is traced
  if (philosopher.state == kWaitingKey) {
    philosopher.state = kRunning;
    return;
  }
  // The terminal turns an interrupt into a signal a moment later: wait for it to be pending,
  // so that it ends the philosopher at the end of its next call on every replay.
  if (bytes != "\x03" || philosopher.state != kHeld) return;
  const int64_t deadline = monotonicMillis() + 1000;
  while (!signalPending(philosopher.pid, SIGINT) && monotonicMillis() < deadline) usleep(100);
}

// A kept key goes in when its philosopher reads keys again: at a point fixed by its own steps.
void typePendingKeys(Lab& lab) {
  for (Philosopher& philosopher : lab.philosophers) {
    if (philosopher.pendingKeys.empty() || philosopher.ptyFd < 0) continue;
    if (!readsKeys(lab, philosopher.number)) continue;
    const std::string name = philosopher.pendingKeys[0];
    const std::string bytes = philosopher.pendingKeys[1];
    auto& keys = philosopher.pendingKeys;
    keys.erase(keys.begin(), keys.begin() + 2);
    typeNow(lab, philosopher, bytes, name);
  }
}

}  // namespace

// ---- The lab's operations ----

void typeKeptKeys(Lab& lab) {
  typePendingKeys(lab);
}

// Only the terminals of philosophers on the move are polled and read: one at rest (held, in its
// key wait, ended) has had its window read as it came to rest and writes nothing meanwhile.
void pumpLab(Lab& lab, int timeoutMillis) {
  std::vector<pollfd> fds;
  std::vector<Philosopher*> polled;  // whose terminal fds[1 + i] is
  fds.push_back({lab.signalFd, POLLIN, 0});
  for (Philosopher& philosopher : lab.philosophers) {
    if (philosopher.ptyFd < 0 || isQuiet(lab, philosopher)) continue;
    fds.push_back({philosopher.ptyFd, POLLIN, 0});
    polled.push_back(&philosopher);
  }
  for (int fd : lab.extraFds) fds.push_back({fd, POLLIN, 0});
  poll(fds.data(), fds.size(), timeoutMillis);
  if (fds[0].revents != 0) readSignals(lab);
  for (size_t i = 0; i < polled.size(); ++i)
    if (fds[1 + i].revents != 0) drainWindow(*polled[i], lab.setup.keepOutput);
  reapStopsAndEnds(lab);
}

bool startLab(Lab& lab, const LabSetup& setup, std::string* error) {
  lab.setup = setup;
  if (setup.programs.empty() || setup.programs.size() > kMostPhilosophers) {
    *error = "a lab seats 1 to 5 philosophers";
    return false;
  }
  if (!prepareRunDir(lab, error) || !catchSignals(lab, error)) {
    endLab(lab);
    return false;
  }
  readTableFile(lab, true);
  for (size_t i = 0; i < setup.programs.size(); ++i) {
    Philosopher philosopher;
    philosopher.number = static_cast<int>(i);
    philosopher.program = setup.programs[i];
    philosopher.timed = philosopher.program == "atomic";
    lab.philosophers.push_back(philosopher);
    if (!startPhilosopher(lab, lab.philosophers.back(), error)) {
      endLab(lab);
      return false;
    }
  }
  return true;
}

bool settleLab(Lab& lab, const LabLimits& limits, std::string* why) {
  return settleOthers(lab, -1, limits, why);
}

// Kept keys go in on the way: a philosopher that reads keys again takes its next one at once.
bool settleOthers(Lab& lab, int number, const LabLimits& limits, std::string* why) {
  const int64_t deadline = monotonicMillis() + limits.settleMillis;
  for (;;) {
    if (lab.endingSignal != 0) {
      *why = "the lab was told to end";
      return false;
    }
    typePendingKeys(lab);
    const Philosopher* busy = nullptr;
    for (const Philosopher& philosopher : lab.philosophers) {
      const bool settled =
          isQuiet(lab, philosopher) || ((philosopher.number == number || limits.phaseIsStop) &&
                                        readsKeys(lab, philosopher.number));
      if (!settled && busy == nullptr) busy = &philosopher;
    }
    if (busy == nullptr) return true;
    // A stop that is there already is taken without a poll: where the lab and its philosophers
    // share a processor, the philosopher has run to its stop before the lab asks.
    if (reapStopsAndEnds(lab)) continue;
    const int64_t left = deadline - monotonicMillis();
    if (left <= 0) {
      *why = "p" + std::to_string(busy->number) + " did not come to a stop";
      return false;
    }
    pumpLab(lab, static_cast<int>(left < 50 ? left : 50));
  }
}

bool isParkedNow(const Lab& lab, int number) {
  if (number < 0 || number >= static_cast<int>(lab.philosophers.size())) return false;
  return isParked(lab, lab.philosophers[static_cast<size_t>(number)]);
}

bool canStep(const Lab& lab, int number) {
  if (number < 0 || number >= static_cast<int>(lab.philosophers.size())) return false;
  const Philosopher& philosopher = lab.philosophers[static_cast<size_t>(number)];
  return philosopher.state == kHeld && !isParked(lab, philosopher);
}

bool grantStep(Lab& lab, int number, const LabLimits& limits, std::string* why) {
  if (!settleLab(lab, limits, why)) return false;
  if (!canStep(lab, number)) {
    *why = number >= 0 && number < static_cast<int>(lab.philosophers.size())
               ? "p" + std::to_string(number) + " " + stateWords(lab, number)
               : "there is no philosopher " + std::to_string(number);
    return false;
  }
  Philosopher& philosopher = lab.philosophers[static_cast<size_t>(number)];
  philosopher.state = kInFlight;
  philosopher.loop = kNoLoop;
  lab.lastGranted = number;
  noteEvent(lab, kGateResumed, philosopher);  // in flight: to the call's end
  resumeToExit(philosopher.pid);
  return settleLab(lab, limits, why);
}

bool readsKeys(Lab& lab, int number) {
  if (number < 0 || number >= static_cast<int>(lab.philosophers.size())) return false;
  Philosopher& philosopher = lab.philosophers[static_cast<size_t>(number)];
  drainWindow(philosopher, lab.setup.keepOutput);
  if (philosopher.state == kWaitingKey) return true;
  if (philosopher.state != kRunning || !philosopher.timed) return false;
  // A timed phase: its box is drawn to the bottom corner, and the wait polls for keys.
  const std::string& window = philosopher.window;
  const size_t corner = window.rfind(kBoxEndText);
  return corner != std::string::npos &&
         window.find_first_not_of("\r\n", corner + strlen(kBoxEndText)) == std::string::npos;
}

void typeKey(Lab& lab, int number, const std::string& bytes, const std::string& name) {
  Philosopher& philosopher = lab.philosophers[static_cast<size_t>(number)];
  if (philosopher.ptyFd < 0) return;
  // Ctrl+C outside a key read is the terminal's interrupt: it goes in at once, as a user's would,
  // and ends the philosopher on its way out of the call it is held at.
  const bool interrupt = bytes == "\x03";
  if (interrupt || (philosopher.pendingKeys.empty() && readsKeys(lab, number))) {
    typeNow(lab, philosopher, bytes, name);
    return;
  }
  traceLine(lab, "- p" + std::to_string(number) + " keeps key " + name + " until it reads keys");
  philosopher.pendingKeys.push_back(name);
  philosopher.pendingKeys.push_back(bytes);
}

int nextInTurn(const Lab& lab) {
  const int count = static_cast<int>(lab.philosophers.size());
  for (int offset = 0; offset < count; ++offset) {
    const int number = (lab.lastGranted + offset + count) % count;
    if (canStep(lab, number)) return number;
  }
  return -1;
}

void endLab(Lab& lab) {
  for (Philosopher& philosopher : lab.philosophers) {
    if (philosopher.pid > 0) kill(philosopher.pid, SIGKILL);
  }
  for (Philosopher& philosopher : lab.philosophers) {
    if (philosopher.pid <= 0) continue;
    int status = 0;
    while (waitpid(philosopher.pid, &status, __WALL) == philosopher.pid) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    }
    philosopher.state = kEnded;
    philosopher.endStatus = status;
    philosopher.pid = -1;
    noteEnded(lab, philosopher, true);
  }
  for (Philosopher& philosopher : lab.philosophers) {
    if (philosopher.ptyFd >= 0) close(philosopher.ptyFd);
    philosopher.ptyFd = -1;
    forgetCode(philosopher);
    forgetTableFds(philosopher);
  }
  if (lab.tableFd >= 0) close(lab.tableFd);
  lab.tableFd = -1;
  if (lab.signalFd >= 0) close(lab.signalFd);
  lab.signalFd = -1;
  if (lab.runDirLockFd >= 0) close(lab.runDirLockFd);
  lab.runDirLockFd = -1;
  if (lab.ownRunDir && !lab.runDir.empty()) removeFolderTree(lab.runDir);
  lab.ownRunDir = false;
}

std::vector<sock_filter> gateFilter() {
  return seccompFilter(kGateCalls);
}

int32_t seatStatusNow(const Lab& lab, int seat) {
  return seatValue(lab.tableNow, seat);
}
