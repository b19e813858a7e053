// What a tracer needs to see of a process stopped at a system call: the call and its
// arguments, its memory, and what its descriptors point at. Shared by the lab's gate and the
// stress run's lock tracer.
#pragma once

#include <linux/audit.h>
#include <linux/ptrace.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The seccomp filters check this first: their call numbers are of this processor alone.
#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "the seccomp filters know the system calls of x86-64 and AArch64 only"
#endif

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
