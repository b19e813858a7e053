// The folder a fuzz target keeps its table file in.
#pragma once

#include <cstdlib>
#include <string>

// A new folder in SYMPOSIUM_FUZZ_DIR (scripts/fuzz removes that, whatever way the target
// ended), else in memory where there is /dev/shm, else in /tmp: a table file is written on every
// run, and on a disk with a journal that is many times slower. Empty when none can be made.
inline std::string makeScratchFolder() {
  const char* given = getenv("SYMPOSIUM_FUZZ_DIR");
  for (const char* base :
       {given, given == nullptr ? "/dev/shm" : nullptr, given == nullptr ? "/tmp" : nullptr}) {
    if (base == nullptr) continue;
    std::string pattern = std::string(base) + "/symposium-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) return pattern;
  }
  return "";
}
