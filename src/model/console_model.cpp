// The console on the model platform: the philosophers' code built against it runs inside the
// machine (machine.h) instead of a terminal.
//
//   window     printText, clearWindow, sizeWindow write nowhere: nothing a philosopher decides
//              depends on what its window shows
//   keys       readKey stops at a key wait until the machine gives Enter or Esc; isKeyWaiting
//              (the timed phases) stops there too and queues the key given, which the readKey
//              behind it takes
//   clock      stands still: a timed phase ends by a key; Enter does what its time running out
//              does (waitTimed returns 1 either way), so the model's Enter stands for both
//   table      openTableFile opens a file in memory through a stdio stream (fopencookie); the
//              stream's read and write, an open that creates or empties, and remove() of the
//              table are the table operations the machine schedules, one at a time
//   exit       ends the philosopher, not the process
//
// remove and exit are reached through the linker's --wrap: the table code calls them as it
// does on every platform.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "model/machine_parts.h"
#include "table/table_values.h"

extern "C" {
int __real_remove(const char* path);
[[noreturn]] void __real_exit(int status);
}

// ---- Window ----

int printText(const char* format, ...) {
  (void)format;
  return 0;
}

void reportError(const char* format, ...) {
  (void)format;
}

void clearWindow() {}

void sizeWindow() {}

void startConsole() {}

void useConsoleDescriptors(int, int) {}

// ---- Keys ----

int readKey() {
  if (runningPhilosopher1() == 0) return kKeyEsc;
  int& queued = queuedKey();
  if (queued >= 0) {
    const int key = queued;
    queued = -1;
    return key;
  }
  stopAt(kAtKey);
  return keyGiven();
}

// Ctrl+C is no key the model types (it ends a philosopher only as an interrupt, after a table
// operation): whether a phase would take it as a key changes nothing here.
void takeCtrlCAsKey(bool) {}

int isKeyWaiting() {
  if (runningPhilosopher1() == 0) return 0;
  int& queued = queuedKey();
  if (queued < 0) {
    stopInTimedWait();
    queued = keyGiven();
  }
  return 1;
}

int32_t clockMillis() {
  return 0;
}

// ---- The table file in memory ----

namespace {

ModelFile* fileOf(void* cookie) {
  return modelFile(static_cast<ModelStream*>(cookie)->file);
}

ssize_t readModel(void* cookie, char* buffer, size_t size) {
  ModelStream* stream = static_cast<ModelStream*>(cookie);
  const int64_t start = stream->position;
  stopAt(kAtRead);
  const ModelFile* file = fileOf(cookie);
  int64_t count = file->size - stream->position;
  if (count < 0) count = 0;
  if (count > static_cast<int64_t>(size)) count = static_cast<int64_t>(size);
  memcpy(buffer, file->bytes + stream->position, static_cast<size_t>(count));
  stream->position += count;
  noteDone({kReadDone, start, count}, buffer);
  return count;
}

ssize_t writeModel(void* cookie, const char* buffer, size_t size) {
  ModelStream* stream = static_cast<ModelStream*>(cookie);
  const int64_t start = stream->position;
  stopAt(kAtWrite);
  ModelFile* file = fileOf(cookie);
  if (stream->position + static_cast<int64_t>(size) > kModelFileBytes)
    modelFault("a table file larger than the model holds");
  if (stream->position > file->size)  // a gap reads as zero bytes, as in a file on a disk
    memset(file->bytes + file->size, 0, static_cast<size_t>(stream->position - file->size));
  memcpy(file->bytes + stream->position, buffer, size);
  stream->position += static_cast<int64_t>(size);
  if (stream->position > file->size) file->size = static_cast<int>(stream->position);
  noteDone({kWriteDone, start, static_cast<int64_t>(size)}, nullptr);
  return static_cast<ssize_t>(size);
}

int seekModel(void* cookie, off64_t* offset, int whence) {
  ModelStream* stream = static_cast<ModelStream*>(cookie);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? stream->position
                                            : fileOf(cookie)->size;
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  stream->position = base + *offset;
  *offset = stream->position;
  return 0;
}

int closeModel(void* cookie) {
  ModelStream* stream = static_cast<ModelStream*>(cookie);
  modelFile(stream->file)->refs -= 1;
  noteStreamClosed(stream);
  free(stream);
  return 0;
}

bool isTablePath(const char* path) {
  return strcmp(path, kTablePath) == 0;
}

// A file for the name: the one it stands for, or a new one in the first free place.
int fileForName(bool create) {
  int& entry = directoryEntry();
  if (entry >= 0 || !create) return entry;
  for (int index = 0; index < kModelFiles; ++index) {
    ModelFile* file = modelFile(index);
    if (file->refs == 0) {
      file->size = 0;
      entry = index;
      return entry;
    }
  }
  modelFault("more table files open than the model holds");
}

}  // namespace

FILE* openTableFile(const char* path, const char* mode) {
  const bool creates = mode[0] == 'w';
  if (!isTablePath(path) || runningPhilosopher1() == 0 || (mode[0] != 'r' && !creates)) {
    errno = EINVAL;
    return nullptr;
  }
  if (creates) stopAt(kAtCreate);
  const int index = fileForName(creates);
  if (index < 0) {
    errno = ENOENT;
    return nullptr;
  }
  if (creates) {
    modelFile(index)->size = 0;
    noteDone({kCreateDone, 0, 0}, nullptr);
  }
  ModelStream* stream = static_cast<ModelStream*>(calloc(1, sizeof(ModelStream)));
  stream->file = index;
  stream->position = 0;
  modelFile(index)->refs += 1;
  FILE* table = fopencookie(stream, mode, {readModel, writeModel, seekModel, closeModel});
  // A stream on a disk file buffers a block of the file system: 4096 bytes here as well.
  setvbuf(table, stream->buffer, _IOFBF, sizeof stream->buffer);
  noteStreamOpened(table, stream);
  return table;
}

extern "C" {

int __wrap_remove(const char* path) {
  if (runningPhilosopher1() == 0 || !isTablePath(path)) return __real_remove(path);
  stopAt(kAtUnlink);
  int& entry = directoryEntry();
  if (entry < 0) {
    errno = ENOENT;
    noteDone({kUnlinkDone, 0, 0}, nullptr);
    return -1;
  }
  entry = -1;
  noteDone({kUnlinkDone, 0, 0}, nullptr);
  return 0;
}

void __wrap_exit(int status) {
  if (runningPhilosopher1() == 0) __real_exit(status);
  endRunningPhilosopher();
}

}  // extern "C"

// ---- The stdio calls of the table code ----
// Each call the table code makes on a table stream is marked as it begins and ends: a read or
// write of the stream happens inside one of them, and where the philosopher stops there, what
// decides its future is where the table code called from, the stream as the call found it and
// what the stream's reads gave the call so far. The destination of a line read is cleared first:
// what stdio leaves in it past the line is never looked at, and must not tell states apart.

// Positioning as on a disk file. stdio keeps, for a stream on a disk file, the file position it
// last learnt, and positions inside its buffer without a call on the file, or reads the block
// around the new position ahead; a stream of its own (fopencookie) is made to forget that
// position at every positioning, and then always asks the file and drops its buffer. That
// changes which reads the table code makes, so the model's streams are positioned by stdio's
// disk-file positioning itself. SEEK_END takes the file's size, as stdio learns it of a disk
// file by fstat.
extern "C" off64_t _IO_file_seekoff(FILE* stream, off64_t offset, int whence, int mode);

constexpr int kPositioning = 3;  // input and output: fseek, rewind
constexpr int kTelling = 0;      // no pointer moves: ftell
constexpr int kEofSeen = 0x10;   // stdio's flags of a stream
constexpr int kErrorSeen = 0x20;

off64_t positionAsOnDisk(FILE* stream, off64_t offset, int whence, int mode) {
  const ModelStream* cookie = streamCookie(stream);
  if (cookie == nullptr) return -1;
  if (whence == SEEK_END) {
    offset += modelFile(cookie->file)->size;
    whence = SEEK_SET;
  }
  flockfile(stream);
  const off64_t result = _IO_file_seekoff(stream, offset, whence, mode);
  funlockfile(stream);
  return result;
}

#define TABLE_CALL(kind, stream, size, body) \
  do {                                         \
    beginTableCall(kind, stream, size, __builtin_frame_address(0)); \
    body;                                      \
    endTableCall();                            \
  } while (0)

extern "C" {

char* __real_fgets(char* text, int size, FILE* stream);
size_t __real_fwrite(const void* bytes, size_t size, size_t count, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fseek(FILE* stream, long offset, int whence);
void __real_rewind(FILE* stream);
long __real_ftell(FILE* stream);
int __real_fclose(FILE* stream);

int __wrap___isoc99_fscanf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = 0;
  TABLE_CALL(1, stream, strlen(format), result = vfscanf(stream, format, args));
  va_end(args);
  return result;
}

char* __wrap_fgets(char* text, int size, FILE* stream) {
  char* result = nullptr;
  if (size > 0) memset(text, 0, static_cast<size_t>(size));
  TABLE_CALL(2, stream, static_cast<size_t>(size), result = __real_fgets(text, size, stream));
  return result;
}

size_t __wrap_fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
  size_t result = 0;
  TABLE_CALL(3, stream, size * count, result = __real_fwrite(bytes, size, count, stream));
  return result;
}

int __wrap_fflush(FILE* stream) {
  int result = 0;
  TABLE_CALL(4, stream, 0, result = __real_fflush(stream));
  return result;
}

int __wrap_fseek(FILE* stream, long offset, int whence) {
  if (runningPhilosopher1() == 0) return __real_fseek(stream, offset, whence);
  int result = 0;
  TABLE_CALL(5, stream, static_cast<size_t>(offset) * 4 + static_cast<size_t>(whence),
             result = positionAsOnDisk(stream, offset, whence, kPositioning) < 0 ? -1 : 0);
  return result;
}

void __wrap_rewind(FILE* stream) {
  if (runningPhilosopher1() == 0) return __real_rewind(stream);
  TABLE_CALL(6, stream, 0, positionAsOnDisk(stream, 0, SEEK_SET, kPositioning));
  stream->_flags &= ~(kEofSeen | kErrorSeen);  // rewind clears both, as clearerr does
}

long __wrap_ftell(FILE* stream) {
  if (runningPhilosopher1() == 0) return __real_ftell(stream);
  long result = 0;
  TABLE_CALL(8, stream, 0,
             result = static_cast<long>(positionAsOnDisk(stream, 0, SEEK_CUR, kTelling)));
  return result;
}

int __wrap_fclose(FILE* stream) {
  int result = 0;
  TABLE_CALL(7, stream, 0, result = __real_fclose(stream));
  return result;
}

}  // extern "C"
