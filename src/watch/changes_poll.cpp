// Noticing changes of the table file by looking at it often (platforms without inotify).
//
// A stat every 20 ms is cheap and keeps the redraw well inside 50 ms of a change.
#include <poll.h>
#include <sys/stat.h>

#include <string>

#include "watch/watch.h"

namespace {

constexpr int kPollMillis = 20;

struct ChangeWatch {
  std::string path;  // the table file
  struct stat last;  // what stat said last time
  bool existed;      // whether the file was there last time
};

ChangeWatch changes;

bool fileDiffers() {
  struct stat now {};
  const bool exists = stat(changes.path.c_str(), &now) == 0;
  const bool differs = exists != changes.existed || now.st_size != changes.last.st_size ||
                       now.st_ino != changes.last.st_ino || now.st_mtime != changes.last.st_mtime ||
                       now.st_mtim.tv_nsec != changes.last.st_mtim.tv_nsec;
  changes.existed = exists;
  changes.last = now;
  return differs;
}

}  // namespace

void startWatchingChanges(const char* path) {
  changes.path = path;
  fileDiffers();
}

bool waitForChange(int timeoutMillis) {
  for (int waited = 0; waited < timeoutMillis; waited += kPollMillis) {
    poll(nullptr, 0, kPollMillis);
    if (fileDiffers()) return true;
  }
  return false;
}
