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
  // Where the next allocation starts when the head chunk has room for it.
  const void *cursor() const { return head ? head->pos : nullptr; }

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

// Growable array of trivially copyable values in an arena that each growing
// call is given: a syntax tree holds a list in many of its nodes, and none
// of them keeps an arena pointer of its own. An array of room for one value
// no larger than a pointer keeps that value in place of the pointer to its
// elements (a body of one statement, a call of one argument). Elements are
// never destroyed; the old block of a grown array stays abandoned in the
// arena.
template <typename T>
class ArenaList
{
public:
  void push_back(Arena *a, const T &v)
  {
    if (_size == _capacity)
      grow(a, _capacity == 0 && kInline ? 1 : _capacity < 2 ? 4 : _capacity * 2);
    data()[_size++] = v;
  }
  void pop_back()
  {
    KVL_ASSERT(_size > 0);
    --_size;
  }
  // Room for n elements in all; a list whose length is known takes no more.
  void reserve(Arena *a, uint32_t n)
  {
    if (n > _capacity)
      grow(a, n);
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
    return data()[i];
  }
  const T &operator[](uint32_t i) const
  {
    KVL_ASSERT(i < _size);
    return data()[i];
  }
  T &back() { return (*this)[_size - 1]; }
  T *begin() { return data(); }
  T *end() { return data() + _size; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + _size; }

private:
  static constexpr bool kInline = sizeof(T) <= sizeof(T *) && alignof(T) <= alignof(T *);
  bool isInline() const { return kInline && _capacity == 1; }
  T *data() { return isInline() ? reinterpret_cast<T *>(_s.one) : _s.data; }
  const T *data() const { return isInline() ? reinterpret_cast<const T *>(_s.one) : _s.data; }

  void grow(Arena *a, uint32_t newCap)
  {
    if (kInline && newCap == 1)
    {
      _capacity = 1;
      return;
    }
    if (!isInline() && _s.data && a->tryExtend(_s.data, sizeof(T) * _capacity, sizeof(T) * newCap))
    {
      _capacity = newCap;
      return;
    }
    T *nd = static_cast<T *>(a->allocate(sizeof(T) * newCap));
    if (_size)
      memcpy(static_cast<void *>(nd), static_cast<const void *>(data()), sizeof(T) * _size);
    _s.data = nd;
    _capacity = newCap;
  }

  union
  {
    T *data;
    alignas(T) unsigned char one[kInline ? sizeof(T) : 1];
  } _s = {nullptr};
  uint32_t _size = 0;
  uint32_t _capacity = 0;
};

// An ArenaList that keeps the arena it grows in.
template <typename T>
class ArenaVector : public ArenaList<T>
{
public:
  explicit ArenaVector(Arena *a) : _arena(a) {}

  void push_back(const T &v) { ArenaList<T>::push_back(_arena, v); }
  void reserve(uint32_t n) { ArenaList<T>::reserve(_arena, n); }

private:
  Arena *_arena;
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
