// The per-thread bump allocator (see kvl_framemem.h for the layout).
#include <memory/kvl_framemem.h>
#include <util/kvl_fatal.h>
#include <util/kvl_log.h>

#include <new>
#include <numeric>
#include <string.h>

namespace
{
constexpr size_t HEADER_SIZE = 16;
constexpr size_t DEFAULT_FRAMEMEM_SIZE = 1 << 20;

thread_local FrameMemAlloc *own_framemem = nullptr;

size_t round16(size_t v) { return (v + 15) & ~size_t(15); }
// Any alignment, a power of two or not.
char *align_up(char *p, size_t alignment) { return p + (alignment - uintptr_t(p) % alignment) % alignment; }

// The room from `block` to `end`, 0 when the block lies past it. Sizes are
// compared with it rather than added to the block: the rounding of a huge size
// wraps, and so would the pointer sum, landing inside the buffer.
size_t room_before(const char *block, const char *end) { return block < end ? size_t(end - block) : 0; }
bool fits(size_t sz, size_t room) { return sz <= room && round16(sz) <= room; }
uint32_t &block_distance(char *block) { return *reinterpret_cast<uint32_t *>(block - HEADER_SIZE); }

// Misuse of the stack discipline cannot come from outside input.
void framemem_misuse() { KVL_DEBUG_BREAK(); }

struct MainThreadFramemem
{
  MainThreadFramemem() { alloc_thread_framemem(0); }
  ~MainThreadFramemem() { free_thread_framemem(); }
} main_thread_framemem __attribute__((init_priority(101)));
} // namespace

bool FrameMemAlloc::checkLiberator(const char *p)
{
  if (p >= liberator_base)
    return true;
  logerr("attempt to free block that is not inside liberator block (%p, valid range is %p+, base = %p).", p, liberator_base,
    usableStart());
  return false;
}

void *FrameMemAlloc::allocAt(char *block, size_t sz, bool may_fail, size_t alignment)
{
  // An alignment so large that rounding the block up wrapped leaves it below
  // the free space.
  size_t room = block >= state.cur_ptr + HEADER_SIZE ? room_before(block, buffer_end) : 0;
  if (sz < room && round16(sz) < room) // the new top stays strictly below the end
  {
    char *new_cur = block + round16(sz);
    block_distance(block) = uint32_t(block - last_block);
    last_block = block;
    state.cur_ptr = new_cur;
    return block;
  }
  miss_count++;
  if (alignment)
    return framemem_fallback->allocAligned(sz, alignment);
  return may_fail ? framemem_fallback->tryAlloc(sz) : framemem_fallback->alloc(sz);
}

void *FrameMemAlloc::alloc(size_t sz) { return allocAt(state.cur_ptr + HEADER_SIZE, sz, false, 0); }
void *FrameMemAlloc::tryAlloc(size_t sz) { return allocAt(state.cur_ptr + HEADER_SIZE, sz, true, 0); }

void *FrameMemAlloc::allocAligned(size_t sz, size_t alignment)
{
  // The block must also keep every position a multiple of 16.
  alignment = std::lcm(alignment ? alignment : 1, size_t(16));
  return allocAt(align_up(state.cur_ptr + HEADER_SIZE, alignment), sz, false, alignment);
}

void FrameMemAlloc::free(void *p)
{
  if (!p)
    return;
  if (!isOurs(p))
    return framemem_fallback->free(p);
  char *c = static_cast<char *>(p);
  checkLiberator(c);
  if (c != last_block)
  {
    if (c > last_block)
      framemem_misuse();
    return;
  }
  if (c - HEADER_SIZE > state.cur_ptr)
    framemem_misuse();
  state.cur_ptr = c - HEADER_SIZE;
  last_block = c - block_distance(c);
}

bool FrameMemAlloc::resizeInplace(void *p, size_t sz)
{
  if (!p)
    return false;
  if (!isOurs(p))
    return framemem_fallback->resizeInplace(p, sz);
  char *c = static_cast<char *>(p);
  checkLiberator(c);
  if (c != last_block)
    return false;
  if (!fits(sz, room_before(c, buffer_end)))
  {
    miss_count++;
    return false;
  }
  state.cur_ptr = c + round16(sz);
  return true;
}

void *FrameMemAlloc::realloc(void *p, size_t sz)
{
  if (!p)
    return alloc(sz);
  if (sz == 0)
  {
    free(p);
    return nullptr;
  }
  if (!isOurs(p))
    return framemem_fallback->realloc(p, sz);
  char *old = static_cast<char *>(p);
  checkLiberator(old);
  if (old == last_block && resizeInplace(old, sz))
    return old;
  char *fresh = static_cast<char *>(alloc(sz));
  size_t old_room = isOurs(fresh) ? size_t(fresh - old) : size_t(buffer_end - old);
  memcpy(fresh, old, sz < old_room ? sz : old_room);
  if (old == last_block)
    free(old);
  return fresh;
}

size_t FrameMemAlloc::getSize(void *p)
{
  if (!p)
    return 0;
  if (!isOurs(p))
    return framemem_fallback->getSize(p);
  return p == last_block ? size_t(state.cur_ptr - last_block) : 0;
}

void alloc_thread_framemem(size_t size)
{
  KVL_ASSERT_RETURN(!as_framemem());
  if (size == 0)
    size = DEFAULT_FRAMEMEM_SIZE;
  void *buf = framemem_fallback->alloc(size);
  FrameMemAlloc *m = new (buf) FrameMemAlloc;
  char *start = m->usableStart();
  m->buffer_end = static_cast<char *>(buf) + size;
  *reinterpret_cast<uint32_t *>(start) = 0; // the pseudo-block below the first block
  m->liberator_base = start;
  m->state.cur_ptr = start + HEADER_SIZE;
  m->last_block = start + HEADER_SIZE;
  own_framemem = m;
}

void free_thread_framemem()
{
  FrameMemAlloc *m = own_framemem;
  if (!m)
    return;
  if (m->liberatorCount != 0)
    logerr("unpaired liberators! liberatorCount = %d, should be zero", m->liberatorCount);
  own_framemem = nullptr;
  m->~FrameMemAlloc();
  framemem_fallback->free(m);
}

IMemAlloc *thread_framemem() { return own_framemem ? static_cast<IMemAlloc *>(own_framemem) : framemem_fallback; }
FrameMemAlloc *as_framemem() { return own_framemem; }

FrameMemPos save_cur_framemem()
{
  FrameMemAlloc *m = own_framemem;
  if (!m)
    return {};
  KVL_ASSERTF(m->isOurs(m->state.cur_ptr), "IS_OUR_CUR_PTR(m, m->state.cur_ptr)");
  FrameMemPos pos{m->state.cur_ptr, m->last_block, m->liberator_base};
  m->liberatorCount++;
  m->liberator_base = m->state.cur_ptr;
  return pos;
}

void restore_cur_framemem(const FrameMemPos &pos)
{
  FrameMemAlloc *m = own_framemem;
  if (!m || !pos.cur_ptr)
    return;
  KVL_ASSERTF(m->isOurs(pos.cur_ptr), "IS_OUR_CUR_PTR(m, p.cur_ptr)");
  m->state.cur_ptr = pos.cur_ptr;
  m->last_block = pos.last_block;
  m->liberator_base = pos.liberator_base;
  m->liberatorCount--;
}
