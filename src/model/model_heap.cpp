// Each philosopher's heap: what its stdio streams and its strings allocate lives in an arena of
// its own at a fixed address, so that a saved state is its stack and its arena copied, and a
// state put back finds every pointer where it was. Outside a philosopher (the machine, the
// search) allocations go to the C library's own heap.
//
// The arena: a header with the bump point and one free list per size class, then blocks, each
// behind a 16-byte header with its size. Freed blocks are zeroed, so that no old contents linger
// in a block given out again.
#include <cstdlib>
#include <cstring>

#include "model/machine_parts.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

constexpr size_t kAlign = 16;
constexpr int kClasses = 64;  // size classes of 16 bytes up to 1024; larger blocks one list

struct BlockHeader {
  size_t size;  // bytes of the block after its header, a multiple of kAlign
  size_t unused;
};

struct ArenaHeader {
  size_t top;                  // bytes in use from the arena's start, headers included
  BlockHeader* free[kClasses + 1];
};

alignas(64) unsigned char arenas[kMachineSeats][kArenaBytes];

ArenaHeader* headerOf(int philosopher) {
  return reinterpret_cast<ArenaHeader*>(arenas[philosopher]);
}

int arenaHolding(const void* pointer) {
  const unsigned char* p = static_cast<const unsigned char*>(pointer);
  if (p < arenas[0] || p >= arenas[0] + sizeof arenas) return -1;
  return static_cast<int>((p - arenas[0]) / static_cast<ptrdiff_t>(kArenaBytes));
}

int classOf(size_t size) {
  const size_t units = size / kAlign;
  return units <= kClasses ? static_cast<int>(units) : kClasses;
}

void* arenaAllocate(int philosopher, size_t wanted) {
  const size_t size = wanted == 0 ? kAlign : (wanted + kAlign - 1) / kAlign * kAlign;
  ArenaHeader* arena = headerOf(philosopher);
  BlockHeader** list = &arena->free[classOf(size)];
  // A free block keeps the next free block of its list where its contents begin.
  for (BlockHeader** at = list; *at != nullptr; at = reinterpret_cast<BlockHeader**>(*at + 1)) {
    BlockHeader* block = *at;
    if (block->size < size) continue;
    *at = *reinterpret_cast<BlockHeader**>(block + 1);
    *reinterpret_cast<BlockHeader**>(block + 1) = nullptr;
    return block + 1;
  }
  if (arena->top + sizeof(BlockHeader) + size > kArenaBytes) modelFault("a philosopher's heap is full");
  BlockHeader* block = reinterpret_cast<BlockHeader*>(arenas[philosopher] + arena->top);
  block->size = size;
  arena->top += sizeof(BlockHeader) + size;
  return block + 1;
}

void arenaFree(int philosopher, void* pointer) {
  BlockHeader* block = static_cast<BlockHeader*>(pointer) - 1;
  memset(pointer, 0, block->size);
  BlockHeader** list = &headerOf(philosopher)->free[classOf(block->size)];
  *reinterpret_cast<BlockHeader**>(pointer) = *list;
  *list = block;
}

size_t blockSize(const void* pointer) {
  return (static_cast<const BlockHeader*>(pointer) - 1)->size;
}

}  // namespace

unsigned char* arenaOf(int philosopher) {
  return arenas[philosopher];
}

size_t arenaUsed(int philosopher) {
  return headerOf(philosopher)->top;
}

void resetArena(int philosopher) {
  memset(arenas[philosopher], 0, kArenaBytes);
  headerOf(philosopher)->top = (sizeof(ArenaHeader) + kAlign - 1) / kAlign * kAlign;
}

extern "C" {

void* malloc(size_t size) {
  const int running = runningPhilosopher1();
  return running == 0 ? __libc_malloc(size) : arenaAllocate(running - 1, size);
}

void free(void* pointer) {
  if (pointer == nullptr) return;
  const int arena = arenaHolding(pointer);
  if (arena < 0) {
    __libc_free(pointer);
  } else {
    arenaFree(arena, pointer);
  }
}

void* calloc(size_t count, size_t size) {
  const int running = runningPhilosopher1();
  if (running == 0) return __libc_calloc(count, size);
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void* block = arenaAllocate(running - 1, count * size);
  memset(block, 0, count * size);
  return block;
}

void* realloc(void* pointer, size_t size) {
  if (pointer == nullptr) return malloc(size);
  const int arena = arenaHolding(pointer);
  if (arena < 0) return __libc_realloc(pointer, size);
  if (blockSize(pointer) >= size) return pointer;
  void* moved = arenaAllocate(arena, size);
  memcpy(moved, pointer, blockSize(pointer));
  arenaFree(arena, pointer);
  return moved;
}

// Aligned blocks only the machine asks for; a philosopher's code never does.
void* memalign(size_t alignment, size_t size) {
  if (runningPhilosopher1() != 0) modelFault("an aligned allocation in a philosopher");
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *result = block;
  return 0;
}

}  // extern "C"
