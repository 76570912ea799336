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
#pragma once

#include <stddef.h>

#include <algorithm>

// Makes room for `more` elements after the buffer's contents. The caller
// keeps size() + more within `cap`.
template <class Buffer>
void kvl_reserve_within(Buffer &buffer, size_t more, size_t cap)
{
  const size_t need = buffer.size() + more;
  if (need <= buffer.capacity())
    return;
  size_t next = std::max(need, buffer.capacity() * 2);
  if (next > cap / 2)
    next = std::max(need, cap);
  buffer.reserve(next);
}
