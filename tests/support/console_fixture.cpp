/*
 * Gives console tests descriptor pairs to type into, as a pipe or a raw pseudo-terminal, and ways
 * to collect what is printed. A KeyLine owns both its descriptors and marks closed or moved ones
 * with -1, so each is closed once.
 */
#include "support/console_fixture.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#include <utility>

KeyLine::KeyLine(KeyLine&& other) noexcept
    : consoleFd(std::exchange(other.consoleFd, -1)), typingFd(std::exchange(other.typingFd, -1)) {}

KeyLine& KeyLine::operator=(KeyLine&& other) noexcept {
  if (this != &other) {
    // Closes the descriptors held so far, which would leak if overwritten.
    closeKeyLine(this);
    consoleFd = std::exchange(other.consoleFd, -1);
    typingFd = std::exchange(other.typingFd, -1);
  }
  return *this;
}

KeyLine::~KeyLine() {
  closeKeyLine(this);
}

KeyLine openKeyPipe() {
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) return KeyLine();
  return KeyLine(fds[0], fds[1]);
}

KeyLine openKeyTerminal() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return KeyLine();
  termios settings{};
  tcgetattr(slave, &settings);
  // Raw mode passes each byte on at once and unchanged, without echo, line editing or signals from
  // keys such as Ctrl-C.
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  return KeyLine(slave, master);
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void closeKeyLine(KeyLine* line) {
  closeFd(&line->consoleFd);
  closeFd(&line->typingFd);
}

void typeBytes(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::string readUntil(int fd, const std::string& wanted, int timeoutMillis) {
  std::string bytes;
  auto start = std::chrono::steady_clock::now();
  // Searches everything read so far, since wanted may arrive split over two reads.
  while (bytes.find(wanted) == std::string::npos) {
    int64_t left = timeoutMillis - millisSince(start);
    if (left <= 0) break;
    pollfd input{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's own clock check.
    if (poll(&input, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string capturedOutput(const std::function<void()>& statement) {
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) return "pipe failed";
  // Read while the statement prints, so that output beyond a pipe's capacity cannot block it.
  std::string bytes;
  std::thread reader([&bytes, readEnd = fds[0]] {
    char buffer[4096];
    ssize_t got;
    while ((got = read(readEnd, buffer, sizeof buffer)) > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
    }
  });
  useConsoleDescriptors(0, fds[1]);
  statement();
  useConsoleDescriptors(0, 1);
  // The reader sees the end only when the write end is closed; joining before that would wait
  // forever.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  return bytes;
}

std::string repeated(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}
