/*
 * Builds the seccomp program that picks which system calls stop at the tracer, sorts the wait
 * statuses that follow, and reads a stopped process through ptrace, process_vm_readv, /proc and
 * pidfds. seccompFilter strings together one block per traced call, with testCode supplying the
 * part that looks at the arguments. The program is built first and handed to installSeccompFilter
 * in the process to be traced. The readers report failure by an empty string, -1 or false.
 */
#include "posix/ptrace.h"

#include <limits.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// ---- The filter ----

namespace {

// Offsets into seccomp_data; arguments are 64 bits, their low half first on these processors.
constexpr uint32_t kNrOffset = offsetof(seccomp_data, nr);
constexpr uint32_t kArchOffset = offsetof(seccomp_data, arch);

uint32_t argLow(int index) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}

uint32_t argHigh(int index) {
  return argLow(index) + 4;
}

// The instructions after a call's number matched: return "trace" or "allow".
std::vector<sock_filter> testCode(CallTest test) {
  // SECCOMP_RET_TRACE needs a tracer that set PTRACE_O_TRACESECCOMP; with none attached the kernel
  // fails the call with ENOSYS.
  const sock_filter trace = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  switch (test) {
    case kEveryCall:
      return {trace};
    // Jump offsets count the instructions skipped: a match goes on to trace, a miss skips one and
    // lands on allow.
    case kDescriptorAbove2:
      return {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(0)),
              BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1), trace, allow};
    case kTimeoutMinusOne:
      return {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(2)),
              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0xffffffffu, 0, 1), trace, allow};
    // A pointer is null only if both halves are 0: 0x100000000 has a low half of 0 too. A nonzero
    // low half skips three instructions to allow, a nonzero high half skips one.
    case kNullTimeout:
      return {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argLow(2)),
              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),
              BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argHigh(2)),
              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
              trace,
              allow};
  }
  return {allow};
}

}  // namespace

std::vector<sock_filter> seccompFilter(const TracedCall* calls, size_t count) {
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArchOffset),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  for (size_t i = 0; i < count; ++i) {
    const std::vector<sock_filter> body = testCode(calls[i].test);
    // The number is loaded anew for each block, since a body's argument load overwrites the
    // accumulator. A miss skips the whole body, 4 instructions for kDescriptorAbove2. Each body
    // ends in a return, so the first row for a number decides.
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNrOffset));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i].nr), 0,
                            static_cast<uint8_t>(body.size())));
    code.insert(code.end(), body.begin(), body.end());
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return code;
}

const char* installSeccompFilter(std::vector<sock_filter>& filter) {
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Without no_new_privs the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN, so
  // this comes first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "set no_new_privs";
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    return "install the seccomp filter";
  return nullptr;
}

// ---- Stops ----

TraceStop traceStopOf(int status) {
  if (WIFEXITED(status) || WIFSIGNALED(status)) return kTraceeEnded;
  if (!WIFSTOPPED(status)) return kNoStop;
  const int event = status >> 16;
  // The event sits above the low 16 bits: 0x7057f >> 16 is 7, PTRACE_EVENT_SECCOMP, while a call
  // stop has signal 0x85 and no event.
  if (event == PTRACE_EVENT_SECCOMP) return kSeccompStop;
  if (WSTOPSIG(status) == (SIGTRAP | 0x80)) return kCallStop;
  if (event == PTRACE_EVENT_EXEC) return kExecStop;
  if (event == PTRACE_EVENT_STOP) return kGroupStop;
  if (event != 0) return kOtherEventStop;
  return kSignalStop;
}

// ---- Calls ----

long traceRequest(long request, pid_t pid, uint64_t addr, uint64_t data) {
  // Unlike the C library's wrapper, the raw call stores a peeked word at data instead of returning
  // it.
  return syscall(SYS_ptrace, request, pid, addr, data);
}

bool syscallInfo(pid_t pid, ptrace_syscall_info* info) {
  return traceRequest(PTRACE_GET_SYSCALL_INFO, pid, sizeof *info,
                      reinterpret_cast<uint64_t>(info)) > 0;
}

std::string readMemory(pid_t pid, uint64_t address, size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  iovec local{&bytes[0], count};
  iovec remote{reinterpret_cast<void*>(address), count};
  const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  // A failed read gives an empty string and a partial one is cut to what came, so callers must
  // check the size.
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

std::string linkTarget(const std::string& link) {
  char target[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

std::string procPath(pid_t pid, const std::string& rest) {
  return "/proc/" + std::to_string(pid) + "/" + rest;
}

std::string descriptorTarget(pid_t pid, int fd) {
  return linkTarget(procPath(pid, "fd/" + std::to_string(fd)));
}

int64_t descriptorPosition(pid_t pid, int fd) {
  FILE* info = fopen(procPath(pid, "fdinfo/" + std::to_string(fd)).c_str(), "re");
  if (info == nullptr) return -1;
  long long position = -1;
  if (fscanf(info, "pos: %lld", &position) != 1) position = -1;
  fclose(info);
  return position;
}

int openProcessDescriptor(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int copyDescriptorOf(int processFd, int fd) {
  if (processFd < 0) return -1;
  return static_cast<int>(syscall(SYS_pidfd_getfd, processFd, fd, 0));
}

int64_t ownDescriptorPosition(int fd) {
  return lseek(fd, 0, SEEK_CUR);
}
