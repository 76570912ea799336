// sqvector: the VM's growable array over a VM allocation context.
//
// Elements are constructed in place and destroyed on removal (value
// elements release their references); the buffer comes from and returns to
// the vector's allocation context. Buffers are moved with the allocator's
// realloc, so element types must be relocatable by a byte copy (every VM
// type is: values, pointers, masks).
#pragma once

#include "sqobject.h"

#include <type_traits>

#include <new>
#include <string.h>
#include <util/kvl_fatal.h>

// Constructs a T in a block of the VM allocator.
template <typename T, typename... A>
inline T *sq_vm_new(SQAllocContext ctx, A &&...args)
{
  return new (SQ_MALLOC(ctx, sizeof(T))) T(static_cast<A &&>(args)...);
}
// Destroys and frees what sq_vm_new made; null is ignored.
template <typename T>
inline void sq_vm_delete(SQAllocContext ctx, T *p)
{
  if (!p)
    return;
  p->~T();
  SQ_FREE(ctx, p, sizeof(T));
}

template <typename T>
class sqvector
{
public:
  typedef T *iterator;
  typedef const T *const_iterator;

  T *_vals = nullptr;
  SQAllocContext _alloc_ctx = nullptr;
  SQUnsignedInteger32 _size = 0;
  SQUnsignedInteger32 _allocated = 0;

  // The most elements a vector holds: its size fields count 32 bits. Callers
  // that take a size from a script or a host check it against this first;
  // a vector asked for more ends the program rather than wrap its count.
  static constexpr SQUnsignedInteger max_size() { return 0xFFFFFFFFu; }

  sqvector() = default;
  explicit sqvector(SQAllocContext ctx) : _alloc_ctx(ctx) {}
  sqvector(const sqvector &v) : _alloc_ctx(v._alloc_ctx) { copy(v); }
  sqvector &operator=(const sqvector &v)
  {
    if (this != &v)
      copy(v);
    return *this;
  }
  ~sqvector()
  {
    for (SQUnsignedInteger32 i = 0; i < _size; i++)
      _vals[i].~T();
    SQ_FREE(_alloc_ctx, _vals, SQUnsignedInteger(_allocated) * sizeof(T));
  }

  // Replaces the contents with copies of v's elements. The buffer is kept
  // when both vectors use the same context and it is large enough.
  void copy(const sqvector &v)
  {
    if (this == &v)
      return;
    for (SQUnsignedInteger32 i = 0; i < _size; i++)
      _vals[i].~T();
    _size = 0;
    if (v._alloc_ctx != _alloc_ctx)
    {
      SQ_FREE(_alloc_ctx, _vals, SQUnsignedInteger(_allocated) * sizeof(T));
      _vals = nullptr;
      _allocated = 0;
      _alloc_ctx = v._alloc_ctx;
    }
    if (v._size > _allocated)
      _realloc(v._size);
    for (SQUnsignedInteger32 i = 0; i < v._size; i++)
      new (&_vals[i]) T(v._vals[i]);
    _size = v._size;
  }

  void reserve(SQUnsignedInteger newsize)
  {
    if (newsize > _allocated)
      _realloc(newsize);
  }
  // Grows the capacity to exactly n (at least 4) when needed, then appends
  // copies of fill up to n or destroys the elements from n upward.
  void resize(SQUnsignedInteger newsize, const T &fill = T())
  {
    if (newsize > _allocated)
    {
      T fillcopy(fill); // fill may live in this vector's buffer
      _realloc(newsize < 4 ? 4 : newsize);
      while (_size < newsize)
      {
        new (&_vals[_size]) T(fillcopy);
        _size++;
      }
      return;
    }
    if (newsize > _size)
    {
      while (_size < newsize)
      {
        new (&_vals[_size]) T(fill);
        _size++;
      }
    }
    else
    {
      for (SQUnsignedInteger32 i = SQUnsignedInteger32(newsize); i < _size; i++)
        _vals[i].~T();
      _size = SQUnsignedInteger32(newsize);
    }
  }
  // Reallocates the buffer to exactly the size.
  void shrinktofit()
  {
    if (_size > 4)
      _realloc(_size);
  }
  // Reallocates the buffer to exactly n elements (n >= size).
  void setcapacity(SQUnsignedInteger n)
  {
    KVL_ASSERT_RETURN(n >= _size);
    _realloc(n);
  }
  T &top() const { return _vals[_size - 1]; }
  T &back() const { return _vals[_size - 1]; }
  SQUnsignedInteger size() const { return _size; }
  SQUnsignedInteger capacity() const { return _allocated; }
  bool empty() const { return _size == 0; }
  // val may be an element of this vector: it is copied before the buffer moves.
  T &push_back(const T &val = T())
  {
    if (_allocated <= _size)
    {
      T copy(val);
      _realloc(grown_capacity());
      return *(new (&_vals[_size++]) T(static_cast<T &&>(copy)));
    }
    return *(new (&_vals[_size++]) T(val));
  }
  T &emplace_back(T &&val)
  {
    if (_allocated <= _size)
      _realloc(grown_capacity());
    return *(new (&_vals[_size++]) T(static_cast<T &&>(val)));
  }
  void pop_back()
  {
    _size--;
    _vals[_size].~T();
  }
  // Inserts at idx (0..size), moving later elements up by one.
  void insert(SQUnsignedInteger idx, const T &val)
  {
    T copyval(val); // val may live in this vector
    resize(_size + 1);
    for (SQUnsignedInteger i = _size - 1; i > idx; i--)
      _vals[i] = static_cast<T &&>(_vals[i - 1]);
    _vals[idx] = static_cast<T &&>(copyval);
  }
  void remove(SQUnsignedInteger idx)
  {
    _vals[idx].~T();
    if (idx < SQUnsignedInteger(_size - 1))
      memmove(static_cast<void *>(&_vals[idx]), &_vals[idx + 1], sizeof(T) * (_size - idx - 1));
    _size--;
  }
  void clear() { resize(0); }
  T &operator[](SQUnsignedInteger pos) const { return _vals[pos]; }

  iterator begin() { return _vals; }
  iterator end() { return _vals + _size; }
  const_iterator begin() const { return _vals; }
  const_iterator end() const { return _vals + _size; }

  // Same list, or same length and byte-identical elements.
  bool IsRawEqual(const sqvector &v) const
  {
    if (this == &v)
      return true;
    if (_size != v._size)
      return false;
    if constexpr (std::is_base_of_v<SQObject, T>)
    {
      // Compare the fields: the padding after the flags byte is indeterminate.
      for (SQUnsignedInteger32 i = 0; i < _size; i++)
        if (_vals[i]._type != v._vals[i]._type || _vals[i]._flags != v._vals[i]._flags ||
            _vals[i]._unVal.raw != v._vals[i]._unVal.raw)
          return false;
      return true;
    }
    else
      return _size == 0 || memcmp(_vals, v._vals, sizeof(T) * _size) == 0;
  }

private:
  // Doubles, up to what the size fields hold.
  SQUnsignedInteger grown_capacity() const
  {
    SQUnsignedInteger n = _size ? SQUnsignedInteger(_size) * 2 : 4;
    return n > max_size() && _size < max_size() ? max_size() : n;
  }
  __attribute__((noinline, cold)) static void too_many(SQUnsignedInteger n)
  {
    KVL_FATAL("not enough memory: a vector of %llu elements of %u bytes", (unsigned long long)n, unsigned(sizeof(T)));
  }
  void _realloc(SQUnsignedInteger newsize)
  {
    if (__builtin_expect(newsize > max_size(), 0))
      too_many(newsize);
    _vals = (T *)SQ_REALLOC(_alloc_ctx, _vals, SQUnsignedInteger(_allocated) * sizeof(T), newsize * sizeof(T));
    _allocated = SQUnsignedInteger32(newsize);
  }
};
