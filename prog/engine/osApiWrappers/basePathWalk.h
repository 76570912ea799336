// The walk that tries a relative name under each base path in turn.
#pragma once

#include <osApiWrappers/kvl_basePath.h>
#include <memory/kvl_memBase.h>

#include <string.h>

// A name buffer of KVL_MAX_PATH bytes kept off the thread's stack: the file
// helpers call one another several deep (a folder copy per level of the
// tree), and a few of these per frame would fill the small stacks of worker
// threads. Starts as the empty name.
class PathBuffer
{
public:
  static constexpr size_t SIZE = KVL_MAX_PATH;
  PathBuffer() : text(static_cast<char *>(temp_allocator->alloc(SIZE))) { text[0] = 0; }
  ~PathBuffer() { temp_allocator->free(text); }
  PathBuffer(const PathBuffer &) = delete;
  PathBuffer &operator=(const PathBuffer &) = delete;
  operator char *() const { return text; }

private:
  char *text;
};

// Tries `test` on base path + name for every base path in table order (the
// empty base path tries the name itself, unchanged). With then_bare, the bare
// name is tried last when no empty base path was met. Returns the candidate
// that passed (buf, or name itself for the bare form), or null. Composed
// names that do not fit `cap` are skipped.
template <class Test>
const char *walk_base_paths(const char *name, char *buf, size_t cap, bool then_bare, bool normalise, Test &&test)
{
  if (name[0] == '%')
    resolve_named_mount(name, nullptr);
  bool bareTried = false;
  for (int i = 0; const char *base = get_base_path(i); i++)
  {
    if (!base[0])
    {
      bareTried = true;
      if (test(name))
        return name;
      continue;
    }
    if (!compose_path(buf, cap, base, name))
      continue;
    if (normalise)
      normalize_path_in_place(buf);
    if (test(buf))
      return buf;
  }
  if (then_bare && !bareTried && test(name))
    return name;
  return nullptr;
}

// Copies an absolute name into buf and normalises it; false when too long.
inline bool copy_normalized(char *buf, size_t cap, const char *name)
{
  size_t len = strlen(name);
  if (len >= cap)
    return false;
  memcpy(buf, name, len + 1);
  normalize_path_in_place(buf);
  return true;
}
