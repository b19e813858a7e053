// The console on a POSIX terminal.
//
// Escape sequences written:
//   ESC[H ESC[2J ESC[3J   clear: cursor home, blank the screen, drop the scrollback
//   ESC[8;10;40t          size the window to 10 lines of 40 columns
//   ESC[0m ESC[31m ...    colours of the watch
//
// NOTE: a first, minimal form (blocking byte reads, no raw mode); the key decoder and the
// terminal settings follow.
#include "console/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ConsoleState {
  int inputFd = 0;   // where keys come from
  int outputFd = 1;  // the window
  int64_t startNanos = -1;  // the clock's reading at the first call
};

ConsoleState console;

// Writes all bytes, going on after partial writes and interrupted calls.
void writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;  // a signal came in: the bytes are still owed
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

// The frame bytes of the box, as the UTF-8 box-drawing characters they stand for.
const char* frameCharacter(unsigned char byte) {
  switch (byte) {
    case 0xCD: return "\u2550";  // double horizontal
    case 0xBB: return "\u2557";  // double down and left
    case 0xBA: return "\u2551";  // double vertical
    case 0xC8: return "\u255A";  // double up and right
    case 0xBC: return "\u255D";  // double up and left
    default: return nullptr;
  }
}

std::string formatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void startConsole() {
  clockMillis();
}

int printText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  std::string shown;
  for (char c : text) {
    const char* frame = frameCharacter(static_cast<unsigned char>(c));
    if (frame != nullptr) shown += frame; else shown += c;
  }
  writeAll(console.outputFd, shown.data(), shown.size());
  return static_cast<int>(text.size());
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  text += '\n';
  writeAll(2, text.data(), text.size());
}

bool outputIsTerminal() {
  return isatty(console.outputFd) == 1;
}

void clearWindow() {
  if (outputIsTerminal()) writeAll(console.outputFd, "\x1b[H\x1b[2J\x1b[3J", 11);
}

void sizeWindow() {
  if (outputIsTerminal()) writeAll(console.outputFd, "\x1b[8;10;40t", 10);
}

void setColour(ConsoleColour colour) {
  if (!outputIsTerminal() || getenv("NO_COLOR") != nullptr) return;
  static const char* const sequences[] = {"\x1b[0m", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[1m"};
  const char* sequence = sequences[colour];
  writeAll(console.outputFd, sequence, std::char_traits<char>::length(sequence));
}

int readKey() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t got = read(console.inputFd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;  // a signal came in: still waiting for the key
    return kNoInput;
  }
}

int isKeyWaiting() {
  pollfd input{console.inputFd, POLLIN, 0};
  return poll(&input, 1, 0) == 1 && (input.revents & POLLIN) != 0;
}

int32_t clockMillis() {
  int64_t now = monotonicNanos();
  if (console.startNanos < 0) console.startNanos = now;
  return static_cast<int32_t>((now - console.startNanos) / 1000000);
}

void useConsoleDescriptors(int inputFd, int outputFd) {
  console.inputFd = inputFd;
  console.outputFd = outputFd;
}

// ---- Window size, for the watch ----

int windowLines() {
  winsize size{};
  if (ioctl(console.outputFd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}
