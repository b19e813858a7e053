#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "console/console.h"

namespace {

int64_t nowMillis() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Appends whatever the descriptor holds now, without waiting.
void drain(int fd, std::string& into) {
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void collect(Child& child) {
  drain(child.window, child.output);
  drain(child.errorStream, child.errors);
}

// Waits up to timeoutMs for more output, so that polling loops do not spin.
void awaitOutput(Child& child, int timeoutMs) {
  pollfd fds[2] = {{child.window, POLLIN, 0}, {child.errorStream, POLLIN, 0}};
  poll(fds, 2, timeoutMs);
  collect(child);
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Forks with the three pipes in place of the child's standard streams; returns 0 in the child.
// The child's input is the key pipe, or the file at inputPath when one is given.
pid_t forkWithPipes(Child& child, const std::string& inputPath) {
  int keys[2], window[2], errors[2];
  if (pipe(keys) != 0 || pipe(window) != 0 || pipe(errors) != 0) return -1;
  fflush(nullptr);  // nothing buffered in this process may be written twice
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int input = inputPath.empty() ? keys[0] : open(inputPath.c_str(), O_RDONLY);
    if (input < 0) _exit(127);
    dup2(input, 0);
    dup2(window[1], 1);
    dup2(errors[1], 2);
    for (int fd : {keys[0], keys[1], window[0], window[1], errors[0], errors[1]}) close(fd);
    return 0;
  }
  if (pid > 0) setpgid(pid, pid);  // so that stopping the group works before the child ran
  child.pid = pid;
  child.keys = keys[1];
  child.keysLeft = keys[0];
  child.window = window[0];
  child.errorStream = errors[0];
  close(window[1]);
  close(errors[1]);
  setNonBlocking(child.window);
  setNonBlocking(child.errorStream);
  return pid;
}

}  // namespace

Child::Child(Child&& other) noexcept {
  *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this == &other) return *this;
  stopChild(*this);
  pid = std::exchange(other.pid, -1);
  keys = std::exchange(other.keys, -1);
  keysLeft = std::exchange(other.keysLeft, -1);
  window = std::exchange(other.window, -1);
  errorStream = std::exchange(other.errorStream, -1);
  output = std::move(other.output);
  errors = std::move(other.errors);
  status = std::exchange(other.status, kStillRunning);
  return *this;
}

Child::~Child() {
  stopChild(*this);
}

Child startChild(const std::function<void()>& piece) {
  Child child;
  if (forkWithPipes(child, "") == 0) {
    useConsoleDescriptors(0, 1);
    piece();
    _exit(kPieceReturned);  // _exit: the test's own streams and handlers are not the piece's
  }
  return child;
}

Child startProgram(const std::vector<std::string>& argv, const std::string& workDir,
                   const std::string& inputPath) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  Child child;
  if (argv.empty()) return child;
  if (forkWithPipes(child, inputPath) == 0) {
    if (workDir.empty() || chdir(workDir.c_str()) == 0) execv(pointers[0], pointers.data());
    _exit(127);
  }
  return child;
}

Child startCommand(const std::string& commandLine) {
  Child child = startProgram({"/bin/sh", "-c", commandLine});
  closeKeys(child);
  return child;
}

Child runCommand(const std::string& commandLine, int timeoutMs) {
  Child child = startCommand(commandLine);
  waitForExit(child, timeoutMs);
  return child;
}

void sendKeys(Child& child, const std::string& keys) {
  if (child.keys >= 0 && write(child.keys, keys.data(), keys.size()) < 0) perror("sendKeys");
}

void closeKeys(Child& child) {
  closeFd(child.keys);
}

bool waitForOutput(Child& child, const std::string& text, int timeoutMs) {
  const int64_t deadline = nowMillis() + timeoutMs;
  for (;;) {
    collect(child);
    if (child.output.find(text) != std::string::npos) return true;
    if (nowMillis() >= deadline) return false;
    awaitOutput(child, 20);
  }
}

bool isRunning(Child& child) {
  if (child.status != kStillRunning || child.pid <= 0) return false;
  int raw = 0;
  if (waitpid(child.pid, &raw, WNOHANG) != child.pid) return true;
  child.status = raw;
  return false;
}

int waitForExit(Child& child, int timeoutMs) {
  const int64_t deadline = nowMillis() + timeoutMs;
  while (isRunning(child)) {
    if (nowMillis() >= deadline) {
      stopChild(child);
      return kStillRunning;
    }
    awaitOutput(child, 20);
  }
  collect(child);
  return child.status;
}

std::string keysNotTaken(Child& child) {
  std::string left;
  // Only now: the child reads from this very pipe, and the flag is shared with it.
  if (isRunning(child)) return left;
  setNonBlocking(child.keysLeft);
  drain(child.keysLeft, left);
  return left;
}

void stopChild(Child& child) {
  if (isRunning(child)) {
    // The whole group: whatever a program or a shell started in it goes too. The child is not
    // reaped yet, so its group id still belongs to it.
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    int raw = 0;
    while (waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    child.status = raw;
  }
  collect(child);
  closeFd(child.keys);
  closeFd(child.keysLeft);
  closeFd(child.window);
  closeFd(child.errorStream);
}

std::string exitText(int waitStatus) {
  if (waitStatus == kStillRunning) return "still running";
  if (WIFEXITED(waitStatus)) return "exit " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
  return "status " + std::to_string(waitStatus);
}
