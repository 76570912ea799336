// A bounded write position in a caller's buffer, for reports written into
// fixed buffers (crash paths). It never writes past the bytes it was given;
// once it runs out it ignores every call. Belongs to one caller.
#pragma once

#include <util/kvl_safeArg.h>

#include <string.h>

class TextCursor
{
public:
  TextCursor(char *buf, int size) : pos(buf), left(size > 0 ? size : 0) {}

  // Copies the bytes without a terminator when they fit with one byte to
  // spare; otherwise copies what fits, terminates and leaves 0 bytes.
  void append(const char *bytes, int count)
  {
    if (left <= 0 || count <= 0)
      return;
    if (count + 1 <= left)
    {
      memcpy(pos, bytes, size_t(count));
      pos += count, left -= count;
      return;
    }
    memcpy(pos, bytes, size_t(left - 1));
    pos[left - 1] = 0;
    pos += left - 1;
    left = 0;
  }

  // Formats into the bytes left (always terminated, so a cut text leaves
  // one byte) and advances by the characters written.
  template <class... A>
  void print(const char *fmt, const A &...a)
  {
    if (left <= 0)
      return;
    int n = kvl_snprintf(pos, left, fmt, a...);
    if (n <= 0 || n >= left)
      return;
    pos += n, left -= n;
  }

  char *position() const { return pos; }
  int bytesLeft() const { return left; }

private:
  char *pos;
  int left;
};
