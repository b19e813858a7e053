// The console on Windows.
//
// The console runtime does the work the design was made for: _getch and _kbhit read the
// console's keys without echo and already give the PC key codes (an extended key gives 0 or 224
// and then its code, the second one waiting for the next read), the command interpreter clears
// ("cls") and sizes ("mode 40,10") the window.
//
// The frame bytes 0xCD 0xBB 0xBA 0xC8 0xBC are the box-drawing characters of code page 437.
// A console may use any code page, so text for a console goes out as UTF-16 (WriteConsoleW) with
// those five bytes turned into the characters they stand for; output that is not a console (a
// pipe, a file) gets the bytes unchanged.
#include "console/console.h"
#include "console/console_shared.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // the standard library's min and max, not the system headers' macros
#endif
#include <conio.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ConsoleState {
  int outputFd = 1;             // the window, or whatever the output was pointed at
  bool inputModeSaved = false;  // savedInputMode holds the console's mode during a timed phase
  DWORD savedInputMode = 0;     // the console input's mode before Ctrl+C was taken as a key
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

// Writes all characters to the console, going on after partial writes.
void writeToConsole(HANDLE handle, const std::string& text) {
  std::wstring shown;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const char16_t frame = frameCharacter(byte);  // the other bytes: the texts are ASCII
    shown += static_cast<wchar_t>(frame != 0 ? frame : byte);
  }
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

bool outputIsTerminal() {
  return consoleOf(console.outputFd) != nullptr;
}

}  // namespace

// Nothing to set up for the keys: _getch neither echoes nor waits for Enter, and the console is
// left as it was. Output bypasses stdio; stdout is made unbuffered all the same, so that nothing
// printed through it could ever be held back. The clock counts from here.
void startConsole() {
  clockMillis();
  setvbuf(stdout, nullptr, _IONBF, 0);
}

void writeWindowText(const std::string& text) {
  HANDLE window = consoleOf(console.outputFd);
  if (window != nullptr) {
    writeToConsole(window, text);
  } else {
    writeToDescriptor(console.outputFd, text);
  }
}

void clearWindow() {
  if (outputIsTerminal()) system("cls");
}

// Where the command interpreter has no mode command, its complaint would stand in the window;
// it goes to the error stream, which is silenced. The window is then left as it was.
void sizeWindow() {
  if (outputIsTerminal()) system("mode 40,10 2>nul");
}

// _getch reads the console itself, wherever stdin points; it gives -1 when there is no
// console to read from, which counts as Esc as the end of the input does elsewhere.
int readKey() {
  const int key = _getch();
  return key < 0 ? kKeyEsc : key;
}

namespace {

// The console's input, wherever stdin points, as _getch and _kbhit read it; opened once.
HANDLE consoleInput() {
  static HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  return input;
}

}  // namespace

// _getch reads with the console's processed input off, so Ctrl+C is the key 3 there; for a
// timed phase, which polls with _kbhit, it is turned off the same way. The console's mode
// comes back as it was afterwards.
void takeCtrlCAsKey(bool asKey) {
  HANDLE input = consoleInput();
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;  // no console
  if (asKey) {
    console.inputModeSaved = true;
    console.savedInputMode = mode;
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
  } else if (console.inputModeSaved) {
    console.inputModeSaved = false;
    SetConsoleMode(input, console.savedInputMode);
  }
}

int isKeyWaiting() {
  return _kbhit();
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
