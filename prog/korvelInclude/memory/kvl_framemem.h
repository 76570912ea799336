// The per-thread stack allocator.
//
// Only the main thread owns a FrameMemAlloc (1 MiB, set up before main);
// every other thread's frame allocator is `framemem_fallback`. Blocks are
// bump-allocated; only the top block can be released or resized, and a saved
// position releases everything allocated after it when restored.
#pragma once

#include <memory/kvl_memBase.h>

// Lives at the start of its own buffer; the usable area follows the object.
// Every block is preceded by a 16-byte header whose first word is the
// distance back to the block below it.
class FrameMemAlloc final : public IMemAlloc
{
public:
  void destroy() override {}
  bool isExhausted() override { return state.cur_ptr >= buffer_end; }
  size_t getSize(void *p) override;
  void *alloc(size_t sz) override;
  void *tryAlloc(size_t sz) override;
  void *allocAligned(size_t sz, size_t alignment) override;
  bool resizeInplace(void *p, size_t sz) override;
  void *realloc(void *p, size_t sz) override;
  void free(void *p) override;
  void freeAligned(void *p) override { free(p); }

  char *usableStart() { return reinterpret_cast<char *>(this) + sizeof(FrameMemAlloc); }
  bool isOurs(const void *p) const
  {
    const char *c = static_cast<const char *>(p);
    return c >= reinterpret_cast<const char *>(this) + sizeof(FrameMemAlloc) && c < buffer_end;
  }

  int32_t liberatorCount = 0;  // saved positions not yet restored
  int32_t miss_count = 0;      // requests that went to the fallback
  struct
  {
    char *cur_ptr = nullptr;  // first free byte, a multiple of 16
  } state;
  char *last_block = nullptr;      // the block on top of the stack
  char *liberator_base = nullptr;  // lowest address free may release
  char *buffer_end = nullptr;

private:
  void *allocAt(char *block, size_t sz, bool may_fail, size_t alignment);
  bool checkLiberator(const char *p);
};

struct FrameMemPos
{
  char *cur_ptr = nullptr;
  char *last_block = nullptr;
  char *liberator_base = nullptr;
};

// Gives the calling thread a frame allocator of `size` bytes (0 = 1 MiB).
// Asserts when the thread already has one.
void alloc_thread_framemem(size_t size);
// Releases the calling thread's own frame allocator (logs unpaired saves).
void free_thread_framemem();

// The calling thread's frame allocator: its own or framemem_fallback.
IMemAlloc *thread_framemem();
// The calling thread's own FrameMemAlloc, or null.
FrameMemAlloc *as_framemem();

// Saves the top of the calling thread's frame allocator; an all-null
// position when the thread has none.
FrameMemPos save_cur_framemem();
// Releases every block allocated since `pos` was saved.
void restore_cur_framemem(const FrameMemPos &pos);

// Scope guard: saves on construction, restores on destruction.
struct FramememScopedRegion
{
  FramememScopedRegion() : pos(save_cur_framemem()) {}
  ~FramememScopedRegion() { restore_cur_framemem(pos); }
  FramememScopedRegion(const FramememScopedRegion &) = delete;
  FramememScopedRegion &operator=(const FramememScopedRegion &) = delete;
  FrameMemPos pos;
};
