// Counting the lock's entries exactly: every write of the table file, in the order the file
// took them, into logs/lock.log.
//
// A double entry is one write of the lock lines after another, so what has to be seen is every
// table write and its order, not the polling reads. The helper splits in two: the child runs
// the dinner as always; the parent is a tracer and stays out of the way. Each philosopher, before
// it executes the program, installs a seccomp filter that stops it only at a write on a
// descriptor above 2 (the table; its window is 1 and 2), and waits until the tracer has seized
// it. The tracer lets one table write through at a time: the next is released only when the one
// before has returned, so the log's order is the file's order.
//
//   run (child) -> tracer   process, pid, the run's clock     tracer seizes it, replies 1 byte
//
// logs/lock.log, one line per table write or end of a philosopher, ms on the run's clock:
//   <ms> <process> write <first line, from 1> <number of each whole line written>...
//   <ms> <process> end
//
// The tracer slows what it stops: every table write waits for it (tens of microseconds),
// which widens the gap between the lock's test and its set. docs/stress.md has the measurements.
#include <errno.h>
#include <fcntl.h>
#include <linux/ptrace.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "console/clock.h"
#include "posix/files.h"
#include "posix/ptrace.h"
#include "posix/signals.h"
#include "stress/stress.h"
#include "table/table_lines.h"

namespace {

// ---- The filter, installed by each philosopher itself ----

const TracedCall kTableWrites[] = {{SYS_write, kDescriptorAbove2}};

// ---- The tracer ----

struct Tracee {
  int process = -1;
  bool inWrite = false;  // released into a table write, its end not yet seen
};

struct Tracer {
  pid_t runPid = -1;
  int runStatus = 0;
  bool runEnded = false;
  int requests = -1;  // from the run
  int replies = -1;   // to the run
  int signalFd = -1;
  int64_t startNanos = 0;  // the run's clock
  std::string tablePath;   // as /proc names the table
  FILE* log = nullptr;
  std::map<pid_t, Tracee> tracees;
  pid_t inFlight = -1;        // the one table write let through, -1 none
  std::deque<pid_t> waiting;  // held at a table write, in the order they came
};

long long msNow(const Tracer& tracer) {
  return static_cast<long long>((monotonicNanos() - tracer.startNanos) / 1000000);
}

// The write as the file takes it: its first line and the number of each whole line.
void logWrite(Tracer& tracer, pid_t pid, const Tracee& tracee) {
  ptrace_syscall_info info{};
  if (!syscallInfo(pid, &info)) return;
  const int fd = static_cast<int>(info.seccomp.args[0]);
  const long long position = descriptorPosition(pid, fd);
  const size_t count = info.seccomp.args[2] < 65536 ? info.seccomp.args[2] : 65536;
  const std::string bytes = readMemory(pid, info.seccomp.args[1], count);
  if (position < 0 || position % kLineBytes != 0) return;
  fprintf(tracer.log, "%lld %d write %lld", msNow(tracer), tracee.process,
          position / kLineBytes + 1);
  for (size_t at = 0; at + kLineBytes <= bytes.size(); at += kLineBytes)
    fprintf(tracer.log, " %ld", strtol(bytes.c_str() + at, nullptr, 10));
  fputc('\n', tracer.log);
}

void release(Tracer& tracer, pid_t pid) {
  Tracee& tracee = tracer.tracees[pid];
  logWrite(tracer, pid, tracee);
  tracee.inWrite = true;
  tracer.inFlight = pid;
  traceRequest(PTRACE_SYSCALL, pid, 0, 0);  // stopped again when the write has returned
}

void releaseNext(Tracer& tracer) {
  tracer.inFlight = -1;
  while (!tracer.waiting.empty() && tracer.inFlight < 0) {
    const pid_t next = tracer.waiting.front();
    tracer.waiting.pop_front();
    if (tracer.tracees.count(next) != 0) release(tracer, next);
  }
}

bool writesTable(const Tracer& tracer, pid_t pid) {
  ptrace_syscall_info info{};
  if (!syscallInfo(pid, &info) || info.op != PTRACE_SYSCALL_INFO_SECCOMP) return false;
  return descriptorTarget(pid, static_cast<int>(info.seccomp.args[0])) == tracer.tablePath;
}

void onWriteStop(Tracer& tracer, pid_t pid) {
  if (!writesTable(tracer, pid)) {
    traceRequest(PTRACE_CONT, pid, 0, 0);
    return;
  }
  if (tracer.inFlight < 0)
    release(tracer, pid);
  else
    tracer.waiting.push_back(pid);
}

void onWriteReturned(Tracer& tracer, pid_t pid) {
  tracer.tracees[pid].inWrite = false;
  traceRequest(PTRACE_CONT, pid, 0, 0);
  if (tracer.inFlight == pid) releaseNext(tracer);
}

void onTraceeEnd(Tracer& tracer, pid_t pid) {
  fprintf(tracer.log, "%lld %d end\n", msNow(tracer), tracer.tracees[pid].process);
  tracer.tracees.erase(pid);
  for (size_t i = 0; i < tracer.waiting.size(); ++i)
    if (tracer.waiting[i] == pid)
      tracer.waiting.erase(tracer.waiting.begin() + static_cast<long>(i));
  if (tracer.inFlight == pid) releaseNext(tracer);
}

// Stopped from outside (SIGSTOP): it stays stopped, as it would untraced, until a SIGCONT.
void onGroupStop(pid_t pid, int signal) {
  const bool stops =
      signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
  traceRequest(stops ? PTRACE_LISTEN : PTRACE_CONT, pid, 0, 0);
}

// A signal for the philosopher (a kill from the run, Ctrl+C): delivered.
void deliverSignal(Tracer& tracer, pid_t pid, int signal) {
  const long resume = tracer.tracees[pid].inWrite ? PTRACE_SYSCALL : PTRACE_CONT;
  traceRequest(resume, pid, 0, static_cast<uint64_t>(signal));
}

void onTraceeStatus(Tracer& tracer, pid_t pid, int status) {
  switch (traceStopOf(status)) {
    case kTraceeEnded:
      onTraceeEnd(tracer, pid);
      return;
    case kSeccompStop:
      onWriteStop(tracer, pid);
      return;
    case kCallStop:
      onWriteReturned(tracer, pid);
      return;
    case kGroupStop:
      onGroupStop(pid, WSTOPSIG(status));
      return;
    case kExecStop:
    case kOtherEventStop:
      traceRequest(PTRACE_CONT, pid, 0, 0);
      return;
    case kSignalStop:
      deliverSignal(tracer, pid, WSTOPSIG(status));
      return;
    case kNoStop:
      return;
  }
}

void reap(Tracer& tracer) {
  int status = 0;
  pid_t pid = 0;
  while ((pid = waitpid(-1, &status, WNOHANG | __WALL)) > 0) {
    if (pid == tracer.runPid) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        tracer.runEnded = true;
        tracer.runStatus = status;
      }
      continue;
    }
    if (tracer.tracees.count(pid) != 0) onTraceeStatus(tracer, pid, status);
  }
}

struct Announcement {
  int32_t process;
  int32_t pid;
  int64_t startNanos;
};

void onAnnouncement(Tracer& tracer) {
  Announcement announcement{};
  const ssize_t got = read(tracer.requests, &announcement, sizeof announcement);
  if (got != static_cast<ssize_t>(sizeof announcement)) {
    close(tracer.requests);
    tracer.requests = -1;
    return;
  }
  tracer.startNanos = announcement.startNanos;
  const pid_t pid = announcement.pid;
  char reply = 0;
  if (traceRequest(PTRACE_SEIZE, pid, 0, kTraceOptions) == 0) {
    tracer.tracees[pid].process = announcement.process;
    reply = 1;
  }
  writeAll(tracer.replies, &reply, 1);  // a run that has gone reads no reply; its end is reaped
}

void forwardSignals(Tracer& tracer) {
  for (int signal = nextSignal(tracer.signalFd); signal != 0; signal = nextSignal(tracer.signalFd))
    if (signal != SIGCHLD) kill(tracer.runPid, signal);
}

// Once the run has ended, a philosopher whose end the tracer missed is not waited for.
void forgetVanished(Tracer& tracer) {
  for (auto it = tracer.tracees.begin(); it != tracer.tracees.end();)
    it = kill(it->first, 0) != 0 ? tracer.tracees.erase(it) : std::next(it);
}

int serveRun(Tracer& tracer) {
  while (!tracer.runEnded || !tracer.tracees.empty()) {
    pollfd fds[2] = {{tracer.signalFd, POLLIN, 0}, {tracer.requests, POLLIN, 0}};
    const nfds_t count = tracer.requests >= 0 ? 2 : 1;
    if (poll(fds, count, 100) < 0 && errno != EINTR) break;
    forwardSignals(tracer);
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP)) != 0) onAnnouncement(tracer);
    reap(tracer);
    if (tracer.runEnded) forgetVanished(tracer);
  }
  fclose(tracer.log);
  if (WIFEXITED(tracer.runStatus)) return WEXITSTATUS(tracer.runStatus);
  return 1;
}

std::string realTablePath(const std::string& dir) {
  char real[PATH_MAX];
  if (realpath((dir + "/dat").c_str(), real) == nullptr) return dir + "/dat/Sema.txt";
  return std::string(real) + "/Sema.txt";
}

}  // namespace

bool awaitLockTracer(int goFd) {
  // A leak check at the end traces the process, which a traced process cannot do.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
  std::vector<sock_filter> filter = seccompFilter(kTableWrites);
  if (installSeccompFilter(filter) != nullptr) return false;
  char go = 0;
  return read(goFd, &go, 1) == 1 && go == 1;
}

bool announceToLockTracer(const StressOptions& options, int process, pid_t pid,
                          int64_t startNanos) {
  const Announcement announcement{process, pid, startNanos};
  char reply = 0;
  return write(options.tracerRequests, &announcement, sizeof announcement) ==
             static_cast<ssize_t>(sizeof announcement) &&
         read(options.tracerReplies, &reply, 1) == 1 && reply == 1;
}

int runCountedDinner(const StressOptions& options) {
  Tracer tracer;
  tracer.tablePath = realTablePath(options.dir);
  tracer.log = fopen((options.dir + "/logs/lock.log").c_str(), "we");
  int requests[2];
  int replies[2];
  if (tracer.log == nullptr || pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
    fprintf(stderr, "symposium-stress: cannot prepare the lock's count in %s\n",
            options.dir.c_str());
    return 1;
  }
  sigset_t before;
  tracer.signalFd = openSignalDescriptor({SIGCHLD, SIGINT, SIGTERM, SIGHUP}, &before);
  tracer.runPid = fork();
  if (tracer.runPid == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(tracer.signalFd);
    fclose(tracer.log);
    close(requests[0]);
    close(replies[1]);
    StressOptions run = options;
    run.tracerRequests = requests[1];
    run.tracerReplies = replies[0];
    exit(runDinner(run));
  }
  close(requests[1]);
  close(replies[0]);
  tracer.requests = requests[0];
  tracer.replies = replies[1];
  if (tracer.runPid < 0 || tracer.signalFd < 0) {
    fprintf(stderr, "symposium-stress: cannot start the run: %s\n", strerror(errno));
    return 1;
  }
  setvbuf(tracer.log, nullptr, _IOFBF, 1 << 16);
  return serveRun(tracer);
}
