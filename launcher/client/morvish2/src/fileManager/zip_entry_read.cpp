/*
 * Reads an entry in pieces of at most 64 KiB, growing the buffer by one piece at a time.
 */
#include "zip_entry_read.h"

#include <algorithm>

namespace
{
constexpr size_t ZIP_READ_CHUNK = 1 << 16;
}

bool read_zip_stream(zip_file_t *entry, uint64_t declared_size, size_t cap, std::vector<char> &out)
{
  out.clear();
  if (declared_size > cap)
    return false;
  while (out.size() < declared_size)
  {
    const size_t at = out.size();
    const size_t want = size_t(std::min<uint64_t>(ZIP_READ_CHUNK, declared_size - at));
    out.resize(at + want);
    const zip_int64_t got = zip_fread(entry, out.data() + at, want);
    // Cuts the piece back to what arrived, so a short read leaves no filler and the next one
    // continues there.
    out.resize(at + size_t(got > 0 ? got : 0));
    if (got <= 0)
      return false;
  }
  return true;
}
