// The console of one philosopher: its window, its keys and its clock.
//
// This header is the whole platform layer. Nothing outside src/console touches the terminal;
// each platform has one implementation file (console_posix.cpp, console_windows.cpp) and CMake
// builds exactly one.
// showBox and waitTimed are the system's own routines on top of these operations and are the
// same on every platform (console_routines.cpp).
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
// One key read gives one code. A character key gives its byte; an extended key (arrows, Home,
// function keys, ...) gives two codes, first kExtendedPrefix or kFunctionPrefix, then its
// extended code, which waits in the queue for the next read.
constexpr int kNoInput = -1;          // the key input has ended or cannot be read
constexpr int kKeyCtrlC = 3;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;
constexpr int kKeyUpperQ = 81;
constexpr int kKeyLowerQ = 113;
constexpr int kFunctionPrefix = 0;    // first code of F1..F10 and Alt+F1..Alt+F10
constexpr int kExtendedPrefix = 224;  // first code of the cursor block, F11 and F12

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

// Waits for one key and returns its code; kNoInput at once at the end of the input or when it
// cannot be read. Ctrl+C is the key kKeyCtrlC while this waits; elsewhere it interrupts.
int readKey();

// Non-zero when a key code is waiting (the second code of an extended key included); takes
// nothing out of the queue and never blocks. Bytes waiting that make no key (an escape
// sequence no key uses, the start of one still arriving) do not count.
int isKeyWaiting();

// Milliseconds since the process started, on a clock that only moves forward.
int32_t clockMillis();

// ---- For the watch and for tests ----

// True when the window is a terminal (and so understands clearing, sizing and colour).
bool outputIsTerminal();

enum ConsoleColour { kColourDefault, kColourRed, kColourYellow, kColourGreen, kColourBold };

// Switches the colour of what follows; does nothing when the output is not a terminal or the
// environment sets NO_COLOR.
void setColour(ConsoleColour colour);

// Lines of the window, 0 when the output is not a terminal or does not tell; the watch draws no
// more lines than this, so that its first lines never scroll away.
int windowLines();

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
