// The engine allocator interface and the process-wide allocator pointers.
//
// Every block of the programs comes from one process-wide heap allocator,
// `KvlStdMemoryAllocator`, reached through six pointers that name what the
// memory is for. The pointers are constant-initialised, so they are valid
// before any static constructor runs and never change afterwards.
#pragma once

#include <stddef.h>
#include <stdint.h>

class IMemAlloc
{
public:
  // Ends the allocator object itself.
  virtual void destroy() = 0;
  // True when the allocator can serve nothing more from its own storage.
  virtual bool isExhausted() = 0;
  // Usable size in bytes of a block of this allocator; 0 for null.
  virtual size_t getSize(void *p) = 0;
  // A block of at least `sz` bytes, 16-aligned; never null (failure is fatal).
  virtual void *alloc(size_t sz) = 0;
  // As alloc, but null on failure.
  virtual void *tryAlloc(size_t sz) = 0;
  // A block at a multiple of `alignment` (0 means 4096; any value up to
  // 4096, a power of two or not); failure, and an alignment above 4096, is
  // fatal.
  virtual void *allocAligned(size_t sz, size_t alignment) = 0;
  // Grows or shrinks a block without moving it; true on success.
  virtual bool resizeInplace(void *p, size_t sz) = 0;
  // Resizes, moving when needed; failure is fatal (size 0 returns what the heap gives).
  virtual void *realloc(void *p, size_t sz) = 0;
  // Releases a block from alloc, tryAlloc or realloc; null is ignored.
  virtual void free(void *p) = 0;
  // Releases a block from allocAligned; null is ignored.
  virtual void freeAligned(void *p) = 0;

protected:
  constexpr IMemAlloc() = default;
  ~IMemAlloc() = default;
};

extern IMemAlloc *default_allocator;  // operator new, containers, mem_realloc
extern IMemAlloc *string_allocator;   // engine String, file reader and writer objects
extern IMemAlloc *temp_allocator;     // short-lived buffers
extern IMemAlloc *script_allocator;   // the script VM
extern IMemAlloc *stream_allocator;   // buffers of memory load streams
extern IMemAlloc *framemem_fallback;  // fallback of every FrameMemAlloc

// Optional process-wide hook asked to free memory when an allocation fails;
// the allocation is retried while it returns true.
extern bool (*out_of_memory_hook)(size_t size);


// Copies a NUL-terminated text into a block of `a`; null gives null.
char *str_dup(const char *s, IMemAlloc *a);

void *mem_realloc(void *p, size_t sz);
bool mem_resize_in_place(void *p, size_t sz);

// Resident set size of the process in KiB; 0 when unknown.
size_t get_working_set_kb();

// Logs the memory statistics line that precedes an out-of-memory fatal error.
void print_memory_report();
