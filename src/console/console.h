// The console of one philosopher: its window, its keys and its clock.
//
// This header is the whole platform layer. Nothing outside src/console touches the terminal;
// each platform has one implementation file (console_posix.cpp, console_windows.cpp) and CMake
// builds exactly one.
// showBox and waitTimed are the system's own routines on top of these operations; they, the
// formatting and the clock are the same on every platform (console_routines.cpp,
// console_shared.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// Lets the compiler check the arguments of the printf-like functions against their format.
#if defined(__GNUC__)
#define CONSOLE_PRINTF_LIKE __attribute__((format(printf, 1, 2)))
#else
#define CONSOLE_PRINTF_LIKE
#endif

// ---- Key codes ----
// One key read gives one code. A character key gives its code; an extended key (arrows, Home,
// function keys, ...) gives two codes as the PC keyboard does, first 0 or 224, then its
// extended code, which waits for the next read.
constexpr int kKeyCtrlC = 3;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyUpperQ = 81;
constexpr int kKeyLowerQ = 113;

// ---- Platform operations ----

// Prepares the console for the rest of the process: keys neither echo nor wait for Enter, and
// the terminal's own settings come back on every way out of the process. Call once, first.
void startConsole();

// printf to the window; the text is in the window when the call returns. The frame bytes
// 0xCD 0xBB 0xBA 0xC8 0xBC are shown as the box-drawing characters they stand for.
int printText(const char* format, ...) CONSOLE_PRINTF_LIKE;

// One line to the error stream, for failures that end the process.
void reportError(const char* format, ...) CONSOLE_PRINTF_LIKE;

// Blanks the window and puts the cursor in the top left corner.
void clearWindow();

// Asks the window for 40 columns and 10 lines (best effort: not every terminal obeys).
void sizeWindow();

// Waits for one key and returns its code. At the end of the input (or when it cannot be read)
// it gives kKeyEsc at once: a philosopher without a keyboard leaves the dinner. Ctrl+C is the
// key kKeyCtrlC while this waits; elsewhere it interrupts, unless takeCtrlCAsKey says otherwise.
int readKey();

// Between the call with true and the one with false, Ctrl+C is the key kKeyCtrlC, as it is
// while readKey waits: a timed phase, which polls for keys instead of waiting for one, takes it
// so. Everywhere else Ctrl+C interrupts the program.
void takeCtrlCAsKey(bool asKey);

// Non-zero when a key code is waiting (the second code of an extended key included); takes
// nothing out of the queue and never blocks. Bytes waiting that make no key (an escape
// sequence no key uses, the start of one still arriving) do not count, nor does the end of the
// input: a timed phase runs by its clock when no key can come.
int isKeyWaiting();

// Milliseconds since the process started, on a clock that only moves forward.
int32_t clockMillis();

// ---- For tests ----

// Points the console at other descriptors than 0 and 1 and forgets any queued key codes, so a
// test can drive it through a pipe or a pseudo-terminal and read what it writes.
void useConsoleDescriptors(int inputFd, int outputFd);

// ---- The system's own console routines ----

// Prints text inside a double-lined frame behind the status prefix already on the line.
int showBox(const char* text);

// Waits the given seconds: 1 when the time has run out or Enter was pressed, 0 for Esc, Q or q.
int waitTimed(int seconds);

// ---- The table file ----

// fopen for the table file, which may lie in a folder that others can write: a symbolic link as
// the last part of the path is refused (errno ELOOP), so nobody can point the table at a file of
// someone else's for a philosopher to overwrite. The folders on the way may be links. Same modes
// and stream as fopen; nullptr with errno set when it fails. The Windows build opens as fopen
// does.
FILE* openTableFile(const char* path, const char* mode);
