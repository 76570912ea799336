// The engine's growable text.
//
// `data` holds the characters and a terminator; `count` counts the bytes in
// use including the terminator (0 while the string has no buffer), so the
// text length is count - 1. The buffer grows by the engine's byte-array rule
// (16, doubling up to 4095, then by half) and comes from `allocator`, which
// also frees it.
#pragma once

#include <memory/kvl_memBase.h>
#include <util/kvl_safeArg.h>
#include <stdarg.h>
#include <string.h>

class String
{
public:
  String() = default;
  explicit String(IMemAlloc *a) : allocator(a) {}
  String(const char *s);
  String(const char *s, size_t len);
  // Formats a format that takes one text argument.
  String(int size_hint, const char *fmt, const char *arg);
  String(const String &other);
  String(String &&other) noexcept;
  String &operator=(const String &other);
  String &operator=(String &&other) noexcept;
  String &operator=(const char *s);
  ~String();

  const char *c_str() const { return count ? data : ""; }
  const char *str() const { return c_str(); }
  char *begin() { return data; }
  char *end() { return data + length(); }
  size_t length() const { return count ? count - 1 : 0; }
  bool empty() const { return length() == 0; }
  size_t capacity() const { return cap; }
  size_t allocatedCount() const { return count; }
  IMemAlloc *getAllocator() const { return allocator; }
  char &operator[](size_t i) { return data[i]; }
  char operator[](size_t i) const { return data[i]; }
  bool operator==(const String &o) const { return strcmp(c_str(), o.c_str()) == 0; }
  bool operator==(const char *o) const { return strcmp(c_str(), o ? o : "") == 0; }

  // Replaces the text with the formatted text; returns its length. Arguments
  // may point into this string's own text.
  int printf(int size_hint, const char *fmt, const KorvelSafeArg *args, int count);
  template <class... A>
  int printf(int size_hint, const char *fmt, const A &...a)
  {
    const KorvelSafeArg args[] = {KorvelSafeArg(a)..., KorvelSafeArg()};
    return printf(size_hint, fmt, args, int(sizeof...(A)));
  }
  // Appends the formatted text; returns the new length. Arguments may point
  // into this string's own text.
  int avprintf(int size_hint, const char *fmt, const KorvelSafeArg *args, int count);
  template <class... A>
  int aprintf(int size_hint, const char *fmt, const A &...a)
  {
    const KorvelSafeArg args[] = {KorvelSafeArg(a)..., KorvelSafeArg()};
    return avprintf(size_hint, fmt, args, int(sizeof...(A)));
  }
  // Formats with the C library; -1 (and an empty string) on failure.
  int vsprintf(int size_hint, const char *fmt, va_list ap);

  // First occurrence of `s` at or after `start` (null: the beginning), or null.
  // Only forward search exists.
  const char *find(const char *s, const char *start = nullptr, bool forward = true) const;
  // Inserts n bytes (spaces when src is null) at pos clamped to 0..length;
  // returns the position used. The bytes may be this string's own.
  size_t insert(size_t pos, const char *src, int n);
  // Makes room for n bytes at pos; count grows by n.
  void openGap(size_t pos, size_t n);
  // Appends n bytes (spaces when src is null); returns the old end position.
  size_t append(const char *src, size_t n);
  size_t append(const char *src) { return append(src, strlen(src)); }
  // Replaces every occurrence of `from`, left to right, never overlapping.
  void replace(const char *from, const char *to);
  // Sets the text length (count = len + 1), keeping the bytes before it.
  void resize(size_t len);
  void clear();
  void shrink_to_fit();
  // Re-reads count from the terminator after the buffer was written directly.
  void updateSz();
  // Reserves room for at least `bytes` bytes (terminator included).
  void reserve(size_t bytes);

private:
  void grow(size_t needed_bytes);
  // True when p points into this string's buffer.
  bool holds(const void *p) const;
  bool holdsTextOf(const KorvelSafeArg *args, int n) const;
  void setText(const char *s, size_t len);
  void release();

  char *data = nullptr;
  IMemAlloc *allocator = string_allocator;
  size_t count = 0;  // bytes in use including the terminator
  size_t cap = 0;    // bytes allocated
};

// The grown capacity of the engine byte arrays for a store that needs
// `needed` bytes when `count` are in use.
size_t kvl_grown_capacity(size_t count, size_t needed);
