// Opening a gap of uninitialised elements in a raw growable array.
//
// The array is (pointer, count, capacity) in elements of one size, held by
// the caller and allocated from `a`. Growth: a multiple of `step` when step
// is not 0, else the larger of the new count and capacity * 1.5 (16 bytes'
// worth of elements for an empty array). Growth at the end reallocates in
// place when it can; elsewhere new storage is filled around the gap.
#pragma once

#include <memory/kvl_memBase.h>
#include <stdint.h>
#include <string.h>

// Inserts n elements at `pos` (clamped to count); returns the array, which
// may have moved, and stores the position used in `inserted_at`.
inline void *dyn_array_insert(void *array, uint32_t &count, uint32_t &capacity, IMemAlloc *a, uint32_t pos, uint32_t n,
  uint32_t elem_size, uint32_t step, uint32_t &inserted_at)
{
  if (pos > count)
    pos = count;
  inserted_at = pos;
  const uint32_t newCount = count + n;
  char *p = static_cast<char *>(array);
  if (newCount > capacity)
  {
    uint32_t newCap;
    if (step)
      newCap = (newCount + step - 1) / step * step;
    else
    {
      const uint32_t grown = capacity == 0 ? (16 + elem_size - 1) / elem_size : capacity + (capacity + 1) / 2;
      newCap = newCount > grown ? newCount : grown;
    }
    if (pos == count)
      p = static_cast<char *>(a->realloc(p, size_t(newCap) * elem_size));
    else
    {
      char *fresh = static_cast<char *>(a->alloc(size_t(newCap) * elem_size));
      memcpy(fresh, p, size_t(pos) * elem_size);
      memcpy(fresh + size_t(pos + n) * elem_size, p + size_t(pos) * elem_size, size_t(count - pos) * elem_size);
      a->free(p);
      p = fresh;
    }
    capacity = newCap;
  }
  else if (pos < count)
    memmove(p + size_t(pos + n) * elem_size, p + size_t(pos) * elem_size, size_t(count - pos) * elem_size);
  count = newCount;
  return p;
}
