// Bump allocator of one compiler run and the growable array built on it.
//
// Every syntax-tree node, compiler list and copied text lives in an Arena and
// dies with it: nothing is freed piecemeal, release() returns all chunks at
// once. Chunks come from the allocator the arena was created with (the VM
// allocator of the compiling VM).
#pragma once

#include "compileralloc.h"

#include <util/kvl_fatal.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <new>

// A text that may hold zeros, with its length in front of it and a zero
// after it for the C-string readers: one pointer reaches both.
struct CountedText
{
  size_t length;
  const char *text() const { return reinterpret_cast<const char *>(this + 1); }
};

class Arena
{
public:
  static constexpr size_t kChunkSize = 16384;

  Arena(SQCompilerAllocator *alloc, const char *name) : allocator(alloc), name(name) {}
  ~Arena() { release(); }
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;

  // Never returns null; the memory is not cleared. Sizes round up to 8.
  void *allocate(size_t size);

  // Grows the block [p, p+oldSize) in place to newSize when it is the newest
  // allocation of the head chunk and the chunk has room; false otherwise.
  bool tryExtend(void *p, size_t oldSize, size_t newSize);

  // Frees every chunk; the arena can be used again afterwards.
  void release();

  // Copies a text (len bytes, plus a terminating zero) into the arena.
  char *copyString(const char *s, size_t len);
  char *copyString(const char *s) { return copyString(s, strlen(s)); }
  const CountedText *copyCounted(const char *s, size_t len);

  const char *getName() const { return name; }
  SQCompilerAllocator *getAllocator() const { return allocator; }
  size_t chunkCount() const;

  template <typename T, typename... A>
  T *make(A &&...a)
  {
    return new (allocate(sizeof(T))) T(static_cast<A &&>(a)...);
  }

private:
  struct Chunk
  {
    Chunk *next;
    uint8_t *start;
    uint8_t *pos;
    size_t size;      // usable bytes after the header
    size_t totalSize; // whole allocation
  };

  static size_t roundUp(size_t s) { return (s + 7) & ~size_t(7); }

  Chunk *head = nullptr;
  SQCompilerAllocator *allocator;
  const char *name;
};

// Growable array of trivially copyable values in an arena. Elements are never
// destroyed; the old block of a grown array stays abandoned in the arena.
template <typename T>
class ArenaVector
{
public:
  explicit ArenaVector(Arena *a) : _arena(a) {}

  void push_back(const T &v)
  {
    if (_size == _capacity)
      grow(_capacity ? _capacity * 2 : 4);
    _data[_size++] = v;
  }
  void pop_back()
  {
    KVL_ASSERT(_size > 0);
    --_size;
  }
  // Room for n elements in all; a list whose length is known takes no more.
  void reserve(uint32_t n)
  {
    if (n > _capacity)
      grow(n);
  }
  // Drops the elements from index n on.
  void truncate(uint32_t n)
  {
    KVL_ASSERT(n <= _size);
    _size = n;
  }

  uint32_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  T &operator[](uint32_t i)
  {
    KVL_ASSERT(i < _size);
    return _data[i];
  }
  const T &operator[](uint32_t i) const
  {
    KVL_ASSERT(i < _size);
    return _data[i];
  }
  T &back() { return (*this)[_size - 1]; }
  T *begin() { return _data; }
  T *end() { return _data + _size; }
  const T *begin() const { return _data; }
  const T *end() const { return _data + _size; }
  Arena *arena() const { return _arena; }

private:
  void grow(uint32_t newCap)
  {
    if (_data && _arena->tryExtend(_data, sizeof(T) * _capacity, sizeof(T) * newCap))
    {
      _capacity = newCap;
      return;
    }
    T *nd = static_cast<T *>(_arena->allocate(sizeof(T) * newCap));
    if (_size)
      memcpy(static_cast<void *>(nd), static_cast<const void *>(_data), sizeof(T) * _size);
    _data = nd;
    _capacity = newCap;
  }

  Arena *_arena;
  T *_data = nullptr;
  uint32_t _size = 0;
  uint32_t _capacity = 0;
};

// Lets a standard container take its memory from an arena; nothing is given
// back before the arena is released.
template <typename T>
struct ArenaStdAllocator
{
  using value_type = T;
  explicit ArenaStdAllocator(Arena *a) : arena(a) {}
  template <typename U>
  ArenaStdAllocator(const ArenaStdAllocator<U> &o) : arena(o.arena)
  {}
  T *allocate(size_t n) { return static_cast<T *>(arena->allocate(n * sizeof(T))); }
  void deallocate(T *, size_t) {}
  template <typename U>
  bool operator==(const ArenaStdAllocator<U> &o) const
  {
    return arena == o.arena;
  }
  Arena *arena;
};
