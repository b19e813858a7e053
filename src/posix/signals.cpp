/*
 * Turns signals into something a poll loop can read: they are blocked, then collected from a
 * signalfd, one at a time or several in one read.
 */
#include "posix/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

// ---- Signals as a descriptor ----

int openSignalDescriptor(std::initializer_list<int> signals, sigset_t* previous) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  // Blocked, they wait in the descriptor instead of interrupting whatever runs.
  sigprocmask(SIG_BLOCK, &set, previous);
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// The descriptor does not block, so with nothing pending the read fails and gives 0, which is no
// signal's number.
int nextSignal(int signalFd) {
  signalfd_siginfo info{};
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

size_t pendingSignals(int signalFd, int* signals, size_t most) {
  signalfd_siginfo infos[8]{};
  const size_t room = most < 8 ? most : 8;
  const ssize_t got = read(signalFd, infos, room * sizeof infos[0]);
  // The kernel hands over whole records, so the division is exact.
  const size_t count = got > 0 ? static_cast<size_t>(got) / sizeof infos[0] : 0;
  for (size_t i = 0; i < count; ++i) signals[i] = static_cast<int>(infos[i].ssi_signo);
  return count;
}
