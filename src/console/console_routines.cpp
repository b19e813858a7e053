// The system's own console routines: the framed status word and the timed wait. They are
// built on the platform operations of console.h alone and are the same on every platform.
#include <cstring>

#include "console/console.h"

// The frame bytes; the console shows them as box-drawing characters.
#define BAR "\xCD"           // double horizontal line
#define TOP_RIGHT "\xBB"     // double down-and-left corner
#define SIDE "\xBA"          // double vertical line
#define BOTTOM_LEFT "\xC8"   // double up-and-right corner
#define BOTTOM_RIGHT "\xBC"  // double up-and-left corner

// The frame has no top left corner: the status prefix "[i] " printed before stands in its place,
// which is why the top bar is two characters shorter than the bottom bar. Every character is a
// print of its own, so the frame grows in the window as it is drawn.
int showBox(const char* text) {
  const size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) printText(BAR);
  printText(TOP_RIGHT "\n\r");
  printText(" " SIDE " %s " SIDE " \n", text);
  printText(" " BOTTOM_LEFT);
  for (size_t i = 0; i < length + 2; ++i) printText(BAR);
  printText(BOTTOM_RIGHT "\n\r");
  return 1;
}

namespace {

// Busy waits on purpose: the clock is read before the key test and held against the deadline
// only at the next pass, so a key waiting in the pass that reaches the deadline is still judged.
int waitForDeadlineOrKey(int32_t deadline) {
  int32_t latest = clockMillis();
  for (;;) {
    if (latest >= deadline) return 1;
    latest = clockMillis();
    if (!isKeyWaiting()) continue;
    const int key = readKey();
    if (key == kKeyEnter) return 1;
    if (key == kKeyEsc || key == kKeyUpperQ || key == kKeyLowerQ) return 0;
  }
}

}  // namespace

// A phase waits for keys, so Ctrl+C is one of them, ignored like the other keys that decide
// nothing, as a phase without timer takes it as a key: it must not end the program in the
// middle of a meal and leave its neighbours waiting for the forks.
int waitTimed(int seconds) {
  if (seconds <= 0) return 1;  // also where seconds * 1000 would wrap to a deadline far ahead
  const int32_t deadline = static_cast<int32_t>(static_cast<uint32_t>(clockMillis()) +
                                                static_cast<uint32_t>(seconds) * 1000u);
  takeCtrlCAsKey(true);
  const int result = waitForDeadlineOrKey(deadline);
  takeCtrlCAsKey(false);
  return result;
}
