// Read-only file views over mmap. munmap needs the view's length, so every
// live view is recorded (its page-aligned base and length) under a lock;
// pointers without a record, such as memory-file data, are left alone.
#include <startup/kvl_mapFile.h>
#include <osApiWrappers/kvl_critSec.h>

#include <map>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
struct View
{
  void *base;
  size_t length;
};
KvlCritSec views_lock("mapped views");
std::map<const void *, View> views;

bool is_memory_file(df_handle h) { return (h & 1) != 0; }
} // namespace

const void *map_file_readonly(df_handle h, int64_t &out_size, int64_t length, int64_t offset)
{
  out_size = 0;
  if (!h)
    return nullptr;
  if (is_memory_file(h))
  {
    const void *data = df_get_mem_data(h, out_size);
    if (!data || offset < 0 || offset >= out_size)
      return nullptr;
    return static_cast<const char *>(data) + offset;
  }
  int64_t size = df_length(h);
  out_size = size;
  if (size <= 0 || offset < 0 || offset >= size)
    return nullptr;
  int64_t granularity = sysconf(_SC_PAGESIZE);
  int64_t slack = offset % granularity;
  int64_t rest = size - offset;
  int64_t span = (length > 0 && length < rest) ? length : rest;
  size_t mapLength = size_t(slack + span);
  void *base = mmap(nullptr, mapLength, PROT_READ, MAP_SHARED, fileno(reinterpret_cast<FILE *>(h)), offset - slack);
  if (base == MAP_FAILED)
    return nullptr;
  const char *view = static_cast<const char *>(base) + slack;
  ScopedCritSec guard(views_lock);
  views[view] = View{base, mapLength};
  return view;
}

void unmap_file(const void *p)
{
  if (!p)
    return;
  View v;
  {
    ScopedCritSec guard(views_lock);
    auto it = views.find(p);
    if (it == views.end())
      return;
    v = it->second;
    views.erase(it);
  }
  munmap(v.base, v.length);
}
