// The key decoder: the bytes a terminal sends for a key, turned into the codes the PC keyboard
// gives for it. A character gives its code; an extended key gives 0 or 224 and its code.
//
// Sequences, each ESC[ form also as ESC O where the key has a letter:
//   ESC[A ESC[B ESC[C ESC[D   Up Down Right Left      ESC[H ESC[1~ ESC[7~   Home
//   ESC[F ESC[4~ ESC[8~       End                     ESC[2~ ESC[3~         Insert, Delete
//   ESC[5~ ESC[6~             Page Up, Page Down      ESC O P..S            F1..F4
//   ESC[11~..ESC[15~          F1..F5                  ESC[17~..ESC[21~      F6..F10
//   ESC[23~ ESC[24~           F11, F12                ESC[[A..ESC[[E        F1..F5 (Linux console)
//   ESC[Z, ESC Tab            Shift+Tab
// Modified keys give the codes of the PC's Shift, Ctrl or Alt column (Alt before Ctrl before
// Shift when several are held):
//   ESC[1;mA, ESC[n;m~, ESC O mP   m = 1 + Shift 1 + Alt 2 + Ctrl 4 (2 to 8)
//   ESC[n$ ESC[n^ ESC[n@           Shift, Ctrl, Ctrl+Shift
//   ESC[a..d, ESC O a..d           Shift+ and Ctrl+ Up Down Right Left
//   ESC before a whole sequence    the same key with Alt
// Everything else, decided so that no byte of one key is ever read as a key of its own:
//   - ESC alone, with no byte within the pause, is Esc (27). ESC followed by a byte that begins
//     no sequence is Esc, and that byte is the next key (Alt+x arrives as Esc and x).
//   - A sequence the table does not know (ESC[200~, ESC[<0;1;1M, ESC[25~, ...) is read to its
//     final byte and gives nothing; so does a sequence cut short by the pause or the end of the
//     input. A byte that cannot belong to a sequence ends it there and is the next key.
//   - A UTF-8 character gives its code point (a-umlaut 0xE4, the euro sign 0x20AC). A byte that
//     begins no valid character (Latin-1 text, a character cut short) gives its own value.
#include "console/key_decoder.h"

#include <cstdint>

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr int kShift = 1, kAlt = 2, kCtrl = 4;  // the modifier bits of xterm's parameter, less 1

struct PcCodes {
  int prefix;  // 0 or 224; -1 where the PC keyboard has no code for the combination
  int code;
};

constexpr PcCodes kNone = {-1, 0};

struct KeyRow {
  char letter;       // final byte of ESC[x and ESC O x, 0 for none
  int number;        // n of ESC[n~, 0 for none
  int otherNumber;   // a second n for the same key, 0 for none
  char linuxLetter;  // final byte of ESC[[x, 0 for none
  PcCodes codes[4];  // plain, Shift, Ctrl, Alt
};

// The key table: each sequence with the PC's codes for the key and its modified forms.
// clang-format off
const KeyRow kKeys[] = {
    //  sequences            plain      Shift      Ctrl        Alt
    {'A', 0,  0, 0,   {{224, 72}, {224, 72}, {224, 141}, {0, 152}}},  // Up
    {'B', 0,  0, 0,   {{224, 80}, {224, 80}, {224, 145}, {0, 160}}},  // Down
    {'C', 0,  0, 0,   {{224, 77}, {224, 77}, {224, 116}, {0, 157}}},  // Right
    {'D', 0,  0, 0,   {{224, 75}, {224, 75}, {224, 115}, {0, 155}}},  // Left
    {'H', 1,  7, 0,   {{224, 71}, {224, 71}, {224, 119}, {0, 151}}},  // Home
    {'F', 4,  8, 0,   {{224, 79}, {224, 79}, {224, 117}, {0, 159}}},  // End
    {0,   2,  0, 0,   {{224, 82}, {224, 82}, {224, 146}, {0, 162}}},  // Insert
    {0,   3,  0, 0,   {{224, 83}, {224, 83}, {224, 147}, {0, 163}}},  // Delete
    {0,   5,  0, 0,   {{224, 73}, {224, 73}, {224, 132}, {0, 153}}},  // Page Up
    {0,   6,  0, 0,   {{224, 81}, {224, 81}, {224, 118}, {0, 161}}},  // Page Down
    {'P', 11, 0, 'A', {{0, 59},   {0, 84},   {0, 94},    {0, 104}}},  // F1
    {'Q', 12, 0, 'B', {{0, 60},   {0, 85},   {0, 95},    {0, 105}}},  // F2
    {'R', 13, 0, 'C', {{0, 61},   {0, 86},   {0, 96},    {0, 106}}},  // F3
    {'S', 14, 0, 'D', {{0, 62},   {0, 87},   {0, 97},    {0, 107}}},  // F4
    {0,   15, 0, 'E', {{0, 63},   {0, 88},   {0, 98},    {0, 108}}},  // F5
    {0,   17, 0, 0,   {{0, 64},   {0, 89},   {0, 99},    {0, 109}}},  // F6
    {0,   18, 0, 0,   {{0, 65},   {0, 90},   {0, 100},   {0, 110}}},  // F7
    {0,   19, 0, 0,   {{0, 66},   {0, 91},   {0, 101},   {0, 111}}},  // F8
    {0,   20, 0, 0,   {{0, 67},   {0, 92},   {0, 102},   {0, 112}}},  // F9
    {0,   21, 0, 0,   {{0, 68},   {0, 93},   {0, 103},   {0, 113}}},  // F10
    {0,   23, 0, 0,   {{224, 133}, {224, 135}, {224, 137}, {224, 139}}},  // F11
    {0,   24, 0, 0,   {{224, 134}, {224, 136}, {224, 138}, {224, 140}}},  // F12
    {'Z', 0,  0, 0,   {{0, 15},   kNone,     kNone,      kNone}},     // Shift+Tab (Shift is in it)
};
// clang-format on

// The row of a sequence's letter, number or Linux console letter (each 0 when not given).
const KeyRow* findKey(unsigned char letter, int number, unsigned char linuxLetter) {
  for (const KeyRow& key : kKeys) {
    if ((letter != 0 && key.letter == letter) ||
        (linuxLetter != 0 && key.linuxLetter == linuxLetter) ||
        (number != 0 && (key.number == number || key.otherNumber == number))) {
      return &key;
    }
  }
  return nullptr;
}

// xterm's modifier parameter 1 to 8 as modifier bits; -1 for any other value (no PC code).
int modifierBits(int parameter) {
  return parameter >= 1 && parameter <= 8 ? parameter - 1 : -1;
}

PcCodes codesOf(const KeyRow* key, int modifiers) {
  if (key == nullptr || modifiers < 0) return kNone;
  if (modifiers & kAlt) return key->codes[3];
  if (modifiers & kCtrl) return key->codes[2];
  if (modifiers & kShift) return key->codes[1];
  return key->codes[0];
}

// ---- Escape sequences ----

enum Scan { kWhole, kIncomplete, kNoSequence };

struct Sequence {
  Scan scan;
  size_t length;      // bytes after ESC
  const KeyRow* key;  // nullptr for a sequence no key of the table uses
  int modifiers;      // modifier bits, -1 for a combination without PC codes
};

bool isFinalByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// The key a whole sequence names, from its form (the byte after ESC), its numeric parameters
// and its final byte.
Sequence namedKey(unsigned char form, const int* parameters, int count, unsigned char final,
                  size_t length) {
  Sequence named = {kWhole, length, nullptr, 0};
  const int last = count > 0 ? parameters[count - 1] : 1;
  if (final == '~' && form == '[' && count >= 1) {
    named.key = findKey(0, parameters[0], 0);
    named.modifiers = count == 2 ? modifierBits(parameters[1]) : 0;
  } else if ((final == '$' || final == '^' || final == '@') && form == '[' && count == 1) {
    named.key = findKey(0, parameters[0], 0);
    named.modifiers = final == '$' ? kShift : final == '^' ? kCtrl : kCtrl | kShift;
  } else if (final >= 'a' && final <= 'd' && count == 0) {
    named.key = findKey(static_cast<unsigned char>(final - 'a' + 'A'), 0, 0);
    named.modifiers = form == '[' ? kShift : kCtrl;
  } else if (final != 'Z' || (form == '[' && count == 0)) {
    named.key = findKey(final, 0, 0);
    named.modifiers = modifierBits(last);
  }
  return named;
}

// ESC [ or ESC O, then parameter bytes, intermediate bytes and a final byte ('$' ends rxvt's
// Shift forms). bytes points after ESC; length counts from there.
Sequence scanParameters(const unsigned char* bytes, size_t length) {
  int parameters[2] = {0, 0};
  int count = 0;
  bool known = true;  // only digits and at most one ';' make the parameters of a key
  size_t at = 1;
  for (; at < length && bytes[at] >= 0x20 && bytes[at] <= 0x3F; ++at) {
    const unsigned char byte = bytes[at];
    if (byte == '$') break;
    if (count == 0) count = 1;
    if (byte == ';' && count < 2) {
      ++count;
    } else if (byte >= '0' && byte <= '9') {
      int& value = parameters[count - 1];
      value = value < 1000 ? value * 10 + (byte - '0') : 9999;  // no key has a larger number
    } else {
      known = false;  // a private marker, an intermediate byte, a third parameter
    }
  }
  if (at == length) return {kIncomplete, 0, nullptr, 0};
  const unsigned char final = bytes[at];
  if (!isFinalByte(final) && final != '$') return {kWhole, at, nullptr, 0};  // cut short there
  if (!known) return {kWhole, at + 1, nullptr, 0};
  return namedKey(bytes[0], parameters, count, final, at + 1);
}

// A sequence at bytes, the bytes after an ESC.
Sequence scanSequence(const unsigned char* bytes, size_t length) {
  if (length == 0) return {kIncomplete, 0, nullptr, 0};
  if (bytes[0] == '\t') return {kWhole, 1, findKey('Z', 0, 0), 0};  // the Linux console's Shift+Tab
  if (bytes[0] != '[' && bytes[0] != 'O') return {kNoSequence, 0, nullptr, 0};
  if (length == 1) return {kIncomplete, 0, nullptr, 0};
  if (bytes[0] == '[' && bytes[1] == '[') {  // the Linux console's F1..F5, ESC[[A..E
    if (length == 2) return {kIncomplete, 0, nullptr, 0};
    if (!isFinalByte(bytes[2])) return {kWhole, 2, nullptr, 0};
    return {kWhole, 3, findKey(0, 0, bytes[2]), 0};
  }
  return scanParameters(bytes, length);
}

// ---- Characters ----

int utf8LengthOf(unsigned char first) {
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;  // ASCII, a continuation byte, or never the start of a valid character
}

DecodedKey oneCode(size_t used, int code) {
  return {used, 1, {code, 0}};
}

DecodedKey decodeCharacter(const unsigned char* bytes, size_t length, bool complete) {
  const DecodedKey ownValue = oneCode(1, bytes[0]);
  const size_t needed = static_cast<size_t>(utf8LengthOf(bytes[0]));
  if (needed == 0) return ownValue;
  int32_t point = bytes[0] & (0x7F >> needed);
  for (size_t at = 1; at < needed; ++at) {
    if (at == length) return complete ? ownValue : DecodedKey{0, 0, {0, 0}};
    if ((bytes[at] & 0xC0) != 0x80) return ownValue;  // cut short by a byte of another key
    point = (point << 6) | (bytes[at] & 0x3F);
  }
  static const int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // below: an overlong form
  const bool valid =
      point >= kSmallest[needed] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
  return valid ? oneCode(needed, point) : ownValue;
}

// ---- Keys ----

DecodedKey fromSequence(const Sequence& sequence, size_t escapes, int addedModifiers) {
  const int modifiers = sequence.modifiers < 0 ? -1 : sequence.modifiers | addedModifiers;
  const PcCodes codes = codesOf(sequence.key, modifiers);
  const size_t used = escapes + sequence.length;
  if (codes.prefix < 0) return {used, 0, {0, 0}};
  return {used, 2, {codes.prefix, codes.code}};
}

}  // namespace

DecodedKey decodeKey(const unsigned char* bytes, size_t length, bool complete) {
  const DecodedKey incomplete = {0, 0, {0, 0}};
  const DecodedKey esc = oneCode(1, 27);
  if (length == 0) return incomplete;
  if (bytes[0] != kEsc) return decodeCharacter(bytes, length, complete);
  if (length == 1) return complete ? esc : incomplete;
  Sequence sequence = scanSequence(bytes + 1, length - 1);
  size_t escapes = 1;
  if (sequence.scan == kNoSequence && length > 1 && bytes[1] == kEsc) {  // Alt and a sequence
    sequence = scanSequence(bytes + 2, length - 2);
    escapes = 2;
    if (length == 2 && complete) return esc;
  }
  if (sequence.scan == kNoSequence) return esc;  // the next byte is a key of its own
  if (sequence.scan == kIncomplete) return complete ? DecodedKey{length, 0, {0, 0}} : incomplete;
  return fromSequence(sequence, escapes, escapes == 2 ? kAlt : 0);
}
