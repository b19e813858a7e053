// The key decoder driven over whole byte strings, as the console drives it: the bytes all
// waiting at once (a late read), or arriving one at a time within the pause between them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_decoder.h"

using Codes = std::vector<int>;

inline const unsigned char* bytesFrom(const std::string& bytes, size_t at) {
  return reinterpret_cast<const unsigned char*>(bytes.data()) + at;
}

// The codes of bytes that are all there when the decoder looks; after the last byte the pause
// passes with no further byte.
inline Codes decodeWaiting(const std::string& bytes) {
  Codes codes;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t left = bytes.size() - at;
    DecodedKey key = decodeKey(bytesFrom(bytes, at), left, false);
    if (key.used == 0) key = decodeKey(bytesFrom(bytes, at), left, true);
    if (key.used == 0 || key.used > left) {
      ADD_FAILURE() << "used " << key.used << " of " << left << " bytes";
      break;
    }
    codes.insert(codes.end(), key.codes, key.codes + key.count);
    at += key.used;
  }
  return codes;
}

// The same bytes arriving one at a time, each within the pause after the one before: the
// decoder looks after every byte and must wait while the front may still grow into a key.
inline Codes decodeArriving(const std::string& bytes) {
  Codes codes;
  size_t at = 0;
  for (size_t arrived = 1; arrived <= bytes.size(); ++arrived) {
    for (;;) {
      const DecodedKey key = decodeKey(bytesFrom(bytes, at), arrived - at, false);
      if (key.used == 0) break;
      codes.insert(codes.end(), key.codes, key.codes + key.count);
      at += key.used;
    }
  }
  const Codes rest = decodeWaiting(bytes.substr(at));
  codes.insert(codes.end(), rest.begin(), rest.end());
  return codes;
}
