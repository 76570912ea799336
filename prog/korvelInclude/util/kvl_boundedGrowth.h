// Growth of a buffer that must never hold more than a cap, such as the body
// of an answer whose length is not known in advance.
//
// Doubling alone can ask for almost twice the cap: a buffer one byte short of
// a doubling step past the cap grows to twice its size, and while it moves
// the old and the new copy are both resident. Here the capacity doubles only
// while it stays within half of the cap and then becomes the cap itself, so
// the old buffer and the part of the new one written by the move never exceed
// the cap together; pages of the new buffer beyond what is written stay
// untouched address space until data arrives.
//
// The programs' heap keeps the blocks it is given back, pages and all, for
// its next allocations (lowFragmentationHeap.cpp), so every block a growing
// buffer leaves behind would stay resident beside the new one: the trail of
// doublings up to half the cap is about half the cap again. A block the
// buffer moves out of therefore gives its whole pages back to the system
// before it is freed; the heap keeps only its address space.
#pragma once

#include <memory/kvl_wholePages.h>

#include <stddef.h>

#include <algorithm>

// Blocks below this size are freed as they are: all of them together stay
// below it.
inline constexpr size_t KVL_GROWTH_DISCARD_BYTES = size_t(1) << 20;

// Gives the whole pages inside [p, p + size) back to the system; their
// contents read as zeros afterwards. Blocks below KVL_GROWTH_DISCARD_BYTES
// are left alone.
inline void kvl_discard_block_pages(void *p, size_t size)
{
  if (p && size >= KVL_GROWTH_DISCARD_BYTES)
    kvl_advise_whole_pages(p, size, MADV_DONTNEED);
}

// Makes room for `more` elements after the buffer's contents. The caller
// keeps size() + more within `cap`. The buffer is a contiguous container of
// trivially copyable elements (std::vector of bytes or characters).
template <class Buffer>
void kvl_reserve_within(Buffer &buffer, size_t more, size_t cap)
{
  const size_t need = buffer.size() + more;
  if (need <= buffer.capacity())
    return;
  size_t next = std::max(need, buffer.capacity() * 2);
  if (next > cap / 2)
    next = std::max(need, cap);
  Buffer grown;
  grown.reserve(next);
  grown.assign(buffer.begin(), buffer.end());
  kvl_discard_block_pages(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
  buffer.swap(grown);
}
