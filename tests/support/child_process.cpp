#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
  char buffer[512];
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
  drain(child.window, child.shown);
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

}  // namespace

Child startChild(const std::function<void()>& piece) {
  int keys[2], window[2], errors[2];
  if (pipe(keys) != 0 || pipe(window) != 0 || pipe(errors) != 0) return Child{};
  fflush(nullptr);  // nothing buffered in this process may be written twice
  const pid_t pid = fork();
  if (pid == 0) {
    close(keys[1]);
    close(window[0]);
    close(errors[0]);
    dup2(errors[1], 2);
    close(errors[1]);
    useConsoleDescriptors(keys[0], window[1]);
    piece();
    _exit(kPieceReturned);
  }
  Child child;
  child.pid = pid;
  child.keys = keys[1];
  child.keysLeft = keys[0];
  child.window = window[0];
  child.errorStream = errors[0];
  close(window[1]);
  close(errors[1]);
  setNonBlocking(child.window);
  setNonBlocking(child.errorStream);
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
    if (child.shown.find(text) != std::string::npos) return true;
    if (nowMillis() >= deadline) return false;
    awaitOutput(child, 20);
  }
}

bool isRunning(Child& child) {
  if (child.status >= 0 || child.pid <= 0) return false;
  int raw = 0;
  if (waitpid(child.pid, &raw, WNOHANG) != child.pid) return true;
  child.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

int waitForExit(Child& child, int timeoutMs) {
  const int64_t deadline = nowMillis() + timeoutMs;
  while (isRunning(child)) {
    if (nowMillis() >= deadline) {
      stopChild(child);
      return -1;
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
    kill(child.pid, SIGKILL);
    int raw = 0;
    waitpid(child.pid, &raw, 0);
    child.status = 128 + SIGKILL;
  }
  collect(child);
  closeFd(child.keys);
  closeFd(child.keysLeft);
  closeFd(child.window);
  closeFd(child.errorStream);
}

std::string capturedOutput(const std::function<void()>& statement) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  setNonBlocking(fds[0]);
  useConsoleDescriptors(0, fds[1]);
  statement();
  useConsoleDescriptors(0, 1);
  close(fds[1]);
  std::string bytes;
  drain(fds[0], bytes);
  close(fds[0]);
  return bytes;
}
