// Huge pages for large blocks that are filled or read all over.
//
// With transparent huge pages in "madvise" mode only advised memory gets
// them. A block of a huge page or more that is written from end to end (a
// large download answer) or read at random (the node array of a big table)
// costs one page fault per small page otherwise, and on a virtual machine
// each fault costs more than filling the page. The advice is a hint: the
// kernel may still use small pages, and the block stays an ordinary one.
#pragma once

#include <memory/kvl_wholePages.h>

#include <stddef.h>

inline constexpr size_t KVL_HUGE_PAGE_SIZE = size_t(2) << 20;

// Advises the whole small pages inside [p, p + size); blocks smaller than a
// huge page are left alone.
inline void kvl_advise_huge_pages(void *p, size_t size)
{
#ifdef MADV_HUGEPAGE
  if (p && size >= KVL_HUGE_PAGE_SIZE)
    kvl_advise_whole_pages(p, size, MADV_HUGEPAGE);
#else
  (void)p;
  (void)size;
#endif
}
