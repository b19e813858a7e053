#include "posix/ptrace.h"

#include <limits.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

long traceRequest(long request, pid_t pid, uint64_t addr, uint64_t data) {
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
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

std::string linkTarget(const std::string& link) {
  char target[PATH_MAX];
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
