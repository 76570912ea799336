// Page advice for a block of the heap. madvise takes whole pages, and a
// block's first and last pages may hold its neighbours too, which an advice
// meant for the block must not reach: only the pages wholly inside it get
// the advice.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

// Gives madvise's `advice` to the whole pages inside [p, p + size); nothing
// when there is none.
inline void kvl_advise_whole_pages(void *p, size_t size, int advice)
{
  static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(p) + size) & ~(page - 1);
  if (end > begin)
    madvise(reinterpret_cast<void *>(begin), end - begin, advice);
}
