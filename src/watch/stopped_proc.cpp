// A process a tracer holds, as /proc tells it: one in a tracing stop (state t: the lab's gate or
// a debugger has it) with a descriptor on the table file. A lock that stands while such a
// process has the table open waits for a teacher or a debugger, not for a philosopher that has
// stopped for good.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watch/watch.h"

namespace {

// "/proc/PID/stat" begins "PID (NAME) STATE": the name may hold spaces and parentheses, the
// state follows the last of them.
bool inTracingStop(int pid) {
  char path[32];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* nameEnd = strrchr(text, ')');
  return nameEnd != nullptr && nameEnd[1] == ' ' && nameEnd[2] == 't';
}

// The file itself, wherever it was opened from: its device and inode through the descriptor
// links of /proc/PID/fd (of one's own processes; those of others are not readable).
bool hasFileOpen(int pid, const struct stat& file) {
  char folder[32];
  snprintf(folder, sizeof folder, "/proc/%d/fd", pid);
  DIR* descriptors = opendir(folder);
  if (descriptors == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    char link[sizeof folder + sizeof entry->d_name];
    snprintf(link, sizeof link, "%s/%s", folder, entry->d_name);
    struct stat target {};
    if (stat(link, &target) == 0 && target.st_dev == file.st_dev && target.st_ino == file.st_ino) {
      found = true;
      break;
    }
  }
  closedir(descriptors);
  return found;
}

bool heldByTracer(int pid, const struct stat& file) {
  return inTracingStop(pid) && hasFileOpen(pid, file);
}

}  // namespace

int tracedProcessWithFile(const char* path, int known) {
  struct stat file {};
  if (stat(path, &file) != 0) return 0;
  if (known > 0 && heldByTracer(known, file)) return known;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  int found = 0;
  while (dirent* entry = readdir(proc)) {
    const int pid = atoi(entry->d_name);  // 0 for the entries that are no process
    if (pid > 0 && pid != getpid() && heldByTracer(pid, file)) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}
