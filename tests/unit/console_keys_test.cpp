// The keys: the decoder as a pure function over bytes, then the console's reading around it
// through a pipe and a pseudo-terminal (the pause that tells Esc from a sequence, keys read
// late, the end of the input).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/key_decoder.h"
#include "decode_keys.h"
#include "support/console_fixture.h"

namespace {

using KeyReading = ConsoleTest;
using KeyTest = ConsoleTest;
using KeyInput = ConsoleTest;

using Clock = std::chrono::steady_clock;

const std::string kEsc = "\x1b";
const std::string kLongParameters = std::string(200, '7') + ";" + std::string(50, '1');

struct KeyCase {
  const char* name;
  std::string bytes;
  Codes codes;  // in order
};

// Every case is a whole key (or whole keys): the byte typed next is never part of it.
// clang-format off
const KeyCase kKeyCases[] = {
    // characters
    {"letters", "aQq", {'a', 81, 113}},
    {"Enter, Tab, Backspace", "\r\t\x7f", {13, 9, 127}},
    {"Ctrl+C, Ctrl+S, Ctrl+Q", "\x03\x13\x11", {3, 19, 17}},
    // the cursor block and the function keys, in each form terminals send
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
    {"F1..F4 ESC O", kEsc + "OP" + kEsc + "OQ" + kEsc + "OR" + kEsc + "OS",
     {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F1..F4 ESC[1x~", kEsc + "[11~" + kEsc + "[12~" + kEsc + "[13~" + kEsc + "[14~",
     {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F5..F10",
     kEsc + "[15~" + kEsc + "[17~" + kEsc + "[18~" + kEsc + "[19~" + kEsc + "[20~" + kEsc + "[21~",
     {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
    {"F11 F12", kEsc + "[23~" + kEsc + "[24~", {224, 133, 224, 134}},
    {"F1 and F5 of the Linux console", kEsc + "[[A" + kEsc + "[[E", {0, 59, 0, 63}},
    {"Shift+Tab, also as the Linux console sends it", kEsc + "[Z" + kEsc + "\t", {0, 15, 0, 15}},
    // xterm's modifier parameter: the PC's Shift, Ctrl or Alt column, Alt first, then Ctrl
    {"Shift+F1 Ctrl+F1 Alt+F1", kEsc + "[1;2P" + kEsc + "[1;5P" + kEsc + "[1;3P",
     {0, 84, 0, 94, 0, 104}},
    {"Ctrl+F1 of old xterms", kEsc + "O5P", {0, 94}},
    {"Alt+F4 Alt+F5 Alt+F10", kEsc + "[1;3S" + kEsc + "[15;3~" + kEsc + "[21;3~",
     {0, 107, 0, 108, 0, 113}},
    {"Page Down with Shift, Alt, Ctrl",
     kEsc + "[6;2~" + kEsc + "[6;3~" + kEsc + "[6;5~", {224, 81, 0, 161, 224, 118}},
    {"Page Down with Shift+Alt, Ctrl+Shift, Ctrl+Alt",
     kEsc + "[6;4~" + kEsc + "[6;6~" + kEsc + "[6;7~", {0, 161, 224, 118, 0, 161}},
    {"Ctrl+Up, Alt+Up, Alt+F12", kEsc + "[1;5A" + kEsc + "[1;3A" + kEsc + "[24;3~",
     {224, 141, 0, 152, 224, 140}},
    {"no modifier; Meta and unknown modifiers have no PC codes",
     kEsc + "[1;9A" + kEsc + "[6;1~" + kEsc + "[1;99999999999999999999B", {224, 81}},
    // rxvt's forms
    {"rxvt Shift+Delete, Shift+Page Down", kEsc + "[3$" + kEsc + "[6$", {224, 83, 224, 81}},
    {"rxvt Ctrl+Page Up, Ctrl+Shift+Insert", kEsc + "[5^" + kEsc + "[2@", {224, 132, 224, 146}},
    {"rxvt Ctrl+F1, Shift+F11", kEsc + "[11^" + kEsc + "[23$", {0, 94, 224, 135}},
    {"rxvt Shift+Up, Ctrl+Left", kEsc + "[a" + kEsc + "Od", {224, 72, 224, 115}},
    // ESC before a whole sequence: the Alt form of the key
    {"Alt+Up, Alt+Page Down, Alt+F10", kEsc + kEsc + "[A" + kEsc + kEsc + "[6~" + kEsc + kEsc + "[21~",
     {0, 152, 0, 161, 0, 113}},
    {"Alt+F1, Ctrl+Alt+Up", kEsc + kEsc + "OP" + kEsc + kEsc + "[1;5A", {0, 104, 0, 152}},
    // ESC before anything else is Esc, and the rest are keys of their own
    {"Esc alone", kEsc, {27}},
    {"Esc Esc", kEsc + kEsc, {27, 27}},
    {"Alt+x: Esc and x", kEsc + "x", {27, 'x'}},
    {"Alt+Enter, Alt+a-umlaut", kEsc + "\r" + kEsc + "\xc3\xa4", {27, 13, 27, 0xE4}},
    {"Esc Esc x", kEsc + kEsc + "x", {27, 27, 'x'}},
    // sequences no key of the table uses: read whole, never Esc, never letters
    {"paste start, mouse report, F13", kEsc + "[200~" + kEsc + "[<0;12;5M" + kEsc + "[25~", {}},
    {"unknown numbers and forms", kEsc + "[99~" + kEsc + "[~" + kEsc + "[1;2;3A" + kEsc + "Ox",
     {}},
    {"a long unknown sequence", kEsc + "[" + kLongParameters + "~", {}},
    {"unknown, then a key", kEsc + "[200~x", {'x'}},
    {"a control byte ends a sequence and is a key", kEsc + "[1\x03" + kEsc + "[[\r", {3, 13}},
    // UTF-8: one key, one code (the code point); bytes of no valid character give their value
    {"UTF-8 characters", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", {0xE4, 0x20AC, 0x1F600}},
    {"Latin-1 a-umlaut, then b", "\xe4" "b", {0xE4, 'b'}},
    {"bytes that begin no character", "\xff\xc0\xaf", {0xFF, 0xC0, 0xAF}},
    {"a surrogate", "\xed\xa0\x80", {0xED, 0xA0, 0x80}},
    {"a character cut short", "\xe2\x82", {0xE2, 0x82}},
};

// The start of a sequence that the pause (or the end of the input) cuts short gives nothing.
const KeyCase kCutShortCases[] = {
    {"ESC [", kEsc + "[", {}},
    {"ESC O", kEsc + "O", {}},
    {"ESC [ 1 ;", kEsc + "[1;", {}},
    {"ESC ESC [", kEsc + kEsc + "[", {}},
};
// clang-format on

TEST(KeyDecoder, TableOfKeys) {
  for (const KeyCase& key : kKeyCases) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(decodeWaiting(key.bytes), key.codes);
    EXPECT_EQ(decodeArriving(key.bytes), key.codes);
    Codes thenX = key.codes;
    thenX.push_back('x');
    EXPECT_EQ(decodeWaiting(key.bytes + "x"), thenX) << "the next key is taken into the sequence";
  }
  for (const KeyCase& key : kCutShortCases) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(decodeWaiting(key.bytes), key.codes);
  }
}

// ---- Through the console ----

// Types the bytes into a pipe and closes it: the codes up to the end of input, where every read
// gives Esc.
Codes codesThroughPipe(const std::string& bytes) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, bytes);
  closeFd(&line.typingFd);
  Codes codes;
  while (isKeyWaiting() && codes.size() < 64) codes.push_back(readKey());
  EXPECT_EQ(readKey(), kKeyEsc);
  closeKeyLine(&line);
  useConsoleDescriptors(0, 1);
  return codes;
}

// Types the bytes into a pseudo-terminal followed by F12, which ends whatever came before it
// at once, and reads as many codes as are expected with F12's.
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

TEST_F(KeyReading, KeysThroughAPipeAndAPseudoTerminal) {
  // clang-format off
  const KeyCase cases[] = {
      {"arrows and Alt+Page Down", kEsc + "[A" + kEsc + "OB" + kEsc + "[6;3~", {224, 72, 224, 80, 0, 161}},
      {"Alt+x, then rxvt's Shift+Delete and a key", kEsc + "x" + kEsc + "[3$q", {27, 'x', 224, 83, 'q'}},
      {"an unknown sequence, then UTF-8", kEsc + "[200~\xc3\xa4", {0xE4}},
      {"a long unknown sequence, then a key", kEsc + "[" + kLongParameters + "~z", {'z'}},
  };
  // clang-format on
  for (const KeyCase& key : cases) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(codesThroughPipe(key.bytes), key.codes);
    EXPECT_EQ(codesThroughTerminal(key.bytes, key.codes.size()), key.codes);
  }
}

// ---- Timing: the pause that tells Esc from the start of a sequence ----

TEST_F(KeyReading, LoneEscOnATerminalIsEscOnceThePauseHasPassed) {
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

// A user typing Esc, [ and A by hand, slower than a terminal sends the bytes of Up: more than
// the pause apart, they are three keys of their own.
TEST_F(KeyReading, BytesTypedFurtherApartThanThePauseAreKeysOfTheirOwn) {
  KeyLine line = openKeyTerminal();
  useConsoleDescriptors(line.consoleFd, 1);
  std::thread typist([&line] {
    for (const char* byte : {"\x1b", "[", "A"}) {
      typeBytes(line.typingFd, byte);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    closeFd(&line.typingFd);  // then the end of the input: a read gives Esc at once
  });
  Codes codes;
  for (int i = 0; i < 3; ++i) codes.push_back(readKey());
  typist.join();
  EXPECT_EQ(codes, (Codes{kKeyEsc, '[', 'A'}));
}

TEST_F(KeyReading, KeyTestReportsLoneEscWithoutFurtherBytes) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc);
  auto start = Clock::now();
  while (!isKeyWaiting() && millisSince(start) < 3000) {
  }
  EXPECT_GE(millisSince(start), 45);
  EXPECT_EQ(readKey(), kKeyEsc);
}

TEST_F(KeyReading, SequenceSplitOverTwoWritesIsOneKey) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc + "[");
  EXPECT_EQ(isKeyWaiting(), 0);  // ESC [ taken in, the key not complete yet
  typeBytes(line.typingFd, "A");
  EXPECT_EQ(readKey(), 224);
  EXPECT_EQ(readKey(), 72);
}

// A philosopher busy waiting for its forks reads no keys: Esc and the key after it, typed long
// apart, are both waiting when it looks again. Esc is still Esc.
TEST_F(KeyReading, EscTypedLongBeforeTheNextKeyIsEscWhenReadLate) {
  for (const char* later : {"x", "\r", "q"}) {
    SCOPED_TRACE(static_cast<int>(later[0]));
    KeyLine line = openKeyPipe();
    useConsoleDescriptors(line.consoleFd, 1);
    typeBytes(line.typingFd, kEsc);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    typeBytes(line.typingFd, later);
    EXPECT_EQ(waitTimed(3), 0);  // the timed phase ends on the Esc, not on Enter
    EXPECT_EQ(readKey(), later[0]);
  }
}

// ---- The key test ----

TEST_F(KeyTest, BytesThatMakeNoKeyAreNotAWaitingKey) {
  KeyLine line = openKeyPipe();
  useConsoleDescriptors(line.consoleFd, 1);
  typeBytes(line.typingFd, kEsc + "[200~" + kEsc + "[<0;1;1M" + kEsc + "[1;9A");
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
  // Other descriptors: the keys of the old ones are forgotten.
  typeBytes(line.typingFd, kEsc + "[6~x");
  EXPECT_EQ(readKey(), 224);
  KeyLine other = openKeyPipe();
  useConsoleDescriptors(other.consoleFd, 1);
  EXPECT_EQ(isKeyWaiting(), 0);
}

// ---- Input that ends or cannot be read ----

// A read gives Esc at once, for ever; the key test finds no key, so a timed wait runs its time.
TEST_F(KeyInput, EndOfInputOrUnreadableInputIsEscAtOnce) {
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
    EXPECT_EQ(readKey(), kKeyEsc);
    EXPECT_EQ(readKey(), kKeyEsc);
    EXPECT_EQ(isKeyWaiting(), 0);
    EXPECT_LT(millisSince(start), 1000);
  }
  close(unreadable);
}

}  // namespace
