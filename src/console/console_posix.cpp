// The console on a POSIX terminal: the window's output, its two commands, the keys and the clock.
//
// Escape sequences written (only when the output is a terminal):
//   ESC[H ESC[2J ESC[3J   clear: cursor home, blank the screen, drop the scrollback
//   ESC[8;10;40t          ask the window for 10 lines of 40 columns (terminals may refuse)
//   ESC[0m                the watch's colours: back to the default
//   ESC[31m ESC[33m ESC[32m   red, yellow, green
//   ESC[1m                bold
// The sequences read from the keyboard are listed at the key decoder below.
//
// The terminal's output processing (OPOST, ONLCR) is left as it is, so "\n" reaches the start of
// the next line and "\r" the start of the current one. Only the input side is changed, from
// startConsole to the end of the process, and put back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"

namespace {

constexpr int kQueueSize = 8;               // one byte decodes into at most four codes
constexpr int32_t kSequenceGapMillis = 50;  // longest pause between the bytes of one key
constexpr unsigned char kEscByte = 0x1B;
constexpr int kAltModifier = 3;  // the modifier parameter of Alt alone

// Where the key decoder stands within the bytes of one key.
enum DecoderState {
  kBetweenKeys,         // the next byte begins a key
  kAfterEscape,         // ESC read: Esc alone, or the start of a sequence or of Alt+key
  kInCsi,               // ESC [ read, parameters or the final byte follow
  kInSs3,               // ESC O read, the final byte (perhaps after parameters) follows
  kInLinuxFunctionKey,  // ESC [ [ read: one letter follows (the Linux console's F1 to F5)
  kInUtf8,              // the first bytes of a UTF-8 character read, more follow
};

struct ConsoleState {
  int inputFd = 0;            // where keys come from (stdin)
  int outputFd = 1;           // the window (stdout)
  bool clockStarted = false;  // startNanos holds the first reading
  int64_t startNanos = 0;     // the monotonic clock at the first reading, in nanoseconds

  int queue[kQueueSize] = {};  // decoded key codes not yet read, a ring starting at queueHead
  int queueHead = 0;           // index of the oldest queued code
  int queueCount = 0;          // number of queued codes
  bool inputEnded = false;     // end of input or a read error: no byte will come any more

  DecoderState decoder = kBetweenKeys;  // position within the bytes of the current key
  int32_t lastByteMillis = 0;           // clock reading when the latest byte arrived
  int params[2] = {};                   // the first two numeric parameters of a CSI or SS3 sequence
  int paramCount = 0;                   // parameters begun so far (0 when none)
  bool unnamedSequence = false;         // the sequence has a form no key of the table uses
  unsigned char utf8Bytes[4] = {};      // the bytes of the UTF-8 character read so far
  int utf8Count = 0;                    // bytes in utf8Bytes
  int utf8Length = 0;                   // bytes the character needs, from its first byte
  bool dropCharacter = false;           // the character follows ESC (Alt+key) and gives nothing

  bool settingsSaved = false;           // savedSettings hold the terminal's own settings
  int settingsFd = -1;                  // the terminal whose settings were saved and changed
  termios savedSettings{};              // the terminal's own settings, put back on every way out
  termios programSettings{};            // no echo, no line editing, Enter gives 13
  termios keyReadSettings{};            // programSettings where Ctrl+C is the key 3, no signal
  volatile sig_atomic_t inKeyRead = 0;  // 1 while a key read blocks under keyReadSettings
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

// The frame bytes of the box, as the UTF-8 box-drawing characters they stand for.
// clang-format off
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
// clang-format on

// The text as the window shows it. Mapped on every output, a terminal or not, so that a log of
// the window is readable UTF-8 as well.
std::string withFrameCharacters(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const char* frame = frameCharacter(static_cast<unsigned char>(c));
    if (frame != nullptr)
      shown += frame;
    else
      shown += c;
  }
  return shown;
}

// vsnprintf into a string of the right length; false for a format vsnprintf rejects.
bool formatText(std::string* text, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return false;
  text->assign(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&(*text)[0], text->size(), format, args);
  text->resize(static_cast<size_t>(length));
  return true;
}

}  // namespace

int printText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  bool formatted = formatText(&text, format, args);
  va_end(args);
  if (!formatted) return -1;
  std::string shown = withFrameCharacters(text);
  writeAll(console.outputFd, shown.data(), shown.size());
  return static_cast<int>(text.size());
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  bool formatted = formatText(&text, format, args);
  va_end(args);
  if (!formatted) return;
  text += '\n';
  writeAll(2, text.data(), text.size());
}

// ---- Window commands ----

bool outputIsTerminal() {
  return isatty(console.outputFd) == 1;
}

void clearWindow() {
  static const char kClear[] = "\x1b[H\x1b[2J\x1b[3J";
  if (outputIsTerminal()) writeAll(console.outputFd, kClear, sizeof kClear - 1);
}

void sizeWindow() {
  static const char kSize[] = "\x1b[8;10;40t";
  if (outputIsTerminal()) writeAll(console.outputFd, kSize, sizeof kSize - 1);
}

void setColour(ConsoleColour colour) {
  if (!outputIsTerminal() || getenv("NO_COLOR") != nullptr) return;
  static const char* const sequences[] = {"\x1b[0m", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[1m"};
  const char* sequence = sequences[colour];
  writeAll(console.outputFd, sequence, std::char_traits<char>::length(sequence));
}

// ---- Terminal settings ----
// The handlers run at any moment, so they use only async-signal-safe calls; the settings they
// apply are fixed before any handler is installed.

namespace {

void applySettings(const termios* settings) {
  tcsetattr(console.settingsFd, TCSANOW, settings);  // TCSANOW: keys typed ahead stay queued
}

void restoreTerminal() {
  if (console.settingsSaved) applySettings(&console.savedSettings);
}

// Sets the program's settings again after a stop; not from the background, where changing the
// settings would only stop the process once more (the next read in the foreground follows).
void reapplyProgramSettings() {
  if (!console.settingsSaved) return;
  pid_t foreground = tcgetpgrp(console.settingsFd);
  if (foreground != -1 && foreground != getpgrp()) return;
  applySettings(console.inKeyRead ? &console.keyReadSettings : &console.programSettings);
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
  console.programSettings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter gives 13
  console.programSettings.c_cc[VMIN] = 1;  // a read waits for one byte, however long it takes
  console.programSettings.c_cc[VTIME] = 0;
  console.keyReadSettings = console.programSettings;
  // Only Ctrl+C loses its signal, not all of ISIG: Ctrl+Z still suspends and Ctrl+\ still quits
  // while the program waits for a key, which is where it spends most of its time.
  console.keyReadSettings.c_cc[VINTR] = _POSIX_VDISABLE;
  console.settingsSaved = true;
}

// Ctrl+C is a key only while a read waits for one; outside it (busy loops, the polling of the
// timed wait) it interrupts the program as usual.
void setKeyReadSettings(bool reading) {
  if (!console.settingsSaved) return;
  console.inKeyRead = reading ? 1 : 0;
  applySettings(reading ? &console.keyReadSettings : &console.programSettings);
}

}  // namespace

void startConsole() {
  clockMillis();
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

// ---- Key code queue ----

namespace {

void pushCode(int code) {
  // Bytes are decoded only into an empty queue, so it never fills; the test keeps it safe.
  if (console.queueCount == kQueueSize) return;
  console.queue[(console.queueHead + console.queueCount) % kQueueSize] = code;
  ++console.queueCount;
}

int takeCode() {
  if (console.queueCount == 0) return kNoInput;
  int code = console.queue[console.queueHead];
  console.queueHead = (console.queueHead + 1) % kQueueSize;
  --console.queueCount;
  return code;
}

// ---- Key decoder ----
// Bytes are decoded one at a time into key codes. A character byte gives its code. The escape
// sequences of the extended keys give two codes, the first 224 or 0:
//
//   Up Down Right Left    ESC[A ESC[B ESC[C ESC[D, ESC O A..D      224 then 72 80 77 75
//   Home                  ESC[H ESC[1~ ESC[7~ ESC O H              224 then 71
//   End                   ESC[F ESC[4~ ESC[8~ ESC O F              224 then 79
//   Insert, Delete        ESC[2~, ESC[3~                           224 then 82, 83
//   Page Up, Page Down    ESC[5~, ESC[6~                           224 then 73, 81
//   F1..F4                ESC O P..S, ESC[11~..ESC[14~, ESC[[A..D  0 then 59..62
//   F5..F10               ESC[15~ ESC[17~..ESC[21~, F5 also ESC[[E 0 then 63..68
//   F11, F12              ESC[23~, ESC[24~                         224 then 133, 134
//   Alt+F1..Alt+F10       F1..F10 with the modifier 3 (ESC[1;3P, ESC[15;3~, ...)  0 then 104..113
//
// A modifier is the last of two parameters (ESC[1;5A, ESC[6;5~) or the only parameter of a
// letter form (ESC O 5 P); every modifier but Alt on F1..F10 gives the unmodified key's codes.
// ESC[ and ESC O are taken alike for the letter forms.
//
// Everything else, decided so that no byte of one key is ever read as a key of its own:
//   - ESC alone, with no byte within 50 ms, is Esc (27); ESC ESC is Esc, and the second ESC
//     begins the next key.
//   - A sequence the table does not name (ESC[Z, ESC[200~, ESC[<0;1;1M, ...) is read to its
//     final byte and gives nothing. A byte that cannot belong to a sequence ends it there, gives
//     nothing for it, and is decoded as the next key.
//   - ESC followed by any other key (Alt+letter, Alt+Enter, also ESC [ or ESC O with nothing
//     more within 50 ms) is read whole and gives nothing.
//   - A UTF-8 character gives its Unicode code point (a 0x61, a-umlaut 0xE4, the euro sign 0x20AC).
//     A byte that does not begin a valid character (Latin-1 text, a stray byte) gives the
//     byte's value, and so does every byte of a character that is cut short or invalid.

struct ExtendedKey {
  int prefix;  // first code: kExtendedPrefix or kFunctionPrefix; -1 for no key of the table
  int code;    // second code
};

constexpr ExtendedKey kNoKey = {-1, 0};

// One line per entry, so the switches read as the tables they are.
// clang-format off
ExtendedKey keyOfLetter(unsigned char letter) {
  switch (letter) {
    case 'A': return {kExtendedPrefix, 72};  // Up
    case 'B': return {kExtendedPrefix, 80};  // Down
    case 'C': return {kExtendedPrefix, 77};  // Right
    case 'D': return {kExtendedPrefix, 75};  // Left
    case 'H': return {kExtendedPrefix, 71};  // Home
    case 'F': return {kExtendedPrefix, 79};  // End
    case 'P': return {kFunctionPrefix, 59};  // F1
    case 'Q': return {kFunctionPrefix, 60};  // F2
    case 'R': return {kFunctionPrefix, 61};  // F3
    case 'S': return {kFunctionPrefix, 62};  // F4
    default: return kNoKey;
  }
}

ExtendedKey keyOfNumber(int number) {
  if (number >= 11 && number <= 14) return {kFunctionPrefix, 59 + number - 11};  // F1..F4
  if (number >= 17 && number <= 21) return {kFunctionPrefix, 64 + number - 17};  // F6..F10
  switch (number) {
    case 1: case 7: return {kExtendedPrefix, 71};  // Home
    case 2: return {kExtendedPrefix, 82};          // Insert
    case 3: return {kExtendedPrefix, 83};          // Delete
    case 4: case 8: return {kExtendedPrefix, 79};  // End
    case 5: return {kExtendedPrefix, 73};          // Page Up
    case 6: return {kExtendedPrefix, 81};          // Page Down
    case 15: return {kFunctionPrefix, 63};         // F5
    case 23: return {kExtendedPrefix, 133};        // F11
    case 24: return {kExtendedPrefix, 134};        // F12
    default: return kNoKey;
  }
}
// clang-format on

// The Linux console's F1 to F5: ESC [ [ A .. E.
ExtendedKey keyOfLinuxLetter(unsigned char letter) {
  if (letter < 'A' || letter > 'E') return kNoKey;
  return {kFunctionPrefix, 59 + (letter - 'A')};
}

void pushExtendedKey(ExtendedKey key, int modifier) {
  if (key.prefix < 0) return;
  const bool isF1ToF10 = key.prefix == kFunctionPrefix && key.code >= 59 && key.code <= 68;
  pushCode(key.prefix);
  pushCode(isF1ToF10 && modifier == kAltModifier ? key.code + 45 : key.code);
}

void beginSequence(DecoderState state) {
  console.decoder = state;
  console.params[0] = console.params[1] = 0;
  console.paramCount = 0;
  console.unnamedSequence = false;
}

void addParameterByte(unsigned char byte) {
  if (console.paramCount == 0) console.paramCount = 1;
  if (byte == ';') {
    ++console.paramCount;
    if (console.paramCount > 2) console.unnamedSequence = true;
    return;
  }
  if (console.paramCount > 2) return;
  int& value = console.params[console.paramCount - 1];
  value = value < 1000 ? value * 10 + (byte - '0') : 9999;  // no key has a larger number
}

void finishSequence(unsigned char final) {
  const DecoderState form = console.decoder;
  console.decoder = kBetweenKeys;
  if (console.unnamedSequence) return;
  const int count = console.paramCount;
  if (final == '~') {
    if (form != kInCsi || count == 0) return;
    pushExtendedKey(keyOfNumber(console.params[0]), count == 2 ? console.params[1] : 1);
    return;
  }
  pushExtendedKey(keyOfLetter(final), count > 0 ? console.params[count - 1] : 1);
}

int utf8LengthOf(unsigned char first) {
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;  // ASCII, a continuation byte, or never the start of a valid character
}

// A character that does not decode: each of its bytes is a key with the byte's value.
void pushCharacterBytes() {
  if (console.dropCharacter) return;
  for (int i = 0; i < console.utf8Count; ++i) pushCode(console.utf8Bytes[i]);
}

void finishCharacter() {
  console.decoder = kBetweenKeys;
  static const int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
  int32_t point = console.utf8Bytes[0] & (0x7F >> console.utf8Length);
  for (int i = 1; i < console.utf8Count; ++i) point = (point << 6) | (console.utf8Bytes[i] & 0x3F);
  const bool valid = point >= kSmallest[console.utf8Length] && point <= 0x10FFFF &&
                     (point < 0xD800 || point > 0xDFFF);
  if (!valid) {
    pushCharacterBytes();
  } else if (!console.dropCharacter) {
    pushCode(point);
  }
}

// The first byte of a key that is not ESC; after ESC (Alt+key) the key is read and dropped.
void beginCharacter(unsigned char byte, bool drop) {
  console.dropCharacter = drop;
  console.utf8Length = utf8LengthOf(byte);
  if (console.utf8Length == 0) {
    console.decoder = kBetweenKeys;
    if (!drop) pushCode(byte);
    return;
  }
  console.utf8Bytes[0] = byte;
  console.utf8Count = 1;
  console.decoder = kInUtf8;
}

void decodeByte(unsigned char byte);

void continueCharacter(unsigned char byte) {
  if ((byte & 0xC0) != 0x80) {  // not a continuation byte: the character was cut short
    pushCharacterBytes();
    console.decoder = kBetweenKeys;
    decodeByte(byte);
    return;
  }
  console.utf8Bytes[console.utf8Count++] = byte;
  if (console.utf8Count == console.utf8Length) finishCharacter();
}

void continueSequence(unsigned char byte) {
  const bool nothingYet = console.paramCount == 0 && !console.unnamedSequence;
  if (byte == '[' && console.decoder == kInCsi && nothingYet) {
    console.decoder = kInLinuxFunctionKey;
  } else if ((byte >= '0' && byte <= '9') || byte == ';') {
    addParameterByte(byte);
  } else if (byte >= 0x20 && byte <= 0x3F) {  // private markers, intermediates: not a key's form
    console.unnamedSequence = true;
  } else if (byte >= 0x40 && byte <= 0x7E) {
    finishSequence(byte);
  } else {  // a control byte or a non-ASCII byte cannot be part of a sequence
    console.decoder = kBetweenKeys;
    decodeByte(byte);
  }
}

void finishLinuxFunctionKey(unsigned char byte) {
  console.decoder = kBetweenKeys;
  if (byte >= 0x40 && byte <= 0x7E) {
    pushExtendedKey(keyOfLinuxLetter(byte), 1);
  } else {  // not a final byte: the sequence ends before it
    decodeByte(byte);
  }
}

void continueAfterEscape(unsigned char byte) {
  if (byte == kEscByte) {
    pushCode(kKeyEsc);  // the first ESC is Esc; the decoder stays after the second one
  } else if (byte == '[') {
    beginSequence(kInCsi);
  } else if (byte == 'O') {
    beginSequence(kInSs3);
  } else {
    beginCharacter(byte, true);
  }
}

void decodeByte(unsigned char byte) {
  switch (console.decoder) {
    case kBetweenKeys:
      if (byte == kEscByte)
        console.decoder = kAfterEscape;
      else
        beginCharacter(byte, false);
      break;
    case kAfterEscape:
      continueAfterEscape(byte);
      break;
    case kInCsi:
    case kInSs3:
      continueSequence(byte);
      break;
    case kInLinuxFunctionKey:
      finishLinuxFunctionKey(byte);
      break;
    case kInUtf8:
      continueCharacter(byte);
      break;
  }
}

// No further byte of the current key will come (50 ms passed, or the input ended).
void finishPartialKey() {
  if (console.decoder == kAfterEscape) pushCode(kKeyEsc);
  if (console.decoder == kInUtf8) pushCharacterBytes();
  console.decoder = kBetweenKeys;  // a sequence begun is consumed and gives nothing
}

// ---- Reading bytes ----

enum ByteResult { kGotByte, kNoByteYet, kInputEnded };

// One byte if one arrives within timeoutMillis (-1: as long as it takes). kNoByteYet also after
// a signal, so the caller recomputes how long it still waits.
ByteResult readByte(int timeoutMillis, unsigned char* byte) {
  pollfd input{console.inputFd, POLLIN, 0};
  int ready = poll(&input, 1, timeoutMillis);
  if (ready < 0) return errno == EINTR ? kNoByteYet : kInputEnded;
  if (ready == 0) return kNoByteYet;
  ssize_t got = read(console.inputFd, byte, 1);
  if (got == 1) return kGotByte;
  // Interrupted by a signal, or an O_NONBLOCK input that poll called ready too early.
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return kNoByteYet;
  return kInputEnded;  // end of input, or an input that cannot be read
}

int32_t millisSinceLastByte() {
  return static_cast<int32_t>(static_cast<uint32_t>(clockMillis()) -
                              static_cast<uint32_t>(console.lastByteMillis));
}

// How long to wait for the next byte: while a key is half read, at most the rest of the 50 ms
// since its latest byte; otherwise as long as it takes when blocking, else not at all.
int byteWaitMillis(bool block) {
  if (console.decoder == kBetweenKeys) return block ? -1 : 0;
  if (!block) return 0;
  int32_t left = kSequenceGapMillis - millisSinceLastByte();
  return left > 0 ? left : 0;
}

// Decodes bytes until a code is queued. Without blocking it decodes only what is waiting, so
// bytes that make no key (an unnamed sequence, Alt+letter) never count as a waiting key. Bytes
// that are already there always join the key in progress, however late the decoder looks.
void decodeKeys(bool block) {
  while (console.queueCount == 0 && !console.inputEnded) {
    unsigned char byte = 0;
    ByteResult result = readByte(byteWaitMillis(block), &byte);
    if (result == kGotByte) {
      console.lastByteMillis = clockMillis();
      decodeByte(byte);
    } else if (result == kInputEnded) {
      console.inputEnded = true;
      finishPartialKey();
    } else if (console.decoder != kBetweenKeys && millisSinceLastByte() >= kSequenceGapMillis) {
      finishPartialKey();
    } else if (!block) {
      return;
    }
  }
}

}  // namespace

// ---- Keys ----

int readKey() {
  if (console.queueCount == 0 && !console.inputEnded) {
    setKeyReadSettings(true);
    decodeKeys(true);
    setKeyReadSettings(false);
  }
  return takeCode();
}

int isKeyWaiting() {
  decodeKeys(false);
  return console.queueCount > 0 ? 1 : 0;
}

// ---- Clock and descriptors ----

namespace {

int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int32_t clockMillis() {
  int64_t now = monotonicNanos();
  if (!console.clockStarted) {
    console.startNanos = now;
    console.clockStarted = true;
  }
  int64_t millis = (now - console.startNanos) / 1000000;
  return static_cast<int32_t>(static_cast<uint32_t>(millis));  // a 32-bit count wraps in 24 days
}

void useConsoleDescriptors(int inputFd, int outputFd) {
  console.inputFd = inputFd;
  console.outputFd = outputFd;
  console.queueHead = console.queueCount = 0;
  console.inputEnded = false;
  console.decoder = kBetweenKeys;
}

// ---- Window size, for the watch ----

int windowLines() {
  winsize size{};
  if (ioctl(console.outputFd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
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
