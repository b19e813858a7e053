// What a tracer needs of the processes it traces: the seccomp filter that stops them at the
// calls it wants to see, the kind of each stop, and what it can read of a stopped process (the
// call and its arguments, its memory, what its descriptors point at). Shared by the lab's gate
// and the stress run's lock tracer.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/ptrace.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The seccomp filters check this first: their call numbers are of this processor alone.
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the seccomp filters know the system calls of x86-64 and AArch64 only"
#endif

// ---- The filter ----

// When a call stops at the tracer; every other call runs at full speed.
enum CallTest {
  kEveryCall,         // always
  kDescriptorAbove2,  // its first argument is a descriptor above 2 (not the terminal's)
  kTimeoutMinusOne,   // its third argument is -1 (poll waiting without a timeout)
  kNullTimeout,       // its third argument is a null pointer (ppoll without a timeout)
};

struct TracedCall {
  int nr;         // the system call's number on this processor
  CallTest test;  // when it stops
};

// The filter program of the calls: a call of another processor's numbering runs untraced.
std::vector<sock_filter> seccompFilter(const TracedCall* calls, size_t count);

template <size_t kCalls>
std::vector<sock_filter> seccompFilter(const TracedCall (&calls)[kCalls]) {
  return seccompFilter(calls, kCalls);
}

// In the process to be traced: no new privileges, then the filter. nullptr when installed,
// else what could not be done ("set no_new_privs", "install the seccomp filter"). Allocates
// nothing, for a child between fork and exec.
const char* installSeccompFilter(std::vector<sock_filter>& filter);

// ---- Stops ----

// What the tracer asks to be told: the filter's stops, the calls' returns told apart from
// signals, an exec, and the end of every tracee with the tracer's own.
constexpr uint64_t kTraceOptions =
    PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP;

enum TraceStop {
  kNoStop,          // the status is no stop and no end (a continue)
  kTraceeEnded,     // exited or killed
  kSeccompStop,     // at a call the filter sends, before it runs
  kCallStop,        // at the end of a call it was resumed into (PTRACE_SYSCALL)
  kExecStop,        // it has executed a program
  kGroupStop,       // stopped by a signal (SIGSTOP and friends), for a seized tracee
  kOtherEventStop,  // another ptrace event
  kSignalStop,      // a signal is about to be delivered to it
};

// The kind of stop a wait status of a tracee reports.
TraceStop traceStopOf(int status);

// ---- Calls ----

// The raw call: <sys/ptrace.h> and <linux/ptrace.h> cannot both be included, and only the
// latter has the record of PTRACE_GET_SYSCALL_INFO.
long traceRequest(long request, pid_t pid, uint64_t addr, uint64_t data);

// The call a stopped process is at (or returns from); false when the kernel gives none.
bool syscallInfo(pid_t pid, ptrace_syscall_info* info);

// Up to count bytes of the process's memory; fewer where its mapping ends.
std::string readMemory(pid_t pid, uint64_t address, size_t count);

// Where a /proc link points ("" when it cannot be read).
std::string linkTarget(const std::string& link);

// "/proc/<pid>/<rest>".
std::string procPath(pid_t pid, const std::string& rest);

// The file a descriptor of the process is open on, as /proc names it ("" when unknown).
std::string descriptorTarget(pid_t pid, int fd);

// The descriptor's file position, -1 when /proc does not tell it.
int64_t descriptorPosition(pid_t pid, int fd);

// A descriptor for the process itself (pidfd_open), -1 where the kernel has none.
int openProcessDescriptor(pid_t pid);

// A copy in this process of a descriptor of the process (pidfd_getfd, which a tracer may do):
// the copy shares the file and its position. -1 when it cannot be had.
int copyDescriptorOf(int processFd, int fd);

// The position of a descriptor of this process (of a copy: the original's), -1 at an error.
int64_t ownDescriptorPosition(int fd);
