#include "uuid.h"

#include <errno.h>
#include <sys/random.h>
#include <time.h>

namespace
{
// The kernel's cryptographic source; it only fails before the pool is
// seeded at early boot, when we still want a usable (time-ordered) id.
void fill_random(uint8_t *p, size_t n)
{
  while (n > 0)
  {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return;
    p += got;
    n -= size_t(got);
  }
}
} // namespace

void uuid_v7_generate(uint8_t uuid[16])
{
  for (int i = 0; i < 16; i++)
    uuid[i] = 0;
  fill_random(uuid, 16);
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  for (int i = 0; i < 6; i++)
    uuid[i] = uint8_t(ms >> (40 - 8 * i));
  uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x70);
  uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80);
}

int uuid_to_string(const uint8_t uuid[16], char *buf, size_t size)
{
  if (size < 37)
    return 0;
  static const char hex[] = "0123456789abcdef";
  int pos = 0;
  for (int i = 0; i < 16; i++)
  {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      buf[pos++] = '-';
    buf[pos++] = hex[uuid[i] >> 4];
    buf[pos++] = hex[uuid[i] & 15];
  }
  buf[pos] = 0;
  return pos;
}
