// A process held in a tracing stop with a file open, as the lab's gate or a debugger holds a
// philosopher at its table: a forked child that asks to be traced, opens the file and stops;
// the test is its tracer and never lets it go on.
//
//   TracedProcess held = stopWithFileOpen(table.tablePath);
//   ASSERT_GT(held.pid, 0);
//   ...                                 // /proc/<pid>/stat says t, /proc/<pid>/fd has the file
//   endTracedProcess(held);             // or leave the scope
#pragma once

#include <sys/types.h>

#include <string>

struct TracedProcess {
  pid_t pid = -1;  // -1: none (it could not be started, or has ended)

  TracedProcess() = default;
  TracedProcess(TracedProcess&& other) noexcept;
  TracedProcess& operator=(TracedProcess&&) = delete;
  TracedProcess(const TracedProcess&) = delete;
  ~TracedProcess();
};

// The child, once it stands in its stop with the file open; pid -1 when it never did.
TracedProcess stopWithFileOpen(const std::string& path);

// Kills and reaps it.
void endTracedProcess(TracedProcess& traced);
