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

int nextSignal(int signalFd) {
  signalfd_siginfo info{};
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}
