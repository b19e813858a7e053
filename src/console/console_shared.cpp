// The parts of the console that are plain C++ and the same on every platform: formatting, the
// frame characters, printText and reportError on top of them, and the clock.
#include "console/console_shared.h"

#include <cstdio>

#include "console/clock.h"
#include "console/console.h"

namespace {

struct FrameCharacter {
  unsigned char byte;  // as the texts hold it (code page 437)
  char16_t unicode;    // the box-drawing character it stands for
  const char* utf8;    // that character in UTF-8
  char ascii;          // its stand-in where the window cannot show it
};

// clang-format off
const FrameCharacter kFrameCharacters[] = {
    {0xCD, u'\u2550', "\u2550", '='},  // double horizontal
    {0xBB, u'\u2557', "\u2557", '+'},  // double down and left
    {0xBA, u'\u2551', "\u2551", '|'},  // double vertical
    {0xC8, u'\u255A', "\u255A", '+'},  // double up and right
    {0xBC, u'\u255D', "\u255D", '+'},  // double up and left
};
// clang-format on

const FrameCharacter* frameCharacterOf(unsigned char byte) {
  for (const FrameCharacter& frame : kFrameCharacters) {
    if (frame.byte == byte) return &frame;
  }
  return nullptr;
}

int64_t clockStartNanos = -1;  // the monotonic clock at the first reading

}  // namespace

bool formatText(std::string* text, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return false;
  text->assign(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&(*text)[0], text->size(), format, args);
  text->resize(static_cast<size_t>(length));
  return true;
}

char16_t frameCharacter(unsigned char byte) {
  const FrameCharacter* frame = frameCharacterOf(byte);
  return frame != nullptr ? frame->unicode : 0;
}

std::string withFrameCharacters(const std::string& text, FrameForm form) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const FrameCharacter* frame = frameCharacterOf(static_cast<unsigned char>(c));
    if (frame == nullptr)
      shown += c;
    else if (form == kFrameUnicode)
      shown += frame->utf8;
    else
      shown += frame->ascii;
  }
  return shown;
}

int printText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = formatText(&text, format, args);
  va_end(args);
  if (!formatted) return -1;
  writeWindowText(text);
  return static_cast<int>(text.size());
}

void reportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = formatText(&text, format, args);
  va_end(args);
  if (!formatted) return;
  text += '\n';
  fputs(text.c_str(), stderr);
  fflush(stderr);
}

int32_t clockMillis() {
  const int64_t now = monotonicNanos();
  if (clockStartNanos < 0) clockStartNanos = now;
  const int64_t millis = (now - clockStartNanos) / 1000000;
  return static_cast<int32_t>(static_cast<uint32_t>(millis));  // a 32-bit count wraps in 24 days
}
