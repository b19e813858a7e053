// The child does nothing between fork and its stop but what a forked copy of a threaded test
// may do: system calls, no allocation.
#include "support/traced_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

TracedProcess::TracedProcess(TracedProcess&& other) noexcept : pid(other.pid) {
  other.pid = -1;
}

TracedProcess::~TracedProcess() {
  endTracedProcess(*this);
}

TracedProcess stopWithFileOpen(const std::string& path) {
  TracedProcess traced;
  const char* file = path.c_str();
  const pid_t child = fork();
  if (child < 0) return traced;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || open(file, O_RDONLY) < 0) _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  traced.pid = child;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) endTracedProcess(traced);
  return traced;
}

void endTracedProcess(TracedProcess& traced) {
  if (traced.pid <= 0) return;
  kill(traced.pid, SIGKILL);
  waitpid(traced.pid, nullptr, 0);
  traced.pid = -1;
}
