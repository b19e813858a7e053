/*
 * Runs a child on the slave side of a pseudo-terminal while the test works on the master side. A
 * start function opens the terminal, records its settings and forks; a reader thread then moves
 * what the terminal gives into one string, which the waiting functions search under its lock. The
 * child's end is polled and recorded without reaping, so its pid stays its own until teardown.
 * Teardown kills, reaps, joins the reader and only then closes the descriptors. The lock covers
 * the output alone, so one thread at a time should drive a session.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"

extern char** environ;

const char* const kClearSequence = "\x1b[H\x1b[2J\x1b[3J";
// Lines come before columns in this sequence; the numbers have to agree with kWindowLines and
// kWindowColumns.
const char* const kSizeSequence = "\x1b[8;10;40t";

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineIn(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

void sleepMillis(int millis) {
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// ---- Opening the pseudo-terminal ----

// Opens a master and its slave, both close-on-exec so no other session's program inherits
// them, and sizes the window to 40 columns by 10 lines.
bool openTerminal(PtyProgram* program) {
  program->masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave cannot be opened before grantpt and unlockpt have gone through on the master.
  if (program->masterFd < 0 || grantpt(program->masterFd) != 0 ||
      unlockpt(program->masterFd) != 0) {
    program->startFailure = std::string("no pseudo-terminal: ") + strerror(errno);
    return false;
  }
  char name[64] = {};
  if (ptsname_r(program->masterFd, name, sizeof name) != 0) {
    program->startFailure = std::string("ptsname: ") + strerror(errno);
    return false;
  }
  program->slavePath = name;
  // This descriptor stays open in the test as well. If the program held the only one, the master
  // would report an error at its end instead of merely having nothing to read. O_NOCTTY keeps the
  // terminal from becoming the test's own.
  program->slaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (program->slaveFd < 0) {
    program->startFailure = "cannot open " + program->slavePath + ": " + strerror(errno);
    return false;
  }
  winsize size{};
  size.ws_col = kWindowColumns;
  size.ws_row = kWindowLines;
  // The size is set before the fork, so the program finds it at its first look and gets no
  // SIGWINCH for it.
  ioctl(program->slaveFd, TIOCSWINSZ, &size);
  // Non-blocking, so the reader never blocks while it holds the output lock.
  fcntl(program->masterFd, F_SETFL, fcntl(program->masterFd, F_GETFL) | O_NONBLOCK);
  return pipe2(program->stopPipe, O_CLOEXEC) == 0;
}

// ---- The reader thread ----

// Reads whatever is waiting on the master; false once the terminal can give nothing more.
bool drainMaster(PtyProgram* program) {
  // Held for the whole burst: a waiting test is notified at once but can search the output only
  // when the master has run dry.
  std::lock_guard<std::mutex> guard(program->outputLock);
  char buffer[4096];
  for (;;) {
    ssize_t got = read(program->masterFd, buffer, sizeof buffer);
    if (got > 0) {
      program->output.append(buffer, static_cast<size_t>(got));
      program->outputGrew.notify_all();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;  // a signal came in: the bytes are still there
    // EAGAIN means empty for now. Any other error, or an end of file, means that the terminal has
    // finished.
    return got < 0 && errno == EAGAIN;
  }
}

void readOutput(PtyProgram* program) {
  bool masterOpen = true;
  for (;;) {
    pollfd watched[2] = {{program->stopPipe[0], POLLIN, 0}, {program->masterFd, POLLIN, 0}};
    // A finished master would be reported as ready at every call and turn the loop into a busy
    // one, so from then on only the stop pipe is watched. The wait has no time limit; a byte in
    // that pipe is what ends it.
    if (poll(watched, masterOpen ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;  // a signal came in: go on waiting
      return;
    }
    if (watched[0].revents != 0) return;
    if (masterOpen && watched[1].revents != 0) masterOpen = drainMaster(program);
  }
}

// ---- Starting the program ----

std::vector<std::string> environmentWith(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    bool replaced = false;
    for (const std::string& extra : extraEnv) {
      size_t equals = extra.find('=');
      // The '=' is part of the comparison: for "WORD=extra" the first five characters must match,
      // so WORD is replaced and WORDS is kept. Each extra entry therefore needs its '='.
      if (variable.compare(0, equals + 1, extra, 0, equals + 1) == 0) replaced = true;
    }
    if (!replaced) environment.push_back(variable);
  }
  environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
  return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers lead into the strings themselves, so the vector must outlive them and stay
  // unchanged until the exec. The null pointer added below ends the list, as execve requires.
  for (std::string& text : strings) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Signals the test runner ignores or blocks would otherwise stay so in the child.
void usualSignals() {
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  // The calls for SIGKILL and SIGSTOP fail, which does no harm as these two cannot be changed
  // anyway. An exec resets handlers but not ignored signals, and a piece has no exec at all.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &usual, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void terminalAsStandardStreams(PtyProgram* program) {
  // Copies made by dup2 are not close-on-exec, so 0, 1 and 2 survive the exec while slaveFd itself
  // closes.
  dup2(program->slaveFd, 0);
  dup2(program->slaveFd, 1);
  dup2(program->slaveFd, 2);
}

// In the child between fork and exec: async-signal-safe calls only (other threads exist).
[[noreturn]] void becomeProgram(PtyProgram* program, const char* path, char* const argv[],
                                char* const envp[], const char* workDir) {
  // A process can take a controlling terminal only as a session leader without one, so setsid has
  // to come before TIOCSCTTY.
  setsid();
  ioctl(program->slaveFd, TIOCSCTTY, 0);
  terminalAsStandardStreams(program);
  usualSignals();
  // execve returns only when it fails, so a missing folder and a program that cannot run both end
  // at the message below, which goes to the terminal through descriptor 2.
  if (chdir(workDir) == 0) execve(path, argv, envp);
  static const char message[] = "\r\npty_session: cannot start the program\r\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  // _exit leaves out the exit handlers and the buffered output copied from the test, which would
  // otherwise run or be written a second time.
  _exit(127);
}

// ---- Settings ----

std::string settingsText(const termios& modes) {
  char text[512];
  int length =
      snprintf(text, sizeof text, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(modes.c_iflag),
               static_cast<unsigned long>(modes.c_oflag), static_cast<unsigned long>(modes.c_cflag),
               static_cast<unsigned long>(modes.c_lflag));
  // snprintf returns the length it wanted, which may exceed the room; the check on length then
  // ends the loop before the offset leaves the buffer.
  for (size_t i = 0; i < NCCS && length > 0 && length < static_cast<int>(sizeof text); ++i) {
    length += snprintf(text + length, sizeof text - static_cast<size_t>(length), ":%x",
                       static_cast<unsigned>(modes.c_cc[i]));
  }
  return text;
}

// ---- Ending ----

// Blocks until the master has had nothing to read for a moment: the last bytes of a program
// that has just ended can still be on their way through the terminal.
void settleOutput(PtyProgram* program, Clock::time_point deadline) {
  const auto quiet = std::chrono::milliseconds(30);
  // No real length equals npos, so the first round counts as a change and the quiet time starts
  // there.
  size_t seen = std::string::npos;
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    int waiting = 0;
    // Asked before the length is taken. The reader fetches and appends under one lock, so a byte
    // is seen either as waiting here or in the length below. After a hang-up the call fails,
    // waiting stays 0 and the length alone decides.
    ioctl(program->masterFd, FIONREAD, &waiting);
    size_t length;
    {
      std::lock_guard<std::mutex> guard(program->outputLock);
      length = program->output.size();
    }
    if (waiting > 0 || length != seen) {
      seen = length;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return;
    }
    sleepMillis(2);
  }
}

// Records the end of the program without reaping it: while the zombie stays, its pid and
// process group id cannot be given to another process, so signalling them stays safe.
bool noteEnd(PtyProgram* program) {
  if (program->ended) return true;
  if (program->pid <= 0) return false;
  // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid then stays 0, which the
  // comparison below tells from a real end.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(program->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != program->pid) {
    return false;
  }
  program->ended = true;
  bool exited = info.si_code == CLD_EXITED;
  bool dumped = info.si_code == CLD_DUMPED;
  // Rebuilds the status that waitpid would give, so that WIFEXITED and its like work on it: exit
  // code 3 becomes 0x300, an end by SIGTERM becomes 15, and a core dump adds 0x80.
  program->waitStatus =
      exited ? (info.si_status & 0xff) << 8 : info.si_status | (dumped ? 0x80 : 0);
  return true;
}

}  // namespace

// ---- Public ----

PtySession startInPty(const std::string& path, const std::vector<std::string>& args,
                      const std::string& workDir, const std::vector<std::string>& extraEnv) {
  PtySession session;
  session.program.reset(new PtyProgram);
  PtyProgram* program = session.program.get();
  if (!openTerminal(program)) return session;
  program->modesAtStart = terminalModes(session);
  program->settingsAtStart = terminalSettings(session);

  // All strings and pointer lists are made before the fork, because allocating in the child could
  // wait forever for a lock that another thread held at that moment.
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = environmentWith(extraEnv);
  std::vector<char*> argv = pointersTo(argStrings);
  std::vector<char*> envp = pointersTo(envStrings);

  // The reader can start before the fork here: the child gets no copy of the thread and calls only
  // what is allowed until its exec.
  program->reader = std::thread(readOutput, program);
  program->pid = fork();
  if (program->pid == 0) {
    becomeProgram(program, path.c_str(), argv.data(), envp.data(), workDir.c_str());
  }
  if (program->pid < 0) program->startFailure = std::string("fork: ") + strerror(errno);
  return session;
}

PtySession startPieceInPty(const std::function<void()>& piece, const std::string& typedBefore) {
  PtySession session;
  session.program.reset(new PtyProgram);
  PtyProgram* program = session.program.get();
  if (!openTerminal(program)) return session;
  program->modesAtStart = terminalModes(session);
  program->settingsAtStart = terminalSettings(session);
  typeKeys(session, typedBefore);
  fflush(nullptr);  // nothing buffered in this process may be written twice
  program->pid = fork();
  if (program->pid == 0) {
    // The parent makes the same call after the fork. Whichever runs first creates the group, so
    // neither side depends on the other's timing.
    setpgid(0, 0);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // a piece ended by SIGQUIT on purpose leaves no core
    terminalAsStandardStreams(program);
    usualSignals();
    // The copy inherits whatever descriptors the test had last given its console, so they are set
    // back to the terminal just placed on 0 and 1.
    useConsoleDescriptors(0, 1);
    piece();
    // Without this the copy would return into the test and go on running it a second time.
    _exit(kPieceReturned);
  }
  if (program->pid < 0) {
    program->startFailure = std::string("fork: ") + strerror(errno);
    return session;
  }
  setpgid(program->pid, program->pid);  // so that ending the group works before the child ran
  // Started after the fork, unlike in startInPty: the piece runs ordinary code, and a lock that
  // this session's reader held at the fork would stay locked in the copy.
  program->reader = std::thread(readOutput, program);
  return session;
}

void endPtyProgram(PtyProgram* program) {
  if (program == nullptr) return;
  // The check matters: with a pid of -1 the second kill below would go to every process the test
  // may signal.
  if (program->pid > 0) {
    // The whole group first: anything the program started in it goes too.
    kill(-program->pid, SIGKILL);
    // Needed when the child has not yet made its own group, in which case the kill of the group
    // finds nothing.
    kill(program->pid, SIGKILL);
    int status = 0;
    while (waitpid(program->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (program->reader.joinable()) {
    ssize_t ignored = write(program->stopPipe[1], "x", 1);
    (void)ignored;
    // The reader uses the descriptors and the record, so it has to be finished before they are
    // closed and deleted.
    program->reader.join();
  }
  for (int fd : {program->masterFd, program->slaveFd, program->stopPipe[0], program->stopPipe[1]}) {
    if (fd >= 0) close(fd);
  }
  delete program;
}

void endSession(PtySession& session) {
  // The deleter runs endPtyProgram. Later calls find a null pointer and take their early returns,
  // so ending a session twice does nothing more.
  session.program.reset();
}

std::string programPath(const std::string& name) {
  return std::string(SYMPOSIUM_BIN_DIR) + "/" + name;
}

void typeKeys(PtySession& session, const std::string& bytes) {
  PtyProgram* program = session.program.get();
  if (program == nullptr || program->masterFd < 0) return;
  size_t done = 0;
  auto deadline = deadlineIn(kPatience);
  while (done < bytes.size() && Clock::now() < deadline) {
    // The master does not block, so a write may take only part of the bytes; done marks where the
    // next one goes on.
    ssize_t written = write(program->masterFd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd room{program->masterFd, POLLOUT, 0};  // the program's input queue is full
      poll(&room, 1, 100);
    } else {
      // Any other error, such as a terminal that has gone, drops the remaining bytes without a
      // word, as does running past the deadline. The test notices through its next wait.
      return;
    }
  }
}

testing::AssertionResult waitForText(PtySession& session, const std::string& text, int timeoutMs,
                                     size_t from) {
  PtyProgram* program = session.program.get();
  if (program == nullptr) return testing::AssertionFailure() << "no session";
  // A failed start is reported at once, without using up the timeout.
  if (!program->startFailure.empty()) {
    return testing::AssertionFailure() << "program did not start: " << program->startFailure;
  }
  std::unique_lock<std::mutex> guard(program->outputLock);
  auto seen = [&] {
    return program->output.size() >= from && program->output.find(text, from) != std::string::npos;
  };
  // The condition is checked before the first sleep, so text that is already there succeeds even
  // with a timeout of 0. The lock is held again afterwards, so the failure message shows the very
  // output that was searched.
  if (program->outputGrew.wait_until(guard, deadlineIn(timeoutMs), seen)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "\"" << visible(text) << "\" not seen within " << timeoutMs << " ms (from offset "
         << from << "); output: \"" << visible(program->output) << "\"";
}

std::string outputOf(PtySession& session) {
  PtyProgram* program = session.program.get();
  if (program == nullptr) return std::string();
  std::lock_guard<std::mutex> guard(program->outputLock);
  return program->output;
}

std::vector<std::string> splitScreens(const std::string& output) {
  std::vector<std::string> screens;
  const std::string clear = kClearSequence;
  size_t start = 0;
  // With "one", a clear and "two", the clear is found at 3, "one" is kept, and start moves past
  // its 11 bytes to 14, which leaves "two" for the end. So n clears give n + 1 screens.
  for (size_t at = output.find(clear); at != std::string::npos; at = output.find(clear, start)) {
    screens.push_back(output.substr(start, at - start));
    start = at + clear.size();
  }
  screens.push_back(output.substr(start));
  return screens;
}

std::vector<std::string> screensOf(PtySession& session) {
  return splitScreens(outputOf(session));
}

int waitForExit(PtySession& session, int timeoutMs) {
  PtyProgram* program = session.program.get();
  if (program == nullptr || program->pid <= 0) return kStillRunning;
  auto deadline = deadlineIn(timeoutMs);
  bool wasEnded = program->ended;
  // The end is looked for before the deadline, so a timeout of 0 still gives one look.
  while (!noteEnd(program)) {
    if (Clock::now() >= deadline) return kStillRunning;
    sleepMillis(5);
  }
  // Settling is needed only when the end is first noticed. It has a time limit of its own, so the
  // call may last longer than timeoutMs.
  if (!wasEnded) settleOutput(program, Clock::now() + std::chrono::milliseconds(kPatience));
  return program->waitStatus;
}

bool waitForStop(PtySession& session, int timeoutMs) {
  PtyProgram* program = session.program.get();
  if (program == nullptr || program->pid <= 0) return false;
  auto deadline = deadlineIn(timeoutMs);
  for (;;) {
    siginfo_t info{};
    // Without WNOWAIT the report is used up, so each stop is returned once and a second call waits
    // for the next one. WEXITED is not asked for, so the program's end is left for noteEnd.
    if (waitid(P_PID, static_cast<id_t>(program->pid), &info, WSTOPPED | WNOHANG) == 0 &&
        info.si_pid == program->pid) {
      return true;
    }
    if (Clock::now() >= deadline) return false;
    sleepMillis(5);
  }
}

bool sendSignal(PtySession& session, int signal) {
  PtyProgram* program = session.program.get();
  if (program == nullptr || program->pid <= 0) return false;
  return kill(program->pid, signal) == 0;  // an unreaped zombie still owns its pid
}

bool hangUpTerminal(PtySession& session) {
  PtyProgram* program = session.program.get();
  if (program == nullptr || program->masterFd < 0) return false;
  // The reader is stopped first, as it must not poll or read a descriptor number that may already
  // belong to another file.
  if (program->reader.joinable()) {
    ssize_t ignored = write(program->stopPipe[1], "x", 1);
    (void)ignored;
    program->reader.join();
  }
  close(program->masterFd);  // the kernel hangs up the program's side
  // With -1 here typeKeys returns at once, a second hang-up gives false and teardown does not
  // close the number again.
  program->masterFd = -1;
  return true;
}

bool resizeTerminal(PtySession& session, int columns, int lines) {
  PtyProgram* program = session.program.get();
  if (program == nullptr || program->slaveFd < 0) return false;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(lines);
  return ioctl(program->slaveFd, TIOCSWINSZ, &size) == 0;
}

termios terminalModes(PtySession& session) {
  termios modes{};
  PtyProgram* program = session.program.get();
  // Without a session or an open slave the record stays all zeros, so a caller cannot tell that
  // case by an error.
  if (program != nullptr && program->slaveFd >= 0) tcgetattr(program->slaveFd, &modes);
  return modes;
}

std::string terminalSettings(PtySession& session) {
  return settingsText(terminalModes(session));
}

std::string visible(const std::string& bytes) {
  std::string shown;
  char code[8];
  // Read as unsigned, so bytes from 0x80 up do not turn negative and fall under the test for
  // control characters; UTF-8 text passes unchanged.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        shown += "\\r";
        break;
      case '\n':
        shown += "\\n";
        break;
      case 0x1b:
        shown += "\\e";
        break;
      // Doubled, so that a printed backslash followed by n differs from a newline in the message.
      case '\\':
        shown += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          snprintf(code, sizeof code, "\\x%02x", c);
          shown += code;
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}
