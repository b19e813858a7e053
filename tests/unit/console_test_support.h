// Pipes and pseudo-terminals that stand in for the console's keyboard and window in the unit
// tests of the console layer.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "console/console.h"

// A keyboard for the console: the console reads consoleFd, the test types into typingFd.
struct KeyLine {
  int consoleFd = -1;  // given to the console as its input
  int typingFd = -1;   // the test writes key bytes here
};

inline KeyLine openKeyPipe() {
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) return KeyLine{};
  return KeyLine{fds[0], fds[1]};
}

// The console reads the slave side, set up as startConsole would (no line editing, no echo),
// and the test types into the master side as a terminal window does.
inline KeyLine openKeyTerminal() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return KeyLine{};
  termios settings{};
  tcgetattr(slave, &settings);
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  return KeyLine{slave, master};
}

inline void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

inline void closeKeyLine(KeyLine* line) {
  closeFd(&line->consoleFd);
  closeFd(&line->typingFd);
}

inline void typeBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

inline std::string repeated(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

inline int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Reads from fd until the bytes read contain `wanted` or timeoutMillis pass; returns all bytes.
inline std::string readUntil(int fd, const std::string& wanted, int timeoutMillis) {
  std::string bytes;
  auto start = std::chrono::steady_clock::now();
  while (bytes.find(wanted) == std::string::npos) {
    int64_t left = timeoutMillis - millisSince(start);
    if (left <= 0) break;
    pollfd input{fd, POLLIN, 0};
    if (poll(&input, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// Runs a statement with the console writing into a pipe and returns the bytes it wrote (at most
// a pipe's capacity, 64 KiB, as nobody reads while the statement runs).
template <typename Statement>
std::string capturedOutput(Statement statement) {
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) return "pipe failed";
  useConsoleDescriptors(0, fds[1]);
  statement();
  close(fds[1]);
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  useConsoleDescriptors(0, 1);
  return bytes;
}
