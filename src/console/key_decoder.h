// The keys of a terminal as the PC's key codes: one key decoded from the front of the bytes read
// so far. A pure function, so the console decides only when to read and how long to wait.
#pragma once

#include <cstddef>

struct DecodedKey {
  size_t used;   // bytes of the key; 0 while the bytes are the incomplete start of a key
  int count;     // codes the key gives: 0 (a key that gives nothing), 1 or 2
  int codes[2];  // a character's code, or the two codes of an extended key
};

// Decodes the key at the front of bytes. With complete set no further byte of this key will
// come (the pause between the bytes of one key has passed, or the input has ended), so the
// front is decided now instead of waiting for more.
DecodedKey decodeKey(const unsigned char* bytes, size_t length, bool complete);
