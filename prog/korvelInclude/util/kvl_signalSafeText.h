// A text builder for crash handlers: a fixed buffer, decimal and hexadecimal
// numbers, no heap, no locale, no C library formatting.
#pragma once

#include <stddef.h>
#include <stdint.h>

class SignalSafeText
{
public:
  SignalSafeText(char *b, size_t cap) : buf(b), cap(cap) { buf[0] = 0; }

  SignalSafeText &str(const char *s)
  {
    while (s && *s && len + 1 < cap)
      buf[len++] = *s++;
    buf[len] = 0;
    return *this;
  }
  SignalSafeText &dec(int64_t v)
  {
    char tmp[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    do
      tmp[n++] = char('0' + u % 10);
    while ((u /= 10) != 0);
    if (v < 0)
      tmp[n++] = '-';
    while (n > 0 && len + 1 < cap)
      buf[len++] = tmp[--n];
    buf[len] = 0;
    return *this;
  }
  // Upper-case hexadecimal, at least `width` digits.
  SignalSafeText &hex(uint64_t v, int width = 1)
  {
    char tmp[17];
    int n = 0;
    do
    {
      tmp[n++] = "0123456789ABCDEF"[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n < width && n < 16)
      tmp[n++] = '0';
    while (n > 0 && len + 1 < cap)
      buf[len++] = tmp[--n];
    buf[len] = 0;
    return *this;
  }
  const char *c_str() const { return buf; }
  size_t size() const { return len; }

private:
  char *buf;
  size_t cap;
  size_t len = 0;
};
