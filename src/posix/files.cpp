#include "posix/files.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

// ---- Whole reads and writes ----

// A pipe or a terminal may take or give less than asked, and a signal may interrupt the call:
// both are no error, the rest follows.
bool writeAll(int fd, const void* bytes, size_t count) {
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t done = write(fd, at, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    at += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  return writeAll(fd, bytes.data(), bytes.size());
}

bool readAll(int fd, void* bytes, size_t count) {
  char* at = static_cast<char*>(bytes);
  while (count > 0) {
    const ssize_t done = read(fd, at, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    at += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

// ---- Whole files ----

bool readWholeFile(const std::string& path, std::string* bytes, size_t most, bool noFollow) {
  bytes->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t got = 0;
  while (bytes->size() < most && (got = read(fd, buffer, sizeof buffer)) > 0)
    bytes->append(buffer, static_cast<size_t>(got));
  close(fd);
  return true;
}

std::string readRestOfStream(FILE* stream) {
  std::string bytes;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
  return bytes;
}

// ---- Temporary folders ----

bool makeTemporaryFolder(const char* prefix, std::string* folder, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    *error = std::string("cannot make a run folder: ") + strerror(errno);
    return false;
  }
  *folder = pattern;
  return true;
}

namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) {
  return remove(path);
}

}  // namespace

void removeFolderTree(const std::string& folder) {
  // Deepest first, so that each folder is empty when its turn comes.
  nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}
