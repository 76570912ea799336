// The base path table: 64 text pointers into one fixed store, filled from
// slot 0 without gaps. Texts are never removed or moved, so readers on other
// threads use the pointers without a lock once set-up has finished.
#include <osApiWrappers/kvl_basePath.h>
#include <osApiWrappers/kvl_arkfs.h>

#include <string.h>

namespace
{
const char *base_paths[KVL_MAX_BASE_PATHS];
char text_store[KVL_BASE_PATH_STORE_SIZE];
size_t store_used = 0;
bool image_flags[KVL_MAX_BASE_PATHS];

int used_slots()
{
  int n = 0;
  while (n < KVL_MAX_BASE_PATHS && base_paths[n])
    n++;
  return n;
}
} // namespace

// Copies folder into the store, so the caller keeps its own text. Refuses null, a full table, a
// folder already present in any letter case, and a text that no longer fits.
bool add_base_path(const char *folder, bool at_front)
{
  if (!folder)
    return false;
  int n = used_slots();
  if (n == KVL_MAX_BASE_PATHS)
    return false;
  for (int i = 0; i < n; i++)
    if (str_icmp_fast(base_paths[i], folder) == 0)
      return false;
  size_t len = strlen(folder) + 1;
  if (len > sizeof(text_store) - store_used)
    return false;
  char *text = text_store + store_used;
  memcpy(text, folder, len);
  store_used += len;
  if (at_front)
  {
    memmove(base_paths + 1, base_paths, n * sizeof(base_paths[0]));
    base_paths[0] = text;
  }
  else
    base_paths[n] = text;
  // An insert at the front moves every index, and the flags are kept by index, so all of them are
  // worked out again.
  update_base_path_image_flags();
  return true;
}

const char *get_base_path(int i) { return i >= 0 && i < KVL_MAX_BASE_PATHS ? base_paths[i] : nullptr; }

bool base_path_has_images(int i) { return i >= 0 && i < KVL_MAX_BASE_PATHS && image_flags[i]; }

void set_base_path_image_flag(int i, bool on)
{
  if (i >= 0 && i < KVL_MAX_BASE_PATHS)
    image_flags[i] = on;
}

void reset_base_paths_for_tests()
{
  memset(base_paths, 0, sizeof(base_paths));
  memset(image_flags, 0, sizeof(image_flags));
  store_used = 0;
}

// A colon anywhere makes a name absolute, C:/a and a/b:c alike, unless it starts with % as a named
// mount.
bool is_path_abs(const char *name)
{
  if (!name || name[0] == '%')
    return false;
  if (name[0] == '/' || (name[0] == '\\' && name[1] == '\\'))
    return true;
  return strchr(name, ':') != nullptr;
}

// The terminator must fit as well: abc/ and def need cap 8, and with cap 7 buf is emptied and the
// result is false.
bool compose_path(char *buf, size_t cap, const char *prefix, const char *name)
{
  size_t a = strlen(prefix), b = strlen(name);
  if (a + b >= cap)
  {
    if (cap)
      buf[0] = 0;
    return false;
  }
  // The name moves first, so buf may be name itself: its text is shifted right before the prefix
  // overwrites the start.
  memmove(buf + a, name, b + 1);
  if (buf != prefix)
    memcpy(buf, prefix, a);
  return true;
}

const char *skip_dot_prefix(const char *name)
{
  if (name && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
    return name + 2;
  return name;
}
