// A stand-in for a philosopher in the lock log's order test: appends whole table lines to
// ../dat/Sema.txt as fast as it can, one write each. Appended, the file keeps every write in the
// order it took them, which the log has to give. Each line's number is this process's id times
// 10000 plus the count of its lines before, so that every write can be told apart.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "table/table_lines.h"

namespace {

constexpr int kLines = 2000;

}  // namespace

int main() {
  const int table = open("../dat/Sema.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (table < 3) return 1;  // the tracer stops writes above the window's descriptors only
  for (int written = 0; written < kLines; ++written) {
    char line[kLineBytes + 1];
    snprintf(line, sizeof line, "%59lld\r\n", static_cast<long long>(getpid()) * 10000 + written);
    if (write(table, line, kLineBytes) != kLineBytes) return 1;
  }
  return 0;
}
