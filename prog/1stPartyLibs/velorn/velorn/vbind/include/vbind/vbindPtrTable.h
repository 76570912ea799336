// PtrTable: an open-addressed map keyed by addresses.
//
// The slot count is a power of two; a key's home slot is the top bits of
// its address times the 64-bit Fibonacci constant. Insertion is robin-hood
// (an entry further from its home displaces a nearer one), so a lookup ends
// at the first slot whose probe distance is below its own, and deletion
// shifts the following entries back by one. The table doubles (at least 4
// slots) before the load would pass 0.5 or a probe would pass the larger of
// 4 and log2 of the slot count.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

namespace Vbind
{
template <class V>
class PtrTable
{
public:
  V *find(const void *key)
  {
    if (slots.empty())
      return nullptr;
    size_t i = home(key);
    for (int8_t d = 0;; ++d, i = (i + 1) & mask())
    {
      Slot &s = slots[i];
      if (s.dist < d)
        return nullptr;
      if (s.key == key)
        return &s.val;
    }
  }
  // The value of key, inserted default-constructed when absent.
  V &operator[](const void *key)
  {
    if (V *v = find(key))
      return *v;
    if ((used + 1) * 2 > slots.size())
      grow();
    Slot carried{0, key, V()};
    while (!place(carried))
      grow();
    ++used;
    return *find(key);
  }
  bool erase(const void *key)
  {
    if (slots.empty())
      return false;
    size_t i = home(key);
    for (int8_t d = 0;; ++d, i = (i + 1) & mask())
    {
      if (slots[i].dist < d)
        return false;
      if (slots[i].key == key)
        break;
    }
    for (size_t next = (i + 1) & mask(); slots[next].dist > 0; i = next, next = (next + 1) & mask())
    {
      slots[i] = slots[next];
      --slots[i].dist;
    }
    slots[i].dist = -1;
    --used;
    return true;
  }
  size_t size() const { return used; }
  size_t capacity() const { return slots.size(); }

private:
  struct Slot
  {
    int8_t dist = -1;
    const void *key = nullptr;
    V val = V();
  };
  static constexpr uint64_t FIBONACCI = 11400714819323198485ull;

  size_t mask() const { return slots.size() - 1; }
  size_t home(const void *key) const { return size_t((uint64_t(uintptr_t(key)) * FIBONACCI) >> (64 - log2Slots)); }
  int probeLimit() const { return log2Slots > 4 ? log2Slots : 4; }

  // Robin-hood placement of `s`; false, with the entry still to place left
  // in `s`, when a probe passes the limit.
  bool place(Slot &s)
  {
    size_t i = home(s.key);
    for (s.dist = 0;; ++s.dist, i = (i + 1) & mask())
    {
      if (s.dist > probeLimit())
        return false;
      Slot &at = slots[i];
      if (at.dist < 0)
      {
        at = std::move(s);
        return true;
      }
      if (at.dist < s.dist)
        std::swap(at, s);
    }
  }
  void grow()
  {
    std::vector<Slot> old;
    old.swap(slots);
    size_t n = old.size() < 4 ? 4 : old.size() * 2;
    slots.resize(n);
    log2Slots = 0;
    while ((size_t(1) << log2Slots) < n)
      ++log2Slots;
    for (Slot &s : old)
      if (s.dist >= 0)
        while (!place(s))
          grow();
  }

  std::vector<Slot> slots;
  size_t used = 0;
  int log2Slots = 0;
};
} // namespace Vbind
