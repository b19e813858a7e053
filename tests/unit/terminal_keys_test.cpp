// The key strings of real terminals, as the terminal descriptions installed on this machine list
// them (infocmp), through the key decoder. The codes expected come from the PC keyboard's own
// numbering below, not from the decoder's table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "decode_keys.h"

namespace {

// ---- The PC's key codes ----

// The codes of one key on the PC: alone, with Shift, with Ctrl, with Alt.
struct PcKey {
  Codes plain, shift, ctrl, alt;
};

PcKey cursorKey(int plain, int ctrl, int alt) {
  return {{224, plain}, {224, plain}, {224, ctrl}, {0, alt}};
}

// F1..F10 count up from 59 (Shift 84, Ctrl 94, Alt 104); F11 and F12 are 133 and 134, their
// Shift, Ctrl and Alt forms two apart each.
PcKey functionKey(int number) {
  if (number <= 10) {
    return {{0, 58 + number}, {0, 83 + number}, {0, 93 + number}, {0, 103 + number}};
  }
  const int code = 133 + number - 11;
  return {{224, code}, {224, code + 2}, {224, code + 4}, {224, code + 6}};
}

// The terminal descriptions' names for the cursor block, plain and shifted.
const std::map<std::string, PcKey> kCursorKeys = {
    {"UP", cursorKey(72, 141, 152)},
    {"DN", cursorKey(80, 145, 160)},
    {"RIT", cursorKey(77, 116, 157)},
    {"LFT", cursorKey(75, 115, 155)},
    {"HOM", cursorKey(71, 119, 151)},
    {"END", cursorKey(79, 117, 159)},
    {"IC", cursorKey(82, 146, 162)},
    {"DC", cursorKey(83, 147, 163)},
    {"PRV", cursorKey(73, 132, 153)},
    {"NXT", cursorKey(81, 118, 161)},
    // The VT220 keypad's Find and Select sit where the PC has Home and End.
    {"FND", cursorKey(71, 119, 151)},
    {"SLT", cursorKey(79, 117, 159)},
};
const std::map<std::string, std::string> kPlainCursorNames = {
    {"kcuu1", "UP"},  {"kcud1", "DN"}, {"kcuf1", "RIT"}, {"kcub1", "LFT"},
    {"khome", "HOM"}, {"kend", "END"}, {"kich1", "IC"},  {"kdch1", "DC"},
    {"kpp", "PRV"},   {"knp", "NXT"},  {"kfnd", "FND"},  {"kslt", "SLT"},
};

// The PC's column for an xterm modifier parameter (1 + Shift 1 + Alt 2 + Ctrl 4): Alt before
// Ctrl before Shift, as the PC keyboard gives them when several are held.
Codes withModifier(const PcKey& key, int modifier) {
  const int bits = modifier - 1;
  if (bits & 2) return key.alt;
  if (bits & 4) return key.ctrl;
  if (bits & 1) return key.shift;
  return key.plain;
}

// Every code pair of a function key, for the function keys beyond F12 whose meaning each
// terminal family numbers its own way.
std::set<Codes> anyFunctionKey() {
  std::set<Codes> all;
  for (int number = 1; number <= 12; ++number) {
    const PcKey key = functionKey(number);
    all.insert({key.plain, key.shift, key.ctrl, key.alt});
  }
  return all;
}

// What a capability's string may give besides nothing. kf13 and up follow xterm's numbering
// (twelve each with Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift) where the string has xterm's
// modifier form; other terminals count their F13 and up their own way.
std::set<Codes> expectedFor(const std::string& name, const std::string& bytes) {
  if (bytes.size() == 1) return {{static_cast<unsigned char>(bytes[0])}};
  if (name == "kcbt" || name == "kcbt2") return {{0, 15}};  // Shift+Tab
  if (name == "kind") return {kCursorKeys.at("DN").shift};
  if (name == "kri") return {kCursorKeys.at("UP").shift};
  if (name == "kel") return {kCursorKeys.at("END").ctrl};  // rxvt's Ctrl+End
  if (kPlainCursorNames.count(name)) return {kCursorKeys.at(kPlainCursorNames.at(name)).plain};
  for (const auto& key : kCursorKeys) {
    const std::string base = "k" + key.first;
    if (name == base) return {key.second.shift};
    if (name.size() == base.size() + 1 && name.compare(0, base.size(), base) == 0 &&
        name.back() >= '2' && name.back() <= '8') {
      return {withModifier(key.second, name.back() - '0')};
    }
  }
  if (name.compare(0, 2, "kf") == 0 && name.size() > 2 &&
      isdigit(static_cast<unsigned char>(name[2]))) {
    const int number = std::stoi(name.substr(2));
    if (number >= 1 && number <= 12) return {functionKey(number).plain};
    const bool xtermForm =
        bytes.find(';') != std::string::npos ||
        (bytes.size() == 4 && bytes[1] == 'O' && isdigit(static_cast<unsigned char>(bytes[2])));
    if (!xtermForm) return anyFunctionKey();
    static const int kModifiers[] = {2, 5, 6, 3, 4};  // Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift
    const int group = (number - 13) / 12;
    if (group < 5) return {withModifier(functionKey((number - 13) % 12 + 1), kModifiers[group])};
  }
  return {};  // the keypad in its application mode, Help, Do, ...: nothing
}

// ---- The terminal descriptions ----

// The terminal windows and consoles a philosopher may run in. Consoles of other systems whose
// key strings clash with these (cons25, mach, sun, vt52) are left out.
const char* const kTerminals[] = {
    "xterm",
    "xterm-256color",
    "xterm-vt220",
    "xterm-xfree86",
    "screen",
    "screen-256color",
    "tmux",
    "tmux-256color",
    "rxvt",
    "rxvt-unicode",
    "rxvt-unicode-256color",
    "Eterm",
    "linux",
    "vt100",
    "vt220",
    "cygwin",
    "hurd",
    "putty",
    "konsole",
    "gnome",
    "st-256color",
    "alacritty",
    "foot",
    "xterm-kitty",
};

// A terminal description's string as bytes: \E, ^X, \^, \\, \, and octal escapes.
std::string unescape(const std::string& text) {
  std::string bytes;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '^' && at + 1 < text.size()) {
      const char next = text[++at];
      bytes += next == '?' ? '\x7f' : static_cast<char>(next & 0x1F);
    } else if (c == '\\' && at + 1 < text.size()) {
      const char next = text[++at];
      if (next == 'E' || next == 'e') {
        bytes += '\x1b';
      } else if (next >= '0' && next <= '7') {
        int value = 0;
        for (int digits = 0; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7';
             ++digits) {
          value = value * 8 + (text[at++] - '0');
        }
        --at;
        bytes += static_cast<char>(value == 0 ? 0x80 : value);
      } else {
        bytes += next;  // \^ \\ \, \:
      }
    } else {
      bytes += c;
    }
  }
  return bytes;
}

struct KeyString {
  std::string terminal;
  std::string name;
  std::string bytes;
};

// The key capabilities ("k..." strings) of one terminal description; none when it is missing.
std::vector<KeyString> keyStringsOf(const std::string& terminal) {
  std::vector<KeyString> keys;
  FILE* listing = popen(("infocmp -1 -x " + terminal + " 2>/dev/null").c_str(), "r");
  if (listing == nullptr) return keys;
  char line[512];
  while (fgets(line, sizeof line, listing) != nullptr) {
    std::string entry(line);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == ',')) entry.pop_back();
    const size_t start = entry.find_first_not_of(" \t");
    const size_t equals = entry.find('=');
    if (start == std::string::npos || equals == std::string::npos || entry[start] != 'k') continue;
    const std::string name = entry.substr(start, equals - start);
    if (name == "kmous") continue;  // the start of a mouse report, not a key
    keys.push_back({terminal, name, unescape(entry.substr(equals + 1))});
  }
  pclose(listing);
  return keys;
}

std::string shown(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) text += c == 0x1b ? std::string("\\E") : std::string(1, c);
  return text;
}

TEST(TerminalKeys, EveryListedKeyStringIsOneKeyWithItsPcCodesOrNothing) {
  std::vector<KeyString> keys;
  for (const char* terminal : kTerminals) {
    const std::vector<KeyString> listed = keyStringsOf(terminal);
    keys.insert(keys.end(), listed.begin(), listed.end());
  }
  if (keys.empty()) GTEST_SKIP() << "no terminal descriptions (infocmp, from ncurses-bin)";
  // The same bytes may name different keys in different terminals (rxvt's Ctrl+Shift+Up is
  // xterm's Up in its cursor mode): the decoder can give any one of them.
  std::map<std::string, std::set<Codes>> accepted;
  for (const KeyString& key : keys) {
    const std::set<Codes> expected = expectedFor(key.name, key.bytes);
    accepted[key.bytes].insert(expected.begin(), expected.end());
    accepted[key.bytes].insert(Codes{});
  }
  for (const KeyString& key : keys) {
    SCOPED_TRACE(key.terminal + " " + key.name + "=" + shown(key.bytes));
    const size_t length = key.bytes.size();
    const DecodedKey atOnce = decodeKey(bytesFrom(key.bytes, 0), length, false);
    EXPECT_EQ(atOnce.used, length) << "one key, known without waiting for more bytes";
    const Codes codes = decodeWaiting(key.bytes);
    EXPECT_TRUE(accepted[key.bytes].count(codes)) << "gives " << testing::PrintToString(codes);
    Codes thenX = codes;
    thenX.push_back('x');
    EXPECT_EQ(decodeWaiting(key.bytes + "x"), thenX) << "the key typed after it is lost";
    EXPECT_EQ(decodeArriving(key.bytes), codes) << "read as it arrives";
  }
}

}  // namespace
