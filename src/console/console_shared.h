// What the console's platform files share: the formatting behind printText, the characters the
// frame bytes stand for, and the one operation each platform file gives the shared code.
// The programs never include this; they see console.h alone.
#pragma once

#include <cstdarg>
#include <string>

// vsnprintf into a string of the right length; false for a format vsnprintf rejects.
bool formatText(std::string* text, const char* format, va_list args);

// How the window shows the frame bytes: as box-drawing characters where it can show them,
// otherwise as plain ASCII that no terminal takes for a control code.
enum FrameForm { kFrameUnicode, kFrameAscii };

// The character a frame byte stands for (0 for a byte that is no frame byte).
char16_t frameCharacter(unsigned char byte);

// The text with its frame bytes turned into the form given, as UTF-8; other bytes unchanged.
std::string withFrameCharacters(const std::string& text, FrameForm form);

// The platform file's half of printText: the formatted text to the window, frame bytes
// included, in full before it returns.
void writeWindowText(const std::string& text);
