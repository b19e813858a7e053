// Noticing changes of the table file with inotify (Linux).
//
// The folder is watched, not the file: a file watch would miss the file's creation and go blind
// when a philosopher removes the table and creates a new one. A folder that does not exist yet
// is looked for again at every wait, so the watch can be started before the first dinner.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "watch/watch.h"

namespace {

struct ChangeWatch {
  int inotifyFd = -1;    // the inotify instance, -1 when there is none
  int folderWatch = -1;  // the watch on the table's folder, -1 while the folder is not watched
  std::string folder;    // the folder of the table file
  std::string name;      // the table file's name in it
};

ChangeWatch changes;

constexpr uint32_t kFolderEvents = IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Tries to watch the folder; true when a watch was added just now (the folder has appeared).
bool watchFolder() {
  if (changes.inotifyFd < 0 || changes.folderWatch >= 0) return false;
  changes.folderWatch = inotify_add_watch(changes.inotifyFd, changes.folder.c_str(), kFolderEvents);
  return changes.folderWatch >= 0;
}

// Reads every event waiting; true when one concerns the table file or the folder itself.
bool drainEvents() {
  alignas(inotify_event) char buffer[4096];
  bool relevant = false;
  for (;;) {
    ssize_t got = read(changes.inotifyFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;  // a signal came in: the events are still waiting
    if (got <= 0) return relevant;
    for (char* at = buffer; at < buffer + got;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        changes.folderWatch = -1;  // the folder went away: look for it again
        relevant = true;
      }
      if (event->len > 0 && changes.name == event->name) relevant = true;
      if (event->mask & IN_Q_OVERFLOW) relevant = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
}

}  // namespace

void startWatchingChanges(const char* path) {
  const std::string table = path;
  const size_t slash = table.rfind('/');
  changes.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : table.substr(0, slash);
  changes.name = slash == std::string::npos ? table : table.substr(slash + 1);
  changes.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watchFolder();
}

bool waitForChange(int timeoutMillis) {
  if (watchFolder()) return true;
  if (changes.inotifyFd < 0 || changes.folderWatch < 0) {
    poll(nullptr, 0, timeoutMillis);  // no way to be told: the caller reads again after the wait
    return true;
  }
  pollfd events{changes.inotifyFd, POLLIN, 0};
  if (poll(&events, 1, timeoutMillis) <= 0) return false;
  return drainEvents();
}
