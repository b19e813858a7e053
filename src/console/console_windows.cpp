// The console on Windows.
//
// The console runtime does the work the design was made for: _getch and _kbhit read the
// console's keys without echo and already give the PC key codes (an extended key gives 0 or 224
// and then its code, the second one waiting for the next read), the command interpreter clears
// ("cls") and sizes ("mode 40,10") the window, and clock counts milliseconds since the process
// started.
//
// The frame bytes 0xCD 0xBB 0xBA 0xC8 0xBC are the box-drawing characters of code page 437.
// A console may use any code page, so text for a console goes out as UTF-16 (WriteConsoleW) with
// those five bytes turned into the characters they stand for; output that is not a console (a
// pipe, a file) gets the bytes unchanged.
#include "console/console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // the standard library's min and max, not the system headers' macros
#endif
#include <conio.h>
#include <io.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct ConsoleState {
  int outputFd = 1;            // the window, or whatever the output was pointed at
  bool coloursKnown = false;   // defaultAttributes has been read from the console
  WORD defaultAttributes = 0;  // the console's colours before the first setColour
};

ConsoleState console;

// ---- Output ----

// The console behind a descriptor, or nullptr when the descriptor is no console.
HANDLE consoleOf(int fd) {
  intptr_t osHandle = _get_osfhandle(fd);
  if (osHandle == -1) return nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// The character a byte of the text shows: the frame bytes as box-drawing characters; all
// other bytes (the texts are ASCII) as themselves.
// clang-format off
wchar_t shownCharacter(unsigned char byte) {
  switch (byte) {
    case 0xCD: return L'\u2550';  // double horizontal
    case 0xBB: return L'\u2557';  // double down and left
    case 0xBA: return L'\u2551';  // double vertical
    case 0xC8: return L'\u255A';  // double up and right
    case 0xBC: return L'\u255D';  // double up and left
    default: return static_cast<wchar_t>(byte);
  }
}
// clang-format on

// Writes all characters to the console, going on after partial writes.
void writeToConsole(HANDLE handle, const std::string& text) {
  std::wstring shown;
  for (char c : text) shown += shownCharacter(static_cast<unsigned char>(c));
  const wchar_t* rest = shown.data();
  DWORD count = static_cast<DWORD>(shown.size());
  while (count > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest, count, &written, nullptr) || written == 0) return;
    rest += written;
    count -= written;
  }
}

// Writes all bytes to a descriptor that is no console, going on after partial writes.
void writeToDescriptor(int fd, const std::string& text) {
  const char* rest = text.data();
  size_t count = text.size();
  while (count > 0) {
    int written = _write(fd, rest, static_cast<unsigned>(count));
    if (written <= 0) return;
    rest += written;
    count -= static_cast<size_t>(written);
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

// ---- Colours ----

WORD attributesOf(ConsoleColour colour) {
  const WORD plain = console.defaultAttributes;
  const WORD background = plain & 0xF0;
  switch (colour) {
    case kColourRed:
      return background | FOREGROUND_RED | FOREGROUND_INTENSITY;
    case kColourYellow:
      return background | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    case kColourGreen:
      return background | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    case kColourBold:
      return plain | FOREGROUND_INTENSITY;
    case kColourDefault:
      break;
  }
  return plain;
}

}  // namespace

// Nothing to set up for the keys: _getch neither echoes nor waits for Enter, and the console is
// left as it was. Output bypasses stdio; stdout is made unbuffered all the same, so that nothing
// printed through it could ever be held back.
void startConsole() {
  setvbuf(stdout, nullptr, _IONBF, 0);
}

int printText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  HANDLE window = consoleOf(console.outputFd);
  if (window != nullptr) {
    writeToConsole(window, text);
  } else {
    writeToDescriptor(console.outputFd, text);
  }
  return static_cast<int>(text.size());
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatText(format, args);
  va_end(args);
  text += '\n';
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

bool outputIsTerminal() {
  return consoleOf(console.outputFd) != nullptr;
}

void clearWindow() {
  if (outputIsTerminal()) system("cls");
}

// Where the command interpreter has no mode command, its complaint would stand in the window;
// it goes to the error stream, which is silenced. The window is then left as it was.
void sizeWindow() {
  if (outputIsTerminal()) system("mode 40,10 2>nul");
}

void setColour(ConsoleColour colour) {
  HANDLE window = consoleOf(console.outputFd);
  if (window == nullptr || getenv("NO_COLOR") != nullptr) return;
  if (!console.coloursKnown) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(window, &info)) return;
    console.defaultAttributes = info.wAttributes;
    console.coloursKnown = true;
  }
  SetConsoleTextAttribute(window, attributesOf(colour));
}

// The lines of the visible part of the console, not of its whole scroll-back buffer.
int windowLines() {
  HANDLE window = consoleOf(console.outputFd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (window == nullptr || !GetConsoleScreenBufferInfo(window, &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

// _getch reads the console itself, wherever stdin points; it gives -1 when there is no
// console to read from.
int readKey() {
  return _getch();
}

int isKeyWaiting() {
  return _kbhit();
}

// clock counts from the start of the process, CLOCKS_PER_SEC (1000) units a second.
int32_t clockMillis() {
  const clock_t now = clock();
  return static_cast<int32_t>(static_cast<long long>(now) * 1000 / CLOCKS_PER_SEC);
}

// Output can go to any descriptor. Keys always come from the console, as _getch reads it; the
// input descriptor has no meaning here, and a second code waiting inside the runtime stays.
void useConsoleDescriptors(int inputFd, int outputFd) {
  (void)inputFd;
  console.outputFd = outputFd;
}

// ---- The table file ----

FILE* openTableFile(const char* path, const char* mode) {
  return fopen(path, mode);
}
