// The key decoder: typed bytes against the key codes read, through a pipe and a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/console_fixture.h"

namespace {

using KeyDecoder = ConsoleTest;
using KeyTest = ConsoleTest;
using KeyInput = ConsoleTest;

using Clock = std::chrono::steady_clock;
using Codes = std::vector<int>;

const std::string kEsc = "\x1b";
const std::string kLongParameters = std::string(200, '7') + ";" + std::string(50, '1');

struct KeyCase {
  const char* name;
  std::string bytes;  // typed in one write
  Codes codes;        // the codes read, in order
};

// clang-format off
const KeyCase kKeyCases[] = {
    // characters
    {"letters", "aQq", {'a', 81, 113}},
    {"Enter, Tab, Backspace", "\r\t\x7f", {13, 9, 127}},
    {"Ctrl+C", "\x03", {3}},
    // the cursor block, in both the ESC[ and the ESC O forms
    {"Up Down Right Left", kEsc + "[A" + kEsc + "[B" + kEsc + "[C" + kEsc + "[D",
     {224, 72, 224, 80, 224, 77, 224, 75}},
    {"arrows ESC O", kEsc + "OA" + kEsc + "OB" + kEsc + "OC" + kEsc + "OD",
     {224, 72, 224, 80, 224, 77, 224, 75}},
    {"Home", kEsc + "[H" + kEsc + "[1~" + kEsc + "[7~" + kEsc + "OH",
     {224, 71, 224, 71, 224, 71, 224, 71}},
    {"End", kEsc + "[F" + kEsc + "[4~" + kEsc + "[8~" + kEsc + "OF",
     {224, 79, 224, 79, 224, 79, 224, 79}},
    {"Insert Delete", kEsc + "[2~" + kEsc + "[3~", {224, 82, 224, 83}},
    {"Page Up, Page Down", kEsc + "[5~" + kEsc + "[6~", {224, 73, 224, 81}},
    // function keys
    {"F1..F4 ESC O", kEsc + "OP" + kEsc + "OQ" + kEsc + "OR" + kEsc + "OS",
     {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F1..F4 ESC[1x~", kEsc + "[11~" + kEsc + "[12~" + kEsc + "[13~" + kEsc + "[14~",
     {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F5..F10",
     kEsc + "[15~" + kEsc + "[17~" + kEsc + "[18~" + kEsc + "[19~" + kEsc + "[20~" + kEsc + "[21~",
     {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"F11 F12", kEsc + "[23~" + kEsc + "[24~", {224, 133, 224, 134}},
    {"F1 and F5 of the Linux console", kEsc + "[[A" + kEsc + "[[E", {0, 59, 0, 63}},
    // modifiers: Alt on F1..F10 has codes of its own, every other one is ignored
    {"Alt+F1 Alt+F4", kEsc + "[1;3P" + kEsc + "[1;3S", {0, 104, 0, 107}},
    {"Alt+F5 Alt+F10", kEsc + "[15;3~" + kEsc + "[21;3~", {0, 108, 0, 113}},
    {"Ctrl+Up, Shift+F1, Ctrl+Page Down",
     kEsc + "[1;5A" + kEsc + "[1;2P" + kEsc + "[6;5~", {224, 72, 0, 59, 224, 81}},
    {"Alt+Up, Alt+F12, Shift+Alt+F5", kEsc + "[1;3A" + kEsc + "[24;3~" + kEsc + "[15;4~",
     {224, 72, 224, 134, 0, 63}},
    {"a huge modifier", kEsc + "[1;99999999999999999999B", {224, 80}},
    // sequences no key of the table uses: read whole, never Esc, never letters
    {"Shift+Tab, paste start, mouse report", kEsc + "[Z" + kEsc + "[200~" + kEsc + "[<0;12;5M",
     {}},
    {"unnamed numbers and forms", kEsc + "[99~" + kEsc + "[~" + kEsc + "[1;2;3A" + kEsc + "Ox",
     {}},
    {"a long unnamed sequence", kEsc + "[" + kLongParameters + "~", {}},
    {"unnamed, then a key", kEsc + "[Zx", {'x'}},
    {"a control byte ends a sequence and is a key", kEsc + "[1\x03" + kEsc + "[[\r", {3, 13}},
    // Esc and Alt+key
    {"Esc alone", kEsc, {27}},
    {"Esc Esc", kEsc + kEsc, {27, 27}},
    {"Esc, then a sequence", kEsc + kEsc + "[A", {27, 224, 72}},
    {"Alt+x is dropped", kEsc + "x", {}},
    {"Alt+x, then y", kEsc + "xy", {'y'}},
    {"Alt+a-umlaut is dropped", kEsc + "\xc3\xa4", {}},
    {"ESC [ with nothing more", kEsc + "[", {}},
    {"ESC O with nothing more", kEsc + "O", {}},
    {"a sequence cut short", kEsc + "[1;", {}},
    // UTF-8: one key, one code (the code point); bytes of no valid character give their value
    {"UTF-8 characters", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", {0xE4, 0x20AC, 0x1F600}},
    {"Latin-1 a-umlaut, then b", "\xe4" "b", {0xE4, 'b'}},
    {"bytes that begin no character", "\xff\xc0\xaf", {0xFF, 0xC0, 0xAF}},
    {"a surrogate", "\xed\xa0\x80", {0xED, 0xA0, 0x80}},
    {"a character cut short", "\xe2\x82", {0xE2, 0x82}},
};
// clang-format on

// Types the bytes into a pipe and closes it: the codes up to the end of input, where the read
// gives -1.
Codes codesThroughPipe(const std::string& bytes) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, bytes);
  closeFd(&line.typingFd);
  Codes codes;
  for (int code = readKey(); code != kNoInput && codes.size() < 64; code = readKey()) {
    codes.push_back(code);
  }
  EXPECT_EQ(isKeyWaiting(), 0);
  EXPECT_EQ(readKey(), kNoInput);
  closeKeyLine(&line);
  return codes;
}

// Types the bytes into a pseudo-terminal followed by F12, which ends whatever came before it
// at once (ESC or a byte no sequence holds), and reads as many codes as are expected with F12's.
Codes codesThroughTerminal(const std::string& bytes, size_t expected) {
  KeyLine line = openKeyTerminal();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, bytes + kEsc + "[24~");
  Codes codes;
  auto start = Clock::now();
  while (codes.size() < expected + 2 && millisSince(start) < 5000) {
    if (isKeyWaiting()) codes.push_back(readKey());
  }
  EXPECT_EQ(isKeyWaiting(), 0);
  closeKeyLine(&line);
  useConsoleDescriptors(0, 1);
  const Codes f12 = {224, 134};
  if (codes.size() < 2 || Codes(codes.end() - 2, codes.end()) != f12) return codes;
  codes.resize(codes.size() - 2);
  return codes;
}

TEST_F(KeyDecoder, TableThroughAPipe) {
  for (const KeyCase& key : kKeyCases) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(codesThroughPipe(key.bytes), key.codes);
  }
}

TEST_F(KeyDecoder, TableThroughAPseudoTerminal) {
  for (const KeyCase& key : kKeyCases) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(codesThroughTerminal(key.bytes, key.codes.size()), key.codes);
  }
}

// ---- Timing: the 50 ms that tell Esc from the start of a sequence ----

TEST_F(KeyDecoder, LoneEscOnATerminalIsEscOnceTheGapHasPassed) {
  KeyLine line = openKeyTerminal();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc);
  auto start = Clock::now();
  EXPECT_EQ(readKey(), kKeyEsc);
  EXPECT_GE(millisSince(start), 45);
  EXPECT_LT(millisSince(start), 3000);
  // What follows later is keys of its own, not the rest of a sequence.
  typeBytes(line.typingFd, "[A");
  EXPECT_EQ(readKey(), '[');
  EXPECT_EQ(readKey(), 'A');
}

TEST_F(KeyDecoder, KeyTestReportsLoneEscWithoutFurtherBytes) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc);
  auto start = Clock::now();
  while (!isKeyWaiting() && millisSince(start) < 3000) {
  }
  EXPECT_GE(millisSince(start), 45);
  EXPECT_EQ(readKey(), kKeyEsc);
}

TEST_F(KeyDecoder, SequenceSplitOverTwoWritesIsOneKey) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc + "[");
  EXPECT_EQ(isKeyWaiting(), 0);  // ESC [ taken in, the key not complete yet
  typeBytes(line.typingFd, "A");
  EXPECT_EQ(readKey(), 224);
  EXPECT_EQ(readKey(), 72);
}

// ---- The key test ----

TEST_F(KeyTest, BytesThatMakeNoKeyAreNotAWaitingKey) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc + "[Z" + kEsc + "[200~" + kEsc + "x");
  EXPECT_EQ(isKeyWaiting(), 0);
  typeBytes(line.typingFd, "k");
  EXPECT_EQ(isKeyWaiting(), 1);
  EXPECT_EQ(readKey(), 'k');
}

TEST_F(KeyTest, SecondCodeOfAnExtendedKeyIsWaiting) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc + "[6~");
  EXPECT_EQ(isKeyWaiting(), 1);
  EXPECT_EQ(isKeyWaiting(), 1);  // the test takes nothing out of the queue
  EXPECT_EQ(readKey(), 224);
  EXPECT_EQ(isKeyWaiting(), 1);
  EXPECT_EQ(readKey(), 81);
  EXPECT_EQ(isKeyWaiting(), 0);
  // Other descriptors: the queue of the old ones is forgotten.
  typeBytes(line.typingFd, kEsc + "[6~");
  EXPECT_EQ(readKey(), 224);
  KeyLine other = openKeyPipe();
  useConsoleDescriptors(other.consoleFd, 1);
  EXPECT_EQ(isKeyWaiting(), 0);
}

// ---- Input that ends or cannot be read ----

TEST_F(KeyInput, EndOfInputOrUnreadableInputGivesMinusOneAtOnce) {
  KeyLine ended = openKeyPipe();
  closeFd(&ended.typingFd);
  const int unreadable = open("/dev/null", O_WRONLY);
  struct Case {
    const char* name;
    int fd;
  };
  for (const Case& input : {Case{"closed pipe", ended.consoleFd}, Case{"write-only", unreadable}}) {
    SCOPED_TRACE(input.name);
    useConsoleDescriptors(input.fd, 1);
    auto start = Clock::now();
    EXPECT_EQ(readKey(), kNoInput);
    EXPECT_EQ(readKey(), kNoInput);
    EXPECT_EQ(isKeyWaiting(), 0);
    EXPECT_LT(millisSince(start), 1000);
  }
  close(unreadable);
}

}  // namespace
