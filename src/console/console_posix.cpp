// The console on a POSIX terminal: the window's output, its two commands and the keys.
//
// Escape sequences written (only when the output is a terminal):
//   ESC[H ESC[2J ESC[3J   clear: cursor home, blank the screen, drop the scrollback
//   ESC[8;10;40t          ask the window for 10 lines of 40 columns (terminals may refuse)
// The sequences read from the keyboard are listed in key_decoder.cpp.
//
// The frame bytes are shown as box-drawing characters in a UTF-8 locale and as plain ASCII in
// any other. What was written since the last clear is kept, to draw it again after a stop or a
// resize.
//
// The terminal's output processing (OPOST, ONLCR) is left as it is, so "\n" reaches the start of
// the next line and "\r" the start of the current one. Only the input side is changed, from
// startConsole to the end of the process, and put back on every way out.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/console_shared.h"
#include "console/key_decoder.h"

namespace {

constexpr size_t kBufferSize = 64;          // more than the longest key's bytes
constexpr int32_t kSequenceGapMillis = 50;  // longest pause between the bytes of one key
constexpr size_t kShownSize = 4096;         // more than a window of 40 x 10 shows

struct ConsoleState {
  int inputFd = 0;                      // where keys come from (stdin)
  int outputFd = 1;                     // the window (stdout)
  FrameForm frameForm = kFrameUnicode;  // how the window shows the frame, from the locale
  char shown[kShownSize] = {};          // what the window shows since it was last cleared
  size_t shownCount = 0;                // bytes in shown (the rest of a longer text is not kept)
  size_t shownLine = 0;                 // where the line the cursor is on begins in shown
  size_t shownCursor = 0;               // where the next byte goes: a carriage return moves it
  volatile sig_atomic_t redrawPending = 0;  // continued after a stop, or resized: draw again

  unsigned char bytes[kBufferSize] = {};  // bytes read and not yet decoded, oldest first
  size_t byteCount = 0;                   // bytes in the buffer
  int32_t lastByteMillis = 0;             // clock reading when the latest byte arrived
  bool inputEnded = false;                // end of input or a read error: no byte will come
  int codes[2] = {};                      // the codes of the latest key decoded
  int codeCount = 0;                      // codes it gave
  int codeAt = 0;                         // codes of it already read

  bool settingsSaved = false;           // savedSettings hold the terminal's own settings
  int settingsFd = -1;                  // the terminal whose settings were saved and changed
  termios savedSettings{};              // the terminal's own settings, put back on every way out
  termios programSettings{};            // no echo, no line editing, Enter gives 13
  termios keyReadSettings{};            // programSettings where Ctrl+C is the key 3, no signal
  volatile sig_atomic_t inKeyRead = 0;  // 1 while a key read blocks under keyReadSettings
  volatile sig_atomic_t inTimedWait = 0;  // 1 while a timed phase takes Ctrl+C as a key
};

ConsoleState console;

// ---- Output ----

// Writes all bytes: a write may take only part of them or be interrupted by a signal.
void writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;  // a signal came before any byte was taken
    if (written < 0 && errno == EAGAIN) {         // a non-blocking descriptor is full for now
      pollfd output{fd, POLLOUT, 0};
      if (poll(&output, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

}  // namespace

namespace {

constexpr char kClearSequence[] = "\x1b[H\x1b[2J\x1b[3J";

// While the program was stopped (Ctrl+Z) the shell wrote into the window, and a resized window
// has cut or wrapped its lines; once it runs in the foreground again, or at the next output or
// key test after the resize, the window shows again what it showed before.
void redrawIfPending() {
  if (!console.redrawPending) return;
  console.redrawPending = 0;
  if (isatty(console.outputFd) != 1) return;
  writeAll(console.outputFd, kClearSequence, sizeof kClearSequence - 1);
  writeAll(console.outputFd, console.shown, console.shownCount);
  if (console.shownCursor == console.shownCount) return;
  // The cursor stood inside its line, after a carriage return: put it back there.
  writeAll(console.outputFd, "\r", 1);
  writeAll(console.outputFd, console.shown + console.shownLine,
           console.shownCursor - console.shownLine);
}

void forgetShown() {
  console.shownCount = console.shownLine = console.shownCursor = 0;
}

// Keeps what the window shows rather than every byte written: text after a carriage return
// takes the place of its line's bytes, as on the screen. A waiting philosopher writes its access
// attempt over itself without end; kept byte for byte, that would fill the record and cut it
// inside a line, and the window drawn again would leave its cursor in the wrong place. Only
// plain text follows a carriage return here, so a byte stands for a column.
void rememberShown(const std::string& text) {
  for (const char c : text) {
    if (c == '\r') {
      console.shownCursor = console.shownLine;
      continue;
    }
    if (c == '\n') console.shownCursor = console.shownCount;
    if (console.shownCursor < console.shownCount) {
      console.shown[console.shownCursor++] = c;
      continue;
    }
    if (console.shownCount == kShownSize) return;  // more than a window holds: the rest is lost
    console.shown[console.shownCount++] = c;
    console.shownCursor = console.shownCount;
    if (c == '\n') console.shownLine = console.shownCount;
  }
}

// The frame as box-drawing characters in a UTF-8 locale; as plain ASCII in any other, where
// UTF-8 would show as other characters or, with its bytes 0x80 to 0x9F, as control codes.
FrameForm frameFormOfLocale() {
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
  return utf8 ? kFrameUnicode : kFrameAscii;
}

}  // namespace

void writeWindowText(const std::string& text) {
  redrawIfPending();
  const std::string shown = withFrameCharacters(text, console.frameForm);
  writeAll(console.outputFd, shown.data(), shown.size());
  rememberShown(shown);
}

// ---- Window commands ----

namespace {

bool outputIsTerminal() {
  return isatty(console.outputFd) == 1;
}

}  // namespace

void clearWindow() {
  console.redrawPending = 0;
  forgetShown();
  if (outputIsTerminal()) writeAll(console.outputFd, kClearSequence, sizeof kClearSequence - 1);
}

void sizeWindow() {
  static const char kSize[] = "\x1b[8;10;40t";
  if (outputIsTerminal()) writeAll(console.outputFd, kSize, sizeof kSize - 1);
}

// ---- Terminal settings ----
// The handlers run at any moment, so they use only async-signal-safe calls; the settings they
// apply are fixed before any handler is installed.

namespace {

void applySettings(const termios* settings) {
  tcsetattr(console.settingsFd, TCSANOW, settings);  // TCSANOW: keys typed ahead stay queued
}

bool ctrlCIsKey() {
  return console.inKeyRead != 0 || console.inTimedWait != 0;
}

void restoreTerminal() {
  if (console.settingsSaved) applySettings(&console.savedSettings);
}

// Sets the program's settings again after a stop, and has the window drawn again; not from the
// background, where changing the settings would only stop the process once more (the next read
// in the foreground follows).
void reapplyProgramSettings() {
  if (!console.settingsSaved) return;
  pid_t foreground = tcgetpgrp(console.settingsFd);
  if (foreground != -1 && foreground != getpgrp()) return;
  applySettings(ctrlCIsKey() ? &console.keyReadSettings : &console.programSettings);
  console.redrawPending = 1;
}

void catchSignal(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  struct sigaction previous {};
  sigaction(signalNumber, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;  // ignored by whoever started us (nohup): stays so
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the terminal as it was, then the signal's usual end (the
// signal raised again is held until the handler returns and then ends the process).
void endOnSignal(int signalNumber) {
  restoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Ctrl+Z: stop with the terminal as it was; once continued, the program's settings again. Where
// the kernel discards the stop (an orphaned process group) that happens at once.
void suspendOnSignal(int signalNumber) {
  int savedErrno = errno;
  restoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signalNumber);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the process stops here until SIGCONT
  catchSignal(signalNumber, suspendOnSignal);
  reapplyProgramSettings();
  errno = savedErrno;
}

// SIGWINCH: the window's size changed.
void redrawOnResize(int) {
  console.redrawPending = 1;
}

// SIGCONT also follows stops this program did not see coming (SIGSTOP, a stopped shell job).
void resumeOnSignal(int) {
  int savedErrno = errno;
  reapplyProgramSettings();
  errno = savedErrno;
}

void saveTerminalSettings(int fd) {
  console.settingsFd = fd;
  console.programSettings = console.savedSettings;
  console.programSettings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // Enter gives 13; Ctrl+S and Ctrl+Q are keys, so no key can stop the window's output (a
  // philosopher stopped while it holds the lock would stop the whole table).
  console.programSettings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  console.programSettings.c_cc[VMIN] = 1;  // a read waits for one byte, however long it takes
  console.programSettings.c_cc[VTIME] = 0;
  console.keyReadSettings = console.programSettings;
  // Only Ctrl+C loses its signal, not all of ISIG: Ctrl+Z still suspends and Ctrl+\ still quits
  // while the program waits for a key, which is where it spends most of its time.
  console.keyReadSettings.c_cc[VINTR] = _POSIX_VDISABLE;
  console.settingsSaved = true;
}

// Ctrl+C is a key only while the program waits for keys (a key read, a timed phase); outside
// them (the busy loops of hunger and of the lock) it interrupts the program as usual.
void applyCtrlCSettings() {
  if (!console.settingsSaved) return;
  applySettings(ctrlCIsKey() ? &console.keyReadSettings : &console.programSettings);
}

void setKeyReadSettings(bool reading) {
  console.inKeyRead = reading ? 1 : 0;
  applyCtrlCSettings();
}

}  // namespace

void startConsole() {
  clockMillis();
  console.frameForm = frameFormOfLocale();
  catchSignal(SIGWINCH, redrawOnResize);  // whatever the keys come from, the window may change
  if (console.settingsSaved) return;  // the settings to restore are the ones found first
  if (tcgetattr(console.inputFd, &console.savedSettings) != 0) return;  // keys from a pipe or file
  saveTerminalSettings(console.inputFd);
  atexit(restoreTerminal);
  catchSignal(SIGINT, endOnSignal);
  catchSignal(SIGTERM, endOnSignal);
  catchSignal(SIGHUP, endOnSignal);
  catchSignal(SIGQUIT, endOnSignal);
  catchSignal(SIGTSTP, suspendOnSignal);
  catchSignal(SIGCONT, resumeOnSignal);
  applySettings(&console.programSettings);
}

// ---- Keys ----
// Bytes are read into a small buffer and decoded a key at a time from its front. Only while the
// front is the incomplete start of a key does a read wait, and then at most the pause that may
// separate the bytes of one key: Esc alone is Esc once that pause has passed.

namespace {

// Reads one byte, waiting up to timeoutMillis (-1: as long as it takes) for it; false when none
// came, the end of the input or a read error remembered. One byte at a time, so that the bytes
// after the last key stay in the terminal for whoever reads it next (the shell after the end).
bool readByte(int timeoutMillis) {
  pollfd input{console.inputFd, POLLIN, 0};
  const int ready = poll(&input, 1, timeoutMillis);
  if (ready < 0 && errno != EINTR) console.inputEnded = true;
  if (ready <= 0) return false;  // a signal came, or the time ran out
  const ssize_t got = read(console.inputFd, console.bytes + console.byteCount, 1);
  if (got == 1) {
    ++console.byteCount;
    console.lastByteMillis = clockMillis();
    return true;
  }
  // Interrupted by a signal, or an O_NONBLOCK input that poll called ready too early.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  console.inputEnded = true;  // end of input, or an input that cannot be read
  return false;
}

// Decodes the key at the front of the buffer into the codes to be read; false while the front
// is the incomplete start of a key that may still be completed.
bool decodeFront(bool complete) {
  const DecodedKey key = decodeKey(console.bytes, console.byteCount, complete);
  if (key.used == 0) return false;
  console.byteCount -= key.used;
  memmove(console.bytes, console.bytes + key.used, console.byteCount);
  for (int i = 0; i < key.count; ++i) console.codes[i] = key.codes[i];
  console.codeCount = key.count;
  console.codeAt = 0;
  return true;
}

int32_t millisSinceLastByte() {
  return static_cast<int32_t>(static_cast<uint32_t>(clockMillis()) -
                              static_cast<uint32_t>(console.lastByteMillis));
}

// Decodes until a code can be read, the input has ended, or (without blocking) nothing more is
// waiting. Bytes that make no key (an unknown sequence) never count as a waiting key.
void decodeKeys(bool block) {
  while (console.codeAt == console.codeCount) {
    redrawIfPending();
    if (decodeFront(console.inputEnded)) continue;
    if (console.inputEnded) return;
    if (console.byteCount == kBufferSize) {  // longer than any key: a sequence no key uses
      static const unsigned char kUnknownStart[] = {0x1B, '[', '<'};
      memcpy(console.bytes, kUnknownStart, sizeof kUnknownStart);
      console.byteCount = sizeof kUnknownStart;
    }
    const int32_t gapLeft = kSequenceGapMillis - millisSinceLastByte();
    int wait = block ? -1 : 0;
    if (console.byteCount > 0) wait = block && gapLeft > 0 ? gapLeft : 0;
    if (readByte(wait)) continue;
    if (console.byteCount > 0 && gapLeft <= 0) {
      decodeFront(true);
    } else if (!block) {
      return;
    }
  }
}

}  // namespace

// A read that can never be answered, at the end of the input, is Esc: a philosopher whose
// keyboard is gone leaves the dinner instead of running through its phases.
int readKey() {
  if (console.codeAt == console.codeCount) {
    setKeyReadSettings(true);
    decodeKeys(true);
    setKeyReadSettings(false);
  }
  if (console.codeAt == console.codeCount) return kKeyEsc;
  return console.codes[console.codeAt++];
}

void takeCtrlCAsKey(bool asKey) {
  console.inTimedWait = asKey ? 1 : 0;
  applyCtrlCSettings();
}

int isKeyWaiting() {
  decodeKeys(false);
  return console.codeAt < console.codeCount ? 1 : 0;
}

// ---- Descriptors ----

void useConsoleDescriptors(int inputFd, int outputFd) {
  console.inputFd = inputFd;
  console.outputFd = outputFd;
  console.byteCount = 0;
  console.codeAt = console.codeCount = 0;
  console.inputEnded = false;
  forgetShown();
}

// ---- The table file ----

namespace {

// The open flags fopen uses for a mode ("r", "w+b", ...), or -1 for a mode it does not know.
int openFlagsOf(const char* mode) {
  const int access = strchr(mode, '+') != nullptr ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  switch (mode[0]) {
    case 'r':
      return access;
    case 'w':
      return access | O_CREAT | O_TRUNC;
    case 'a':
      return access | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

}  // namespace

// O_NOFOLLOW refuses the link in the same call that opens the file: no check before the open
// that another process could outrun.
FILE* openTableFile(const char* path, const char* mode) {
  const int flags = openFlagsOf(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(path, flags | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    const int failure = errno;
    close(fd);
    errno = failure;
  }
  return stream;
}
